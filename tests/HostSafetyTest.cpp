// The DLL as a host process meets it, through HostProbe (a host that imports
// only kernel32 and the C run time): copies of the DLL whose delay-loaded
// libraries or functions cannot be found answer every export and interface
// method with a failure HRESULT and change nothing, and loading and unloading
// the DLL many times leaves the host's heap and handles as they were.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/UniqueHandle.h"
#include "support/ProcessRun.h"
#include "support/RegistrySnapshot.h"
#include "support/ScratchFolder.h"
#include "support/ScratchRegistry.h"
#include "support/TestPaths.h"

namespace {

std::wstring ProbePath() { return TestProgramFolder() + L"HostProbe.exe"; }

std::string ReadFileBytes(const std::wstring& path) {
  std::ifstream file(path.c_str(), std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  std::ofstream file(path.c_str(), std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good());
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Where the import names lie in the DLL's file: each delay-loaded library's
// name and the names of the functions imported from it.
struct DelayImportName {
  std::string text;
  size_t offset;  // in the file
};
struct DelayLoadedLibrary {
  DelayImportName name;
  std::vector<DelayImportName> functions;
};

class ImageFile {
 public:
  explicit ImageFile(const std::string& bytes) : m_bytes(bytes) {
    const auto& dos = *reinterpret_cast<const IMAGE_DOS_HEADER*>(m_bytes.data());
    const auto& nt = *reinterpret_cast<const IMAGE_NT_HEADERS64*>(m_bytes.data() + dos.e_lfanew);
    const auto* section = IMAGE_FIRST_SECTION(&nt);
    m_sections.assign(section, section + nt.FileHeader.NumberOfSections);
    m_imports = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  }

  // The DLLs of the import table, in lower case.
  std::vector<std::string> ImportedDlls() const {
    std::vector<std::string> names;
    for (size_t at = OffsetOf(m_imports.VirtualAddress);
         at + sizeof(IMAGE_IMPORT_DESCRIPTOR) <= m_bytes.size();
         at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
      const auto& descriptor =
          *reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(m_bytes.data() + at);
      if (descriptor.Name == 0) break;
      names.push_back(Lower(TextAt(OffsetOf(descriptor.Name))));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The file offset of an address of the loaded image, or npos.
  size_t OffsetOf(DWORD rva) const {
    for (const IMAGE_SECTION_HEADER& section : m_sections) {
      if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData) {
        return section.PointerToRawData + (rva - section.VirtualAddress);
      }
    }
    return std::string::npos;
  }

  std::string TextAt(size_t offset) const {
    if (offset >= m_bytes.size()) return {};
    return std::string(m_bytes.c_str() + offset,
                       strnlen(m_bytes.c_str() + offset, m_bytes.size() - offset));
  }

  // The delay-load descriptors, found in the sections' bytes (the GNU linker
  // leaves the header's directory entry empty): eight 32-bit words whose first
  // says "addresses are RVAs", whose second names a DLL and whose fifth leads
  // to the names.
  std::vector<DelayLoadedLibrary> DelayLoadedLibraries() const {
    std::vector<DelayLoadedLibrary> libraries;
    for (const IMAGE_SECTION_HEADER& section : m_sections) {
      const size_t end = section.PointerToRawData + section.SizeOfRawData;
      for (size_t at = section.PointerToRawData; at + 32 <= end; at += 4) {
        const auto* words = reinterpret_cast<const DWORD*>(m_bytes.data() + at);
        if (words[0] != 1) continue;
        const size_t nameOffset = OffsetOf(words[1]);
        const size_t namesOffset = OffsetOf(words[4]);
        if (nameOffset == std::string::npos || namesOffset == std::string::npos) continue;
        const std::string name = TextAt(nameOffset);
        if (!IsDllName(name)) continue;
        DelayLoadedLibrary library{{name, nameOffset}, {}};
        for (size_t entry = namesOffset; entry + 8 <= m_bytes.size(); entry += 8) {
          const auto thunk = *reinterpret_cast<const ULONGLONG*>(m_bytes.data() + entry);
          if (thunk == 0) break;
          const size_t hintOffset = OffsetOf(static_cast<DWORD>(thunk));
          if (hintOffset == std::string::npos) break;
          library.functions.push_back({TextAt(hintOffset + 2), hintOffset + 2});
        }
        libraries.push_back(library);
      }
    }
    return libraries;
  }

 private:
  static bool IsDllName(const std::string& name) {
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".dll") != 0) return false;
    for (size_t i = 0; i + 4 < name.size(); ++i) {
      if (!std::isalnum(static_cast<unsigned char>(name[i])) && name[i] != '_') return false;
    }
    return true;
  }

  const std::string& m_bytes;
  std::vector<IMAGE_SECTION_HEADER> m_sections;
  IMAGE_DATA_DIRECTORY m_imports = {};
};

// What the host does, in an order that leaves the registry as it was when
// every action that writes fails.
const std::vector<std::string> kActions = {"classobject", "typeinfo",   "idsofnames", "invoke",
                                           "addpages",    "unregister", "register"};

// Whether an action calls into a library: the registration into all four, the
// dispatch members into the type library's, the page into the window and COM
// libraries; making a class object into none.
bool Reaches(const std::string& action, const std::string& library) {
  if (action == "register" || action == "unregister") return true;
  if (action == "typeinfo" || action == "idsofnames" || action == "invoke")
    return library == "oleaut32.dll";
  if (action == "addpages") return library == "user32.dll" || library == "ole32.dll";
  return false;
}

// What each action answers when nothing is missing.
HRESULT IntactResult(const std::string& action) {
  return action == "invoke" ? DISP_E_MEMBERNOTFOUND : S_OK;
}

// Runs the probe on a DLL copy with the actions; the HRESULT of each, and
// whether the probe survived them all.
struct ProbeRun {
  std::map<std::string, HRESULT> results;
  bool survived = false;
  std::string output;
};

ProbeRun RunProbe(const std::wstring& dll, const ScratchRegistryRoot& root,
                  const std::vector<std::string>& actions) {
  std::vector<std::wstring> arguments = {dll, root.path()};
  for (const std::string& action : actions) arguments.push_back(Widen(action));
  const ProcessRun run = RunProgram(ProbePath(), arguments);
  ProbeRun probe;
  probe.output = run.out + run.err;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "survived") probe.survived = run.exitCode == 0;
    char action[32] = {};
    unsigned long hr = 0;
    if (std::sscanf(line.c_str(), "%31s 0x%lx", action, &hr) == 2)
      probe.results[action] = static_cast<HRESULT>(hr);
  }
  return probe;
}

