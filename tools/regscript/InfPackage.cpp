/*
 * Opens an INF through setupapi and answers questions about its sections, machines and staged
 * files. Open must succeed before the other queries mean anything: it sets the handle they read
 * from, the package folder and the text that %13% becomes. Lines is the base reader; FindLine,
 * Machines, FindSourceFile and SourceFileLines are built on it and read the section afresh on each
 * call. Names are compared without regard to case.
 */
#include "InfPackage.h"

#include "InfSource.h"
#include "Regscript.h"
#include "base/ResultMacros.h"
#include "base/UniqueHandle.h"
#include "tools/common/ChildProcess.h"

namespace {

struct PlatformRow {
  const wchar_t* platform;
  WORD imageMachine;
};

const PlatformRow kPlatforms[] = {
    {L"amd64", IMAGE_FILE_MACHINE_AMD64},
    {L"arm64", IMAGE_FILE_MACHINE_ARM64},
    {L"x86", IMAGE_FILE_MACHINE_I386},
};

bool IsSameText(const std::wstring& one, const std::wstring& other) {
  return LowerInfName(one) == LowerInfName(other);
}

std::wstring ReadField(INFCONTEXT& context, DWORD number) {
  DWORD units = 0;
  // The first call only asks for the size, which counts the terminating NUL; the second fills the
  // buffer. The resize then takes the NUL off, so "abc" reports 4 units and ends as 3. A field
  // that cannot be read looks the same as an empty one.
  if (!SetupGetStringFieldW(&context, number, nullptr, 0, &units) || units == 0) return L"";
  std::wstring text(units, L'\0');
  if (!SetupGetStringFieldW(&context, number, &text[0], units, &units)) return L"";
  text.resize(units > 0 ? units - 1 : 0);
  return text;
}

// "NTamd64.10.0...16299" → "amd64".
std::wstring PlatformOf(const std::wstring& decoration) {
  const std::wstring lower = LowerInfName(decoration);
  // A decoration without the NT prefix, the empty one included, has no platform. Plain "NT" gives
  // an empty platform as well.
  if (lower.compare(0, 2, L"nt") != 0) return L"";
  return lower.substr(
      2, lower.find(L'.') == std::wstring::npos ? std::wstring::npos : lower.find(L'.') - 2);
}

}  // namespace

std::wstring NormalizeSubfolder(const std::wstring& path) {
  std::wstring out;
  size_t start = 0;
  // The bound includes path.size(), where the last part is empty and is skipped. "./amd64/" splits
  // into ".", "amd64" and "", and only "amd64" is kept. A ".." part is not resolved but kept as it
  // stands.
  while (start <= path.size()) {
    size_t end = path.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = path.size();
    const std::wstring part = path.substr(start, end - start);
    if (!part.empty() && part != L".") out += (out.empty() ? L"" : L"\\") + part;
    start = end + 1;
  }
  return out;
}

CInfPackage::~CInfPackage() {
  if (m_inf != INVALID_HANDLE_VALUE) SetupCloseInfFile(m_inf);
}

HRESULT CInfPackage::Open(const std::wstring& path, unsigned& errorLine) {
  UINT line = 0;
  m_inf = SetupOpenInfFileW(path.c_str(), nullptr, INF_STYLE_WIN4, &line);
  errorLine = line;
  if (m_inf == INVALID_HANDLE_VALUE) return HresultFromLastError();
  wchar_t full[MAX_PATH];
  wchar_t* name = nullptr;
  const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, &name);
  if (length == 0 || length >= MAX_PATH || !name) return HresultFromLastError();
  // name points into full at the file name, so the text before it is the folder. Its last
  // backslash goes, because callers put their own between the folder and a relative path.
  m_folder.assign(full, name - full);
  if (!m_folder.empty() && m_folder.back() == L'\\') m_folder.pop_back();
  // This comes last because it appends to the handle opened above.
  return ReadDriverStoreText();
}

// What the platform puts for %13% in a field of this INF: read from a line of
// our own appended to it, so that it is the reading of the same handle.
HRESULT CInfPackage::ReadDriverStoreText() {
  const CTemporaryFile marker;
  const std::string text =
      "[Version]\r\nSignature=\"$Windows NT$\"\r\n\r\n"
      "[BrevonRegscript.DriverStore]\r\nfolder = \"%13%\"\r\n";
  if (marker.path().empty()) return HresultFromLastError();
  RETURN_IF_FAILED(WriteWholeFile(marker.path(), text));
  UINT line = 0;
  if (!SetupOpenAppendInfFileW(marker.path().c_str(), m_inf, &line)) return HresultFromLastError();
  InfLine read;
  // Not finding the line is no failure: the text stays empty, and the caller that needs it has to
  // test for that.
  if (FindLine(L"BrevonRegscript.DriverStore", L"folder", read)) m_driverStoreText = read.Field(1);
  return S_OK;
}

bool CInfPackage::HasSection(const std::wstring& section) const {
  // setupapi gives -1 for a section that does not exist and 0 for one that exists without lines,
  // so an empty section counts as present.
  return SetupGetLineCountW(m_inf, section.c_str()) >= 0;
}

