// regscript capture of DLLs that misbehave as a developer's DLL may
// (fixtures/MisbehavingServer.cpp): each run ends with a message that names
// the DLL and what it did, standard output holds the INF or nothing, and the
// machine's registry is left without the DLL's writes and without scratch
// keys; files that are no DLL of this machine are named for what they are.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/UniqueHandle.h"
#include "support/ProcessRun.h"
#include "support/ScratchFolder.h"
#include "support/TestPaths.h"

namespace {
constexpr wchar_t kScratchParent[] = L"Software\\BrevonRegscript";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::wstring FixturePath(const wchar_t* name) { return TestProgramFolder() + name; }

bool KeyExists(HKEY root, const wchar_t* path, REGSAM view = 0) {
  CUniqueKey key;
  return RegOpenKeyExW(root, path, 0, KEY_READ | view, key.put()) == ERROR_SUCCESS;
}

bool RootValueExists(const wchar_t* name) {
  return RegQueryValueExW(HKEY_CURRENT_USER, name, nullptr, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

// Whether a process of this id runs now.
bool IsRunning(DWORD processId) {
  const CUniqueKernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
  return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// The processes this test process starts, and theirs, as a job of its own
// reports them: a capture's regscript and the child that it runs the DLL in,
// whose id names the scratch keys it makes. Other tests' captures run in the
// same prefix at the same time, with keys of their own that this job does
// not know. Null members when the job cannot watch this process.
struct StartedProcessWatch {
  CUniqueKernelHandle job;
  CUniqueKernelHandle port;
};

const StartedProcessWatch& StartedProcesses() {
  static const StartedProcessWatch watch = [] {
    StartedProcessWatch made{
        CUniqueKernelHandle(CreateJobObjectW(nullptr, nullptr)),
        CUniqueKernelHandle(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1))};
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {made.job.get(), made.port.get()};
    if (!made.job || !made.port ||
        !SetInformationJobObject(made.job.get(), JobObjectAssociateCompletionPortInformation,
                                 &association, sizeof(association)) ||
        !AssignProcessToJobObject(made.job.get(), GetCurrentProcess())) {
      made = {};
    }
    return made;
  }();
  return watch;
}

// The ids of the processes started since the last call; false when they
// cannot be watched.
bool TakeStartedProcesses(std::vector<DWORD>& started) {
  started.clear();
  const StartedProcessWatch& watch = StartedProcesses();
  if (!watch.port) return false;
  DWORD message = 0;
  ULONG_PTR key = 0;
  LPOVERLAPPED data = nullptr;
  while (GetQueuedCompletionStatus(watch.port.get(), &message, &key, &data, 0)) {
    const DWORD processId = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(data));
    if (message == JOB_OBJECT_MSG_NEW_PROCESS && processId != GetCurrentProcessId())
      started.push_back(processId);
  }
  return true;
}

// The scratch keys below HKCU\Software\BrevonRegscript ("PID-..." with the
// id of the process that made them) of the processes named that no longer
// run: what those processes left. A process of the same id that runs now is
// another's.
std::vector<std::wstring> ScratchKeysLeftBy(const std::vector<DWORD>& processes) {
  std::vector<std::wstring> left;
  CUniqueKey parent;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kScratchParent, 0, KEY_READ, parent.put()) != ERROR_SUCCESS)
    return left;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD units = 256;
    if (RegEnumKeyExW(parent.get(), index, name, &units, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    const DWORD processId = static_cast<DWORD>(_wtoi(name));
    const bool isNamed =
        std::find(processes.begin(), processes.end(), processId) != processes.end();
    if (isNamed && !IsRunning(processId)) left.emplace_back(name, units);
  }
  return left;
}

ProcessRun Capture(const wchar_t* behaviour, std::vector<std::wstring> options,
                   const std::wstring& dll) {
  SetEnvironmentVariableW(L"BREVON_MISBEHAVIOUR", behaviour);
  options.insert(options.begin(), L"capture");
  options.push_back(dll);
  ProcessRun run = RunProgram(BuiltToolPath(L"regscript.exe"), options);
  SetEnvironmentVariableW(L"BREVON_MISBEHAVIOUR", nullptr);
  return run;
}

// A key of the user's that the fixture deletes when it escapes, and one that
// its type library registration writes past the redirection.
constexpr wchar_t kUsersKey[] = L"Software\\BrevonFixtureUser";
constexpr wchar_t kUsersInterface[] =
    L"Wow6432Node\\Interface\\{7D1C3E53-9A40-4F6B-8E21-3B5C9D0A1F64}";
constexpr wchar_t kUsersText[] = L"the user's";

void MakeUsersKeys() {
  RegSetKeyValueW(HKEY_CURRENT_USER, kUsersKey, L"Kept", REG_SZ, kUsersText, sizeof(kUsersText));
  RegSetKeyValueW(HKEY_CLASSES_ROOT, kUsersInterface, nullptr, REG_SZ, kUsersText,
                  sizeof(kUsersText));
}

void DeleteUsersKeys() {
  RegDeleteTreeW(HKEY_CURRENT_USER, kUsersKey);
  RegDeleteKeyW(HKEY_CURRENT_USER, kUsersKey);
  RegDeleteTreeW(HKEY_CLASSES_ROOT, kUsersInterface);
  RegDeleteKeyW(HKEY_CLASSES_ROOT, kUsersInterface);
}

// Whether the key holds just the value MakeUsersKeys gave it, and no subkey.
bool HoldsOnlyTheUsersValue(HKEY root, const wchar_t* path, const wchar_t* name) {
  CUniqueKey key;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
  DWORD values = 0, subkeys = 0;
  RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                   nullptr, nullptr, nullptr, nullptr);
  wchar_t text[64] = {};
  DWORD bytes = sizeof(text);
  return values == 1 && subkeys == 0 &&
         RegQueryValueExW(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(text),
                          &bytes) == ERROR_SUCCESS &&
         std::wstring(text) == kUsersText;
}