// A fault planted in a copy of the DLL: one import name made unresolvable.
struct Fault {
  std::string what;     // for the trace
  std::string library;  // the library whose binding fails
  size_t offset;        // the name's first byte in the file
  std::string replacement;
  HRESULT expected;
};

class DelayLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    dllBytes = ReadFileBytes(BuiltDllPath());
    ASSERT_GT(dllBytes.size(), 4096u);
    libraries = ImageFile(dllBytes).DelayLoadedLibraries();
  }

  // A copy of the DLL, with the fault planted when one is given.
  std::wstring WriteCopy(const Fault* fault, int index) {
    std::string bytes = dllBytes;
    if (fault) bytes.replace(fault->offset, fault->replacement.size(), fault->replacement);
    const std::wstring path = folder.path() + L"\\copy" + std::to_wstring(index) + L".dll";
    WriteFileBytes(path, bytes);
    return path;
  }

  std::string dllBytes;
  std::vector<DelayLoadedLibrary> libraries;
  ScratchFolder folder;
};

// The probe stands for a host that has loaded nothing the DLL could find
// already there.
TEST(HostProbe, ImportsOnlyKernel32AndTheRunTime) {
  const std::string bytes = ReadFileBytes(ProbePath());
  ASSERT_GT(bytes.size(), 4096u);
  EXPECT_EQ(ImageFile(bytes).ImportedDlls(),
            (std::vector<std::string>{"kernel32.dll", "msvcrt.dll"}));
}

TEST_F(DelayLoad, TheDllDelayLoadsTheFourSystemLibraries) {
  std::vector<std::string> names;
  for (const DelayLoadedLibrary& library : libraries) {
    names.push_back(Lower(library.name.text));
    EXPECT_FALSE(library.functions.empty()) << library.name.text;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"advapi32.dll", "ole32.dll", "oleaut32.dll", "user32.dll"}));
}

