#pragma once
// A driver package's INF as the platform reads it, through setupapi's own INF
// functions (fields with their %strings% and DIRIDs replaced, sections of one
// name joined), and the package folder that holds it.
#include <windows.h>
#include <setupapi.h>

#include <string>
#include <vector>

// One line of a section, as setupapi reads it.
struct InfLine {
  std::wstring section;
  DWORD index = 0;   // INFCONTEXT.Line: its place in the section
  std::wstring key;  // field 0: the text before '=' (what setupapi gives for a line without one)
  std::vector<std::wstring> fields;  // fields 1 to n
  std::wstring Field(size_t number) const {
    return number >= 1 && number <= fields.size() ? fields[number - 1] : L"";
  }
};

// One machine the INF installs on: a decoration of its models section.
struct InfMachine {
  std::wstring decoration;  // NTamd64
  std::wstring platform;    // amd64, arm64, x86: the decoration of SourceDisksFiles
  WORD imageMachine = 0;    // IMAGE_FILE_MACHINE_* of the files it loads; 0 unknown
  // Each install section its models name, as the machine takes it
  // (BrevonFx_Install.NTamd64, else .NT, else undecorated).
  std::vector<std::wstring> installSections;
};

// Where a file is staged in the package, relative to the INF's folder.
struct InfSourceFile {
  std::wstring subfolder;  // "" or "amd64" (no backslash at either end)
  InfLine line;            // its SourceDisksFiles line
};

class CInfPackage {
 public:
  CInfPackage() = default;
  CInfPackage(const CInfPackage&) = delete;
  CInfPackage& operator=(const CInfPackage&) = delete;
  ~CInfPackage();

  // Opens the INF as a Windows 4 style INF. On failure, the setupapi error
  // and the line it names (0 when none).
  HRESULT Open(const std::wstring& path, unsigned& errorLine);

  const std::wstring& folder() const { return m_folder; }
  bool HasSection(const std::wstring& section) const;
  std::vector<InfLine> Lines(const std::wstring& section) const;
  // The first line of the section whose key is key (any case).
  bool FindLine(const std::wstring& section, const std::wstring& key, InfLine& line) const;

  // The machines of [Manufacturer], each with its install sections.
  std::vector<InfMachine> Machines() const;

  // What %13% reads as in this INF's fields; empty when setupapi gives it nothing.
  const std::wstring& driverStoreText() const { return m_driverStoreText; }
  // The rest of a field that begins with the driver store folder (%13%),
  // without the backslash; false for a field that does not.
  bool ReadDriverStorePath(const std::wstring& field, std::wstring& relative) const;

  // Where file is staged for the platform: the decorated SourceDisksFiles
  // section first, then the plain one, with its disk's path from
  // SourceDisksNames. False when neither names it.
  bool FindSourceFile(const std::wstring& file, const std::wstring& platform,
                      InfSourceFile& source) const;
  // Every SourceDisksFiles line, of any decoration.
  std::vector<InfLine> SourceFileLines(const std::vector<std::wstring>& sections) const;

 private:
  HRESULT ReadDriverStoreText();

  HINF m_inf = INVALID_HANDLE_VALUE;
  std::wstring m_folder;
  std::wstring m_driverStoreText;  // what %13% reads as here
};

// A package-relative path with single backslashes and none at either end,
// for comparing subfolders ("./amd64/" and "amd64" are the same).
std::wstring NormalizeSubfolder(const std::wstring& path);