// What the fixture writes when it escapes; deleted after each case.
void DeleteFixtureWrites() {
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\BrevonFixture");
  RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\BrevonFixture");
  RegDeleteKeyValueW(HKEY_CURRENT_USER, nullptr, L"BrevonFixtureRoot");
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\BrevonFixture32", KEY_WOW64_32KEY, 0);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\BrevonFixture32", KEY_WOW64_64KEY, 0);
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\BrevonFixtureNative");
}

struct MisbehaviourCase {
  const char* name;
  const wchar_t* behaviour;
  std::vector<std::wstring> options;
  DWORD exitCode;
  std::vector<std::string> out;  // in standard output; none: it is empty
  std::vector<std::string> err;  // in standard error
  std::vector<std::string> notOut = {};
};

void PrintTo(const MisbehaviourCase& row, std::ostream* out) { *out << row.name; }

class CaptureIsolation : public testing::TestWithParam<MisbehaviourCase> {
 protected:
  void SetUp() override { MakeUsersKeys(); }
  void TearDown() override {
    DeleteFixtureWrites();
    DeleteUsersKeys();
  }
};

TEST_P(CaptureIsolation, EndsWithItsMessageAndLeavesNothingOfTheDlls) {
  const MisbehaviourCase& row = GetParam();
  std::vector<DWORD> started;
  ASSERT_TRUE(TakeStartedProcesses(started))
      << "this process cannot join a job that reports what it starts";
  const ProcessRun run = Capture(row.behaviour, row.options, FixturePath(L"MisbehavingServer.dll"));
  ASSERT_TRUE(TakeStartedProcesses(started));
  EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
  if (row.out.empty()) {
    EXPECT_EQ(run.out, "") << "standard output holds only the INF";
  }
  for (const std::string& part : row.out)
    EXPECT_TRUE(Contains(run.out, part)) << part << "\n" << run.out;
  for (const std::string& part : row.notOut)
    EXPECT_FALSE(Contains(run.out, part)) << part << "\n" << run.out;
  for (const std::string& part : row.err)
    EXPECT_TRUE(Contains(run.err, part)) << part << "\n" << run.err;
  if (row.exitCode != 0) {
    EXPECT_TRUE(Contains(run.err, "MisbehavingServer.dll: ")) << "the DLL is named\n" << run.err;
  }
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\BrevonFixture"))
      << "a write reached the real HKCU";
  EXPECT_FALSE(RootValueExists(L"BrevonFixtureRoot")) << "a write reached the real HKCU";
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\BrevonFixture32", KEY_WOW64_32KEY))
      << "in the 32-bit view";
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\BrevonFixtureNative")) << "through ntdll";
  EXPECT_TRUE(HoldsOnlyTheUsersValue(HKEY_CURRENT_USER, kUsersKey, L"Kept"))
      << "the user's key changed";
  EXPECT_TRUE(HoldsOnlyTheUsersValue(HKEY_CLASSES_ROOT, kUsersInterface, nullptr))
      << "the user's interface key changed";
  EXPECT_GE(started.size(), 2u) << "the capture and its child";
  EXPECT_EQ(ScratchKeysLeftBy(started), std::vector<std::wstring>())
      << "the capture left scratch keys";
}