// Each library, each imported function, and a library whose file is there but
// is no DLL, made unresolvable in turn: every action that calls into the
// library fails with the binding's HRESULT, every other one answers as usual,
// the probe survives them all, and the registered server stays as it was.
TEST_F(DelayLoad, EveryUnresolvableImportFailsTheActionsThatReachItAndChangesNothing) {
  // A file of the system folder that is not a DLL: its load error, whatever the
  // platform calls it, is what the actions must report.
  const char kNotADll[] = "c_037.nls";
  SetLastError(ERROR_SUCCESS);
  const HMODULE loaded = LoadLibraryExA(kNotADll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const HRESULT notADll = HRESULT_FROM_WIN32(GetLastError());
  ASSERT_EQ(loaded, nullptr);
  ASSERT_TRUE(FAILED(notADll));
  EXPECT_NE(notADll, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)) << "a load error of its own";
  std::printf("[ not dll  ] %s loads with 0x%08lX\n", kNotADll,
              static_cast<unsigned long>(notADll));

  std::vector<Fault> faults;
  for (const DelayLoadedLibrary& library : libraries) {
    const std::string name = Lower(library.name.text);
    faults.push_back(
        {name, name, library.name.offset, "_", HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)});
    for (const DelayImportName& function : library.functions) {
      faults.push_back({name + " " + function.text, name, function.offset, "_",
                        HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)});
    }
    if (name == "oleaut32.dll") {
      ASSERT_LE(sizeof(kNotADll), library.name.text.size() + 1);
      faults.push_back({name + " as " + kNotADll, name, library.name.offset,
                        std::string(kNotADll, sizeof(kNotADll)), notADll});
    }
  }
  ASSERT_GT(faults.size(), 30u);

  ScratchRegistryRoot root;
  {
    // The intact DLL registered, as a host finds it installed.
    const CUniqueModule dll(LoadLibraryW(BuiltDllPath().c_str()));
    ASSERT_TRUE(dll);
    auto registerServer = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(dll.get(), "DllRegisterServer")));
    ASSERT_EQ(registerServer(), S_OK);
  }
  // The platform registers what the type library refers to (stdole) the first
  // time a process loads it: that is in the picture from the start.
  ASSERT_TRUE(RunProbe(WriteCopy(nullptr, -1), root, {"typeinfo"}).survived);
  const std::string registered = DescribeRegistryTree(root.key());

  for (size_t i = 0; i < faults.size(); ++i) {
    const Fault& fault = faults[i];
    SCOPED_TRACE(fault.what);
    const ProbeRun run = RunProbe(WriteCopy(&fault, static_cast<int>(i)), root, kActions);
    EXPECT_TRUE(run.survived) << run.output;
    for (const std::string& action : kActions) {
      ASSERT_TRUE(run.results.count(action)) << action << "\n" << run.output;
      const HRESULT expected =
          Reaches(action, fault.library) ? fault.expected : IntactResult(action);
      EXPECT_EQ(run.results.at(action), expected)
          << action << std::hex << " 0x" << run.results.at(action);
    }
    EXPECT_EQ(DescribeRegistryTree(root.key()), registered);
  }
}

TEST_F(DelayLoad, AnIntactCopyAnswersEveryActionInAHostThatLoadedNothingElse) {
  ScratchRegistryRoot root;
  const std::wstring copy = WriteCopy(nullptr, 0);
  const std::vector<std::string> actions = {"register",   "classobject", "typeinfo",
                                            "idsofnames", "invoke",      "addpages"};
  const ProbeRun run = RunProbe(copy, root, actions);
  EXPECT_TRUE(run.survived) << run.output;
  for (const std::string& action : actions) {
    ASSERT_TRUE(run.results.count(action)) << action << "\n" << run.output;
    EXPECT_EQ(run.results.at(action), IntactResult(action)) << action;
  }
  const ProbeRun removal = RunProbe(copy, root, {"unregister"});
  EXPECT_TRUE(removal.survived) << removal.output;
  ASSERT_TRUE(removal.results.count("unregister")) << removal.output;
  EXPECT_EQ(removal.results.at("unregister"), S_OK);
  EXPECT_EQ(DescribeRegistryTree(root.key()).find("BrevonUI"), std::string::npos)
      << "every entry went";
}

// Every load of the DLL, with a page object made and released, and its
// unload leave nothing behind: 1,000 of them in one host (10,000 found the
// heap exactly as it was, as 1,000 do).
TEST(LoadUnload, AThousandCyclesLeaveTheHeapAndTheHandlesAsTheyWere) {
  constexpr unsigned long long kCycles = 1000;
  const ProcessRun run =
      RunProgram(ProbePath(), {BuiltDllPath(), L"--cycles", std::to_wstring(kCycles)});
  ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
  unsigned long long heapBefore = 0, heapAfter = 0, handlesBefore = 0, handlesAfter = 0;
  const char* heap = std::strstr(run.out.c_str(), "heap ");
  const char* handles = std::strstr(run.out.c_str(), "handles ");
  ASSERT_TRUE(heap && handles) << run.out;
  ASSERT_EQ(std::sscanf(heap, "heap %llu %llu", &heapBefore, &heapAfter), 2);
  ASSERT_EQ(std::sscanf(handles, "handles %llu %llu", &handlesBefore, &handlesAfter), 2);
  std::printf("[ cycles   ] %llu loads: heap %llu -> %llu bytes in use, handles %llu -> %llu\n",
              kCycles, heapBefore, heapAfter, handlesBefore, handlesAfter);
  // Less than one byte a cycle: a leak of any block at all in each cycle shows.
  EXPECT_LT(heapAfter, heapBefore + kCycles) << "bytes in use grew by " << (heapAfter - heapBefore);
  EXPECT_EQ(handlesAfter, handlesBefore);
}

}  // namespace