std::vector<InfLine> CInfPackage::Lines(const std::wstring& section) const {
  std::vector<InfLine> lines;
  INFCONTEXT context;
  // The same context is both input and output, which steps it along the section. A missing section
  // ends the loop at once and gives an empty list.
  for (BOOL found = SetupFindFirstLineW(m_inf, section.c_str(), nullptr, &context); found;
       found = SetupFindNextLine(&context, &context)) {
    InfLine line;
    line.section = section;
    line.index = context.Line;
    line.key = ReadField(context, 0);
    const DWORD count = SetupGetFieldCount(&context);
    for (DWORD number = 1; number <= count; ++number)
      line.fields.push_back(ReadField(context, number));
    lines.push_back(line);
  }
  return lines;
}

bool CInfPackage::FindLine(const std::wstring& section, const std::wstring& key,
                           InfLine& line) const {
  // The first match wins, and line is left untouched when there is none.
  for (const InfLine& candidate : Lines(section)) {
    if (IsSameText(candidate.key, key)) {
      line = candidate;
      return true;
    }
  }
  return false;
}

std::vector<InfMachine> CInfPackage::Machines() const {
  std::vector<InfMachine> machines;
  for (const InfLine& manufacturer : Lines(L"Manufacturer")) {
    const std::wstring models = manufacturer.Field(1);
    // The first field names the models section and the rest are decorations.
    // "Models,NTamd64,NTarm64" gives two machines, read from [Models.NTamd64] and
    // [Models.NTarm64]; "Models" alone gives one with an empty decoration.
    std::vector<std::wstring> decorations(
        manufacturer.fields.begin() + (manufacturer.fields.empty() ? 0 : 1),
        manufacturer.fields.end());
    if (decorations.empty()) decorations.push_back(L"");
    for (const std::wstring& decoration : decorations) {
      InfMachine machine;
      machine.decoration = decoration;
      machine.platform = PlatformOf(decoration);
      for (const PlatformRow& row : kPlatforms) {
        if (machine.platform == row.platform) machine.imageMachine = row.imageMachine;
      }
      const std::wstring modelsSection = decoration.empty() ? models : models + L"." + decoration;
      for (const InfLine& model : Lines(modelsSection)) {
        const std::wstring name = model.Field(1);
        if (name.empty()) continue;
        std::wstring install = name;
        // The most specific section that exists is taken. For platform amd64 and the name Fx, the
        // order is Fx.NTamd64, Fx.NT, Fx. When none exists the plain name is kept.
        for (const std::wstring& candidate :
             {name + L".NT" + machine.platform, name + L".NT", name}) {
          if (HasSection(candidate)) {
            install = candidate;
            break;
          }
        }
        // Many models often share one install section, which is listed once so that its lines are
        // not checked again for each model.
        bool isKnown = false;
        for (const std::wstring& known : machine.installSections)
          isKnown = isKnown || IsSameText(known, install);
        if (!isKnown) machine.installSections.push_back(install);
      }
      machines.push_back(machine);
    }
  }
  return machines;
}

bool CInfPackage::ReadDriverStorePath(const std::wstring& field, std::wstring& relative) const {
  // The field may hold the replaced text or still the literal %13%, so both are tried. The prefix
  // has to end at a backslash or at the end of the field: "%13%\amd64\a.dll" gives "amd64\a.dll",
  // "%13%x" is refused, and a bare "%13%" succeeds with an empty path.
  for (const std::wstring& prefix : {m_driverStoreText, std::wstring(L"%13%")}) {
    if (prefix.empty() || field.size() < prefix.size() ||
        !IsSameText(field.substr(0, prefix.size()), prefix))
      continue;
    const std::wstring rest = field.substr(prefix.size());
    if (!rest.empty() && rest[0] != L'\\') continue;
    relative = NormalizeSubfolder(rest);
    return true;
  }
  return false;
}

bool CInfPackage::FindSourceFile(const std::wstring& file, const std::wstring& platform,
                                 InfSourceFile& source) const {
  // The decorated section is tried first, so its entry wins over a plain one for the same file.
  // With no platform the first round is skipped, as its name would be just a dot.
  for (const std::wstring& decoration : {L"." + platform, std::wstring()}) {
    if (platform.empty() && !decoration.empty()) continue;
    InfLine line;
    if (!FindLine(L"SourceDisksFiles" + decoration, file, line)) continue;
    // The disk's own path, from SourceDisksNames of the same decoration or the plain one.
    std::wstring diskPath;
    InfLine disk;
    // Field 1 of the file's line is the disk's number, which is the key in SourceDisksNames. An
    // unlisted disk leaves the path empty, and the file's own subfolder decides alone.
    if (FindLine(L"SourceDisksNames" + (platform.empty() ? L"" : L"." + platform), line.Field(1),
                 disk) ||
        FindLine(L"SourceDisksNames", line.Field(1), disk)) {
      diskPath = disk.Field(4);
    }
    // Joining may leave doubled or outer backslashes, which the normalizing removes: a disk path
    // "\amd64" and no subfolder give "amd64".
    source.subfolder = NormalizeSubfolder(diskPath + L"\\" + line.Field(2));
    source.line = line;
    return true;
  }
  return false;
}

std::vector<InfLine> CInfPackage::SourceFileLines(const std::vector<std::wstring>& sections) const {
  std::vector<InfLine> lines;
  for (const std::wstring& section : sections) {
    // 16 is the length of "sourcedisksfiles", so decorated names pass and other sections are left
    // out.
    if (LowerInfName(section).compare(0, 16, L"sourcedisksfiles") != 0) continue;
    const std::vector<InfLine> these = Lines(section);
    lines.insert(lines.end(), these.begin(), these.end());
  }
  return lines;
}