const MisbehaviourCase kMisbehaviours[] = {
    {"TidiesEmptyParents",
     L"tidy",
     {L"--delreg"},
     0,
     {"[MisbehavingServer.AddReg]\nHKCU,\"Software\\BrevonFixture\\Product\",\"Written\","
      "0x00000000,\"1\"\n",
      "[MisbehavingServer.DelReg]\nHKCU,\"Software\\BrevonFixture\"\n"},
     {},
     {"HKCU,\"Software\"\n"}},
    {"NoDelRegUnlessAsked",
     L"tidy",
     {},
     0,
     {"regscript capture --delreg prints them"},
     {},
     {"DelReg]"}},
    {"RemovesADefaultValueAlone",
     L"default",
     {L"--delreg"},
     1,
     {},
     {"HKCU\\Software\\BrevonFixture\\Product, the default value: the DLL's unregistration removes "
      "the default value",
      "no DelReg line deletes a default value alone"}},
    {"WritesAValueAtTheRoot",
     L"rootvalue",
     {L"--delreg"},
     0,
     {"HKCU,,\"BrevonFixtureRoot\",0x00000000,\"x\"\n",
      "[MisbehavingServer.DelReg]\nHKCU,,\"BrevonFixtureRoot\"\n"},
     {}},
    {"WritesWhatAnInfCannotCarry",
     L"awkward",
     {},
     1,
     {},
     {"capture refuses to print what an INF would not give back",
      "value \"Long\": the string is 5000 characters in the INF; setupapi keeps 511",
      "value \"LineBreak\": the string holds a line break",
      "value \"Nul\": a REG_SZ: its data holds a NUL",
      "value \"Odd\": a REG_SZ: its data is an odd number of bytes (3)",
      "value \"Zero\": a REG_SZ: its data is zero bytes",
      "value \"BigType\": its type 0x10001 does not fit",
      "value \"Name\\nBreak\": the value's name holds a line break"}},
    {"WritesWhatARegFileCannotCarry",
     L"awkward",
     {L"--format", L"reg"},
     1,
     {},
     {"capture refuses to print what a .reg file would not give back",
      "value \"Odd\": a REG_SZ: its data is an odd",
      "value \"Name\\nBreak\": the value's name holds a line break"}},
    {"Faults",
     L"fault",
     {},
     1,
     {},
     {"the DLL ended the capture's process with an access violation (0xC0000005) in its "
      "DllRegisterServer"}},
    {"NeverReturns",
     L"hang",
     {L"--timeout", L"4"},
     1,
     {},
     {"the DLL did not return within 4 s in its DllRegisterServer; the capture was ended"}},
    {"GivesHkcuBackItsOwnKey",
     L"override",
     {},
     1,
     {},
     {"HKCU: the DLL calls RegOverridePredefKey", "the capture refused the call"}},
    {"GivesHkcuBackThroughABoundFunction",
     L"override-bound",
     {},
     1,
     {},
     {"HKCU: the DLL calls RegOverridePredefKey"}},
    {"WritesThe32BitView",
     L"wow64",
     {},
     1,
     {},
     {"HKLM\\Software\\BrevonFixture32: the DLL opens it in the 32-bit registry view "
      "(KEY_WOW64_32KEY)"}},
    // A process the DLL ends, with any code, ends the capture without a result.
    {"EndsTheProcessWithExitCode0",
     L"exit0",
     {},
     1,
     {},
     {"the DLL ended the capture's process with exit code 0 in its DllRegisterServer, before the "
      "capture gave its "
      "result"}},
    {"EndsTheProcessWithExitCode3",
     L"exit3",
     {},
     1,
     {},
     {"the DLL ended the capture's process with exit code 3 in its DllRegisterServer"}},
    {"LetsACppExceptionOut",
     L"throw",
     {},
     1,
     {},
     {"the DLL ended the capture's process with ", "DllRegisterServer"}},
    {"OverflowsItsStack",
     L"overflow",
     {},
     1,
     {},
     {"the DLL ended the capture's process with ", "DllRegisterServer"}},
    // Code of the DLL's that runs outside its two calls, or past the registry
    // functions the redirection covers.
    {"WritesInItsDllMainAsItLoads",
     L"attach",
     {},
     0,
     {"HKCU,\"Software\\BrevonFixture\\Product\",\"Attached\",0x00000000,\"1\"\n"},
     {}},
    {"WritesInItsDllMainAsItUnloads",
     L"detach",
     {},
     1,
     {},
     {"HKCU\\Software\\BrevonFixture\\Product (made): written as the DLL was unloaded (in its "
      "DllMain)"}},
    {"LeavesAThreadThatWrites",
     L"thread",
     {},
     1,
     {},
     {"HKCU\\Software\\BrevonFixture\\Product (its values): written after DllRegisterServer "
      "returned"}},
    {"RunsRegExe",
     L"launch",
     {},
     1,
     {},
     {"CreateProcessW: the DLL starts a program", "the capture refused the call"}},
    {"RunsRegDeleteThroughTheCRunTime",
     L"shell",
     {},
     1,
     {},
     {"the DLL started ",
      ", whose process would write to the machine's own registry; the capture ended it"}},
    {"WritesThroughNtdll",
     L"native",
     {},
     1,
     {},
     {"NtCreateKey: the DLL calls ntdll's native registry functions"}},
    {"LoadsAHelperThatLeavesTheScratch",
     L"helper",
     {},
     1,
     {},
     {"HKLM\\Software\\BrevonFixture32: the DLL opens it in the 32-bit registry view",
      "HKCU: the DLL calls RegOverridePredefKey",
      "MisbehavingHelper.dll: stays loaded after the DLL was unloaded"}},
    // Wine's type library registration writes the 32-bit view's key past the
    // redirection, where the user's stands: it is put back as it was.
    {"RegistersATypeLibraryFileOfItsOwn",
     L"typelib",
     {},
     0,
     {"HKCR,\"Interface\\{7D1C3E53-9A40-4F6B-8E21-3B5C9D0A1F64}\",,0x00000000,"
      "\"IBrevonFixture\"\n"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Dlls, CaptureIsolation, testing::ValuesIn(kMisbehaviours),
                         [](const testing::TestParamInfo<MisbehaviourCase>& info) {
                           return std::string(info.param.name);
                         });

std::string ReadWholeFile(const std::wstring& path) {
  std::string bytes;
  const CUniqueFile file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  char chunk[4096];
  DWORD read = 0;
  while (file && ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr) && read)
    bytes.append(chunk, read);
  return bytes;
}

// --output is replaced only by a capture that gave its result, and then whole.
TEST(CaptureOutput, IsReplacedOnlyByACaptureThatSucceeded) {
  ScratchFolder folder;
  const std::wstring output = folder.path() + L"\\registration.inf";
  {
    const CUniqueFile file(
        CreateFileW(output.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.get(), "kept", 4, &written, nullptr));
  }
  for (const wchar_t* behaviour : {L"exit0", L"fault", L"awkward"}) {
    const ProcessRun failed =
        Capture(behaviour, {L"--output", output}, FixturePath(L"MisbehavingServer.dll"));
    EXPECT_EQ(failed.exitCode, 1u) << failed.err;
    EXPECT_EQ(ReadWholeFile(output), "kept")
        << "a failed capture (" << std::string(behaviour, behaviour + wcslen(behaviour))
        << ") wrote --output";
  }
  const ProcessRun done =
      Capture(L"tidy", {L"--output", output}, FixturePath(L"MisbehavingServer.dll"));
  EXPECT_EQ(done.exitCode, 0u) << done.err;
  const std::string text = ReadWholeFile(output);
  EXPECT_TRUE(Contains(text, "[MisbehavingServer.AddReg]\n")) << text;
  EXPECT_EQ(text.find('\x01'), std::string::npos) << "the child's closing mark reached the file";
  DeleteFixtureWrites();
}

// Two captures of the same DLL at once take turns: the type-library keys one
// watches and puts back are the ones the other's DLL writes, and their texts
// are the same.
TEST(CaptureTurns, TwoCapturesAtOnceGiveTheSameText) {
  ProcessRun runs[2];
  std::thread first([&] {
    runs[0] = RunProgram(BuiltToolPath(L"regscript.exe"), {L"capture", BuiltDllPath()});
  });
  std::thread second([&] {
    runs[1] = RunProgram(BuiltToolPath(L"regscript.exe"), {L"capture", BuiltDllPath()});
  });
  first.join();
  second.join();
  for (const ProcessRun& run : runs) EXPECT_EQ(run.exitCode, 0u) << run.err;
  // The closing comment says what the prefix held past the redirection, which
  // the system tests running meanwhile may change: the lines are compared.
  const auto lines = [](const std::string& text) {
    return text.substr(0, text.find("\n; Written outside"));
  };
  EXPECT_TRUE(Contains(runs[0].out, "[BrevonUI.AddReg]\n")) << runs[0].out;
  EXPECT_EQ(lines(runs[0].out), lines(runs[1].out));
}

// The id of a process that ran and ended.
DWORD EndedProcessId() {
  wchar_t line[] = L"cmd.exe /c exit";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                      &startup, &process)) {
    return 0;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return process.dwProcessId;
}

// What a killed capture left in the temporary folder goes with the next
// capture; the files of running processes, and files of other names, stay.
TEST(CaptureTemporaryFiles, ThoseOfProcessesThatEndedGoWithTheNextCapture) {
  wchar_t folder[MAX_PATH + 1] = {};
  ASSERT_NE(GetTempPathW(MAX_PATH + 1, folder), 0u);
  const DWORD ended = EndedProcessId();
  ASSERT_NE(ended, 0u);
  const std::wstring stale = std::wstring(folder) + L"brevon-" + std::to_wstring(ended) + L"-7.tmp";
  const std::wstring running =
      std::wstring(folder) + L"brevon-" + std::to_wstring(GetCurrentProcessId()) + L"-999999.tmp";
  const std::wstring other = std::wstring(folder) + L"brevon-notes-1.tmp";
  for (const std::wstring& path : {stale, running, other}) {
    const CUniqueFile file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file.isValid());
  }
  const ProcessRun run = Capture(L"tidy", {}, FixturePath(L"MisbehavingServer.dll"));
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_EQ(GetFileAttributesW(stale.c_str()), INVALID_FILE_ATTRIBUTES)
      << "the ended process's file stayed";
  EXPECT_NE(GetFileAttributesW(running.c_str()), INVALID_FILE_ATTRIBUTES)
      << "a running process's file went";
  EXPECT_NE(GetFileAttributesW(other.c_str()), INVALID_FILE_ATTRIBUTES)
      << "a file of another name went";
  for (const std::wstring& path : {stale, running, other}) DeleteFileW(path.c_str());
  DeleteFixtureWrites();
}

// A copy of the fixture with its PE header's machine type changed, or cut short.
std::wstring AlteredCopy(const ScratchFolder& folder, const wchar_t* name, WORD machine,
                         DWORD keepBytes) {
  const std::wstring path = folder.path() + L"\\" + name;
  EXPECT_TRUE(CopyFileW(FixturePath(L"MisbehavingServer.dll").c_str(), path.c_str(), FALSE));
  const CUniqueFile file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
  IMAGE_DOS_HEADER dos = {};
  DWORD done = 0;
  ReadFile(file.get(), &dos, sizeof(dos), &done, nullptr);
  if (machine) {
    SetFilePointer(file.get(), dos.e_lfanew + 4, nullptr, FILE_BEGIN);
    EXPECT_TRUE(WriteFile(file.get(), &machine, sizeof(machine), &done, nullptr));
  }
  if (keepBytes) {
    SetFilePointer(file.get(), static_cast<LONG>(keepBytes), nullptr, FILE_BEGIN);
    EXPECT_TRUE(SetEndOfFile(file.get()));
  }
  return path;
}

TEST(CaptureLoad, AFileThatIsNoDllOfThisMachineIsNamedForWhatItIs) {
  ScratchFolder folder;
  const auto written = [&](const wchar_t* name, const std::string& bytes) {
    const std::wstring path = folder.path() + L"\\" + name;
    const CUniqueFile file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD done = 0;
    EXPECT_TRUE(
        WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
    return path;
  };
  const std::wstring text = written(L"Notes.dll", "not a program\r\n");
  // A DOS header whose e_lfanew (0) leads back to MZ, where the PE signature should be.
  const std::wstring dos = written(L"Dos.dll", "MZ" + std::string(62, '\0'));
  const std::wstring program = folder.path() + L"\\Program.dll";
  ASSERT_TRUE(CopyFileW(BuiltToolPath(L"regscript.exe").c_str(), program.c_str(), FALSE));
  const struct {
    std::wstring dll;
    const char* what;
  } cases[] = {
    {AlteredCopy(folder, L"X86.dll", IMAGE_FILE_MACHINE_I386, 0),
     "it is a 32-bit (x86) image; capture loads"},
#if defined(__aarch64__) || defined(_M_ARM64)
    {AlteredCopy(folder, L"X64.dll", IMAGE_FILE_MACHINE_AMD64, 0),
     "it is a 64-bit (x64) image; capture loads"},
#else
    {AlteredCopy(folder, L"Arm64.dll", IMAGE_FILE_MACHINE_ARM64, 0),
     "it is an ARM64 image; capture loads"},
#endif
    {AlteredCopy(folder, L"Cut.dll", 0, 2048), "it is truncated: its headers and sections take"},
    {AlteredCopy(folder, L"CutHeader.dll", 0, 70),
     "it is truncated: the file (70 bytes) ends before its PE header"},
    {AlteredCopy(folder, L"CutDos.dll", 0, 10),
     "it is truncated: the file ends inside its MZ header (10 bytes)"},
    {dos, "it is not a Windows DLL: an MZ file without a PE header"},
    {text, "it is not a program file: it does not start with an MZ header"},
    {program, "it is a program (EXE), not a DLL"},
    {FixturePath(L"NoRegisterServer.dll"), "the DLL has no DllRegisterServer"},
  };
  for (const auto& row : cases) {
    const ProcessRun run = Capture(L"", {}, row.dll);
    EXPECT_EQ(run.exitCode, 1u) << run.err;
    EXPECT_EQ(run.out, "");
    const std::string name(
        row.dll.begin() + static_cast<std::ptrdiff_t>(row.dll.find_last_of(L'\\') + 1),
        row.dll.end());
    EXPECT_TRUE(Contains(run.err, name + ": ")) << name << "\n" << run.err;
    EXPECT_TRUE(Contains(run.err, row.what)) << row.what << "\n" << run.err;
  }
}

// Scratch keys of a process that no longer runs go at the next capture;
// those of a process that runs stay.
TEST(CaptureScratch, AnEndedRunsScratchKeysGoAtTheNextCapture) {
  const DWORD ended = RunProgram(BuiltToolPath(L"regscript.exe"), {L"--help"}).processId;
  ASSERT_NE(ended, 0u);
  const std::wstring stale =
      std::wstring(kScratchParent) + L"\\" + std::to_wstring(ended) + L"-1-2";
  const std::wstring live =
      std::wstring(kScratchParent) + L"\\" + std::to_wstring(GetCurrentProcessId()) + L"-1-2";
  for (const std::wstring& path : {stale, live}) {
    ASSERT_EQ(
        RegSetKeyValueW(HKEY_CURRENT_USER, (path + L"\\HKCU\\Left").c_str(), L"v", REG_SZ, L"x", 4),
        ERROR_SUCCESS);
  }
  const ProcessRun run = Capture(L"tidy", {}, FixturePath(L"MisbehavingServer.dll"));
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, stale.c_str()));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, live.c_str()));
  RegDeleteTreeW(HKEY_CURRENT_USER, live.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, live.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, kScratchParent);
  DeleteFixtureWrites();
}
}  // namespace
