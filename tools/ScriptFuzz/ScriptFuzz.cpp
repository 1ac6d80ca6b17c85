// ScriptFuzz: a mutation fuzzer for the registry script engine.
//
//   ScriptFuzz [--seconds N | --count N] [--jobs N] [--seed N] [--corpus DIR]...
//              [--work DIR] [--fresh] [--timeout-ms N] [--max-units N]
//   ScriptFuzz --replay FILE...      apply inputs once and tell what they do
//   ScriptFuzz --minimize FILE       shrink an input that shows a finding
//
// The supervisor starts worker processes (this program again), each of which
// redirects every root key to scratch keys, mutates scripts of its corpus and
// applies each one: register, register again, unregister, with the engine's
// allocations on guarded pages. Inputs that break an invariant are written to
// <work>\crashes; an input that crashes or hangs its worker is kept by the
// supervisor, which starts a new worker. Inputs that exercise something new
// are kept in <work>\corpus for later runs (not with --fresh). The exit code
// is 0 when nothing was found, 1 when something was, 2 for bad arguments.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "FuzzFiles.h"
#include "FuzzReplay.h"
#include "FuzzWorker.h"
#include "ScriptHarness.h"
#include "SharedState.h"
#include "base/UniqueHandle.h"
#include "tools/common/ModulePath.h"
#include "tools/common/RootKeys.h"
#include "tools/common/ScratchKey.h"
#include "tools/common/Utf8.h"

namespace {

// TerminateProcess gives a hung worker this exit code. It only has to differ from 0 and 2, which
// WatchWorker reads as a normal end and a failed setup; that the worker hung is told by wasHung,
// not by this value.
constexpr DWORD kHangExitCode = 0xDEAD0001;
constexpr double kDefaultSeconds = 60;
constexpr DWORD kProgressMilliseconds = 60000;

// One struct serves the supervisor, a worker, --replay and --minimize, each of which uses its own
// part of it. wmain asks isWorker, replayFiles and minimizeFile in that order, and the first that
// is set decides what runs.
struct Options {
  // Zero means no time limit. ParseOptions puts kDefaultSeconds in only when count is zero too, so
  // --count alone runs without a clock, and giving both sets both limits.
  double seconds = 0;
  LONG64 count = 0;
  int jobs = 1;
  uint64_t seed = 0;
  // Zero is a seed a user may ask for, so this flag and not the value tells whether one was given.
  bool hasSeed = false;
  std::vector<std::wstring> corpusFolders;
  std::wstring workFolder = L"fuzz";
  std::wstring workFolderAsGiven = L"fuzz";  // for messages: the path the user typed
  bool isFresh = false;
  DWORD timeoutMilliseconds = 10000;
  size_t maxUnits = 65536;
  std::vector<std::wstring> replayFiles;
  std::wstring minimizeFile;
  bool isWorker = false;
  WorkerOptions worker;
};

void PrintUsage() {
  std::fprintf(stderr,
               "usage: ScriptFuzz [--seconds N | --count N] [--jobs N] [--seed N] [--corpus "
               "DIR]...   (N >= 1)\n"
               "                  [--work DIR] [--fresh] [--timeout-ms N] [--max-units N]\n"
               "       ScriptFuzz --replay FILE...\n"
               "       ScriptFuzz --minimize FILE\n");
}

// The whole text has to be one number that is not negative: "10x" fails because end stops at the
// x, an empty text because end does not move, and "-1" at the last test. Fractions pass, so
// --seconds 0.5 works, and options that hold whole numbers cut them: --jobs 2.7 gives 2.
bool ParseNumber(const wchar_t* text, double& number) {
  wchar_t* end = nullptr;
  number = std::wcstod(text, &end);
  return end != text && *end == L'\0' && number >= 0;
}

bool ParseOptions(int argc, wchar_t** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring option = argv[i];
    const bool hasValue = i + 1 < argc;
    double number = 0;
    auto takeNumber = [&]() { return hasValue && ParseNumber(argv[++i], number); };
    if (option == L"--seconds" && takeNumber() && number > 0) {
      options.seconds = number;
    } else if (option == L"--count" && takeNumber() && number >= 1) {
      options.count = static_cast<LONG64>(number);
    } else if (option == L"--jobs" && takeNumber() && number >= 1 && number <= kMaxWorkers) {
      options.jobs = static_cast<int>(number);
    } else if (option == L"--seed" && hasValue) {
      wchar_t* end = nullptr;
      options.seed = _wcstoui64(argv[++i], &end, 10);
      if (*end != L'\0') return false;
      options.hasSeed = true;
    } else if (option == L"--timeout-ms" && takeNumber() && number >= 100) {
      options.timeoutMilliseconds = static_cast<DWORD>(number);
    } else if (option == L"--max-units" && takeNumber() && number >= 16 &&
               number <= kMaxInputUnits) {
      options.maxUnits = static_cast<size_t>(number);
    } else if (option == L"--corpus" && hasValue) {
      options.corpusFolders.push_back(argv[++i]);
    } else if (option == L"--work" && hasValue) {
      options.workFolder = argv[++i];
    } else if (option == L"--fresh") {
      options.isFresh = true;
    } else if (option == L"--replay" && hasValue) {
      while (i + 1 < argc) options.replayFiles.push_back(argv[++i]);
    } else if (option == L"--minimize" && hasValue) {
      options.minimizeFile = argv[++i];
    } else if (option == L"--worker" && takeNumber()) {
      options.isWorker = true;
      options.worker.slot = static_cast<int>(number);
    } else if (option == L"--mapping" && hasValue) {
      options.worker.mapping = argv[++i];
    } else if (option == L"--scratch" && hasValue) {
      options.worker.scratchName = argv[++i];
    } else {
      return false;
    }
  }
  if (options.seconds == 0 && options.count == 0) options.seconds = kDefaultSeconds;
  options.workFolderAsGiven = options.workFolder;
  options.workFolder = ToWindowsPath(options.workFolder);
  return true;
}

std::wstring Quote(const std::wstring& text) { return L"\"" + text + L"\""; }

// An ASCII name as a wide string.
std::wstring Widen(const char* name) { return std::wstring(name, name + std::strlen(name)); }

// The names of the subkeys and values at the top of each real root: a script
// that escaped its scratch keys would most likely show there.
std::set<std::wstring> DescribeRealRoots() {
  struct RealRoot {
    HKEY root;
    const wchar_t* name;
  };
  std::vector<RealRoot> roots;
  for (size_t index = 0; index < kRootKeyCount; ++index) {
    if (HoldsStoredKeys(RootKeyAt(index)))
      roots.push_back({RootKeyAt(index), RootKeyShortName(index)});
  }
  std::set<std::wstring> names;
  static wchar_t name[16384];
  for (const auto& root : roots) {
    for (DWORD index = 0;; ++index) {
      DWORD units = 16384;
      if (RegEnumKeyExW(root.root, index, name, &units, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      names.insert(std::wstring(root.name) + L"\\" + name);
    }
    for (DWORD index = 0;; ++index) {
      DWORD units = 16384;
      if (RegEnumValueW(root.root, index, name, &units, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      names.insert(std::wstring(root.name) + L"|" + name);
    }
  }
  return names;
}

class CSupervisor {
 public:
  explicit CSupervisor(const Options& options) : m_options(options) {}

  int Run() {
    if (!CreateFolders(m_options.workFolder)) {
      std::fprintf(stderr, "ScriptFuzz: cannot create %s\n", ToUtf8(m_options.workFolder).c_str());
      return 2;
    }
    m_mappingName = L"Local\\BrevonScriptFuzz-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                    std::to_wstring(GetTickCount64());
    m_mapping.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                       sizeof(SharedState), m_mappingName.c_str()));
    if (!m_mapping.get()) return Fail("cannot create the shared memory");
    m_state =
        static_cast<SharedState*>(MapViewOfFile(m_mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!m_state) return Fail("cannot map the shared memory");
    m_state->inputLimit = m_options.count;
    m_seed =
        m_options.hasSeed ? m_options.seed : (GetTickCount64() ^ (GetCurrentProcessId() << 20));
    const size_t seedCount = LoadScripts(m_options.corpusFolders).size();
    const std::set<std::wstring> realRootsBefore = DescribeRealRoots();
    m_corpusFilesBefore = CountCorpusFiles();

    std::printf(
        "ScriptFuzz: seed %llu, %d worker(s), %s, %zu seed inputs, %zu corpus file(s) in %s\n",
        static_cast<unsigned long long>(m_seed), m_options.jobs, DescribeBound().c_str(), seedCount,
        m_corpusFilesBefore, DescribeCorpusFolder().c_str());
    std::fflush(stdout);
    for (int slot = 0; slot < m_options.jobs; ++slot) {
      if (!StartWorker(slot)) return Fail("cannot start a worker");
    }
    Supervise();
    UnmapAtEnd();

    const std::set<std::wstring> realRootsAfter = DescribeRealRoots();
    ReportRealRootChanges(realRootsBefore, realRootsAfter);
    return Summarise(seedCount);
  }

 private:
  // What the supervisor itself knows of a worker, beside the shared slot of the same index.
  // lastSequence and sequenceSince form the hang clock: the sequence number last seen, and when
  // the clock was last set back.
  struct Worker {
    CUniqueKernelHandle process;
    bool isRunning = false;
    LONG64 lastSequence = -1;
    ULONGLONG sequenceSince = 0;
    // Set when the worker is killed, so that the hang is written once although the process may
    // take a few polls to go, and so that its exit code is not counted as a crash on top.
    bool wasHung = false;
    int starts = 0;
  };

  int Fail(const char* what) {
    std::fprintf(stderr, "ScriptFuzz: %s (error %lu)\n", what, GetLastError());
    return 2;
  }

  // With both limits given, only the count is named here, though Supervise still applies the time
  // limit.
  std::string DescribeBound() const {
    char text[64];
    if (m_options.count) {
      std::snprintf(text, sizeof(text), "%lld inputs", static_cast<long long>(m_options.count));
    } else {
      std::snprintf(text, sizeof(text), "%.0f s", m_options.seconds);
    }
    return text;
  }

  // Has to give the same name for a slot throughout the run: the worker receives it on its command
  // line, WatchWorker deletes the key of that name when the worker has ended, and the next worker
  // of the slot uses it again.
  std::wstring ScratchName(int slot) const {
    return L"ScriptFuzz-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(slot);
  }

  bool StartWorker(int slot) {
    Worker& worker = m_workers[slot];
    const std::wstring program = ReadModulePath(nullptr);
    const uint64_t seed =
        m_seed + static_cast<uint64_t>(slot) * 7919 + static_cast<uint64_t>(worker.starts) * 104729;
    std::wstring command = Quote(program) + L" --worker " + std::to_wstring(slot) + L" --mapping " +
                           Quote(m_mappingName) + L" --scratch " + Quote(ScratchName(slot)) +
                           L" --seed " + std::to_wstring(seed) + L" --work " +
                           Quote(m_options.workFolder) + L" --max-units " +
                           std::to_wstring(m_options.maxUnits);
    for (const std::wstring& folder : m_options.corpusFolders)
      command += L" --corpus " + Quote(folder);
    if (m_options.isFresh) command += L" --fresh";
    WorkerSlot& shared = m_state->slots[slot];
    shared.running = 0;
    shared.exceptionCode = 0;
    shared.exceptionAddress = 0;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
      return false;
    }
    CloseHandle(process.hThread);
    worker.process.reset(process.hProcess);
    worker.isRunning = true;
    worker.lastSequence = -1;
    worker.wasHung = false;
    ++worker.starts;
    return true;
  }

  void Supervise() {
    const ULONGLONG start = GetTickCount64();
    ULONGLONG nextProgress = start + kProgressMilliseconds;
    for (;;) {
      const ULONGLONG now = GetTickCount64();
      if (m_options.seconds > 0 && !m_state->stop &&
          now - start >= static_cast<ULONGLONG>(m_options.seconds * 1000)) {
        // The flag ends no process. The loop goes on until the workers have left by themselves,
        // and one that hangs now is still killed by its timeout, but not replaced.
        m_state->stop = 1;
      }
      bool anyRunning = false;
      for (int slot = 0; slot < m_options.jobs; ++slot) {
        if (m_workers[slot].isRunning) WatchWorker(slot, now);
        // Read after WatchWorker, which may have put a new process into the slot. The loop
        // therefore ends only when no slot has a worker left.
        anyRunning = anyRunning || m_workers[slot].isRunning;
      }
      if (!anyRunning) break;
      if (now >= nextProgress) {
        // Adding to the planned time, not to now, keeps the lines at 60 s, 120 s and so on, even
        // when a poll comes late.
        nextProgress += kProgressMilliseconds;
        std::printf("ScriptFuzz: %llu s, %lld inputs, corpus %ld, %ld finding(s)\n",
                    static_cast<unsigned long long>((now - start) / 1000),
                    static_cast<long long>(m_state->applied), CorpusSize(), TotalFindings());
        std::fflush(stdout);
      }
      Sleep(20);
    }
    m_seconds = static_cast<double>(GetTickCount64() - start) / 1000.0;
  }

  void WatchWorker(int slot, ULONGLONG now) {
    Worker& worker = m_workers[slot];
    WorkerSlot& shared = m_state->slots[slot];
    DWORD exitCode = STILL_ACTIVE;
    if (WaitForSingleObject(worker.process.get(), 0) == WAIT_OBJECT_0) {
      GetExitCodeProcess(worker.process.get(), &exitCode);
      worker.isRunning = false;
      worker.process.reset();
      RegDeleteTreeW(HKEY_CURRENT_USER, ScriptHarness::ScratchPath(ScratchName(slot)).c_str());
      if (exitCode == 2) {
        std::fprintf(stderr, "ScriptFuzz: worker %d could not set up its scratch roots\n", slot);
        ++m_setupFailures;
        return;
      }
      if (exitCode != 0 && !worker.wasHung) RecordCrash(slot, exitCode);
      const bool hasWorkLeft =
          !m_state->stop && (m_options.count == 0 || m_state->claimed < m_options.count);
      if (exitCode != 0 && hasWorkLeft) StartWorker(slot);
      return;
    }
    const LONG64 sequence = shared.sequence;
    if (sequence != worker.lastSequence || !shared.running) {
      worker.lastSequence = sequence;
      worker.sequenceSince = now;
      return;
    }
    if (!worker.wasHung && now - worker.sequenceSince > m_options.timeoutMilliseconds) {
      worker.wasHung = true;
      const std::wstring input(const_cast<const wchar_t*>(shared.input),
                               static_cast<size_t>(shared.inputUnits));
      InterlockedIncrement(&m_state->kindCounts[kHang]);
      if (WriteFinding(m_options.workFolder, "hang", input,
                       "kind: hang\nno result after " +
                           std::to_string(m_options.timeoutMilliseconds) + " ms\n")) {
        InterlockedIncrement(&m_state->newFindings);
      }
      TerminateProcess(worker.process.get(), kHangExitCode);
    }
  }

  void RecordCrash(int slot, DWORD exitCode) {
    WorkerSlot& shared = m_state->slots[slot];
    char text[160];
    std::snprintf(text, sizeof(text),
                  "kind: crash\nthe worker ended with 0x%08lX (fault 0x%08lX at 0x%llx)\n",
                  static_cast<unsigned long>(exitCode),
                  static_cast<unsigned long>(shared.exceptionCode),
                  static_cast<unsigned long long>(shared.exceptionAddress));
    InterlockedIncrement(&m_state->kindCounts[kCrash]);
    const std::wstring input = shared.running
                                   ? std::wstring(const_cast<const wchar_t*>(shared.input),
                                                  static_cast<size_t>(shared.inputUnits))
                                   : std::wstring();
    if (!shared.running)
      std::strncat(text, "(between inputs)\n", sizeof(text) - std::strlen(text) - 1);
    if (WriteFinding(m_options.workFolder, "crash", input, text)) {
      InterlockedIncrement(&m_state->newFindings);
    }
    std::printf("ScriptFuzz: worker %d crashed: %s", slot, text + std::strlen("kind: crash\n"));
    std::fflush(stdout);
  }

  void ReportRealRootChanges(const std::set<std::wstring>& before,
                             const std::set<std::wstring>& after) {
    std::string changes;
    for (const std::wstring& name : after) {
      if (!before.count(name)) changes += "appeared: " + ToUtf8(name) + "\n";
    }
    for (const std::wstring& name : before) {
      if (!after.count(name)) changes += "went: " + ToUtf8(name) + "\n";
    }
    if (changes.empty()) return;
    ++m_realRootChanges;
    WriteTextFile(
        m_options.workFolder + L"\\" + kCrashFolder + L"\\outside-real-roots.txt",
        "kind: outside\nthe top of the real root keys changed during the run:\n" + changes);
    std::printf("ScriptFuzz: the real root keys changed during the run:\n%s", changes.c_str());
  }

  // The largest corpus and not the sum: every worker is given the same corpus folders, so a sum
  // would count the same seed inputs once per worker.
  LONG CorpusSize() const {
    LONG size = 0;
    for (int slot = 0; slot < m_options.jobs; ++slot) {
      size = std::max(size, static_cast<LONG>(m_state->slots[slot].corpusSize));
    }
    return size;
  }

  LONG TotalFindings() const {
    LONG total = m_realRootChanges;
    for (int kind = 0; kind < kFindingKinds; ++kind) total += m_state->kindCounts[kind];
    return total;
  }

  void UnmapAtEnd() {
    m_summary.applied = m_state->applied;
    m_summary.skipped = m_state->skipped;
    m_summary.corpus = CorpusSize();
    m_summary.findings = TotalFindings();
    m_summary.newFindings = m_state->newFindings;
    for (int kind = 0; kind < kFindingKinds; ++kind)
      m_summary.kinds[kind] = m_state->kindCounts[kind];
    for (int phase = 0; phase < kFuzzPhases; ++phase) {
      m_summary.phaseMicroseconds[phase] = m_state->phaseMicroseconds[phase];
    }
    for (int count = 0; count < kModelCounts; ++count) {
      m_summary.modelCounts[count] = m_state->modelCounts[count];
    }
    DeleteScratchParentIfEmpty(kTestsScratchParent);
  }

  // A path below the work folder, written as the user wrote the work folder.
  std::string ShownWorkPath(const std::wstring& relative) const {
    const std::wstring& folder = m_options.workFolderAsGiven;
    const wchar_t separator = folder.find(L'/') != std::wstring::npos ? L'/' : L'\\';
    std::wstring path = folder + separator + relative;
    std::replace(path.begin() + static_cast<std::ptrdiff_t>(folder.size()), path.end(), L'\\',
                 separator);
    return ToUtf8(path);
  }

  std::string DescribeCorpusFolder() const {
    return m_options.isFresh ? std::string("no corpus folder (--fresh)")
                             : ShownWorkPath(kGrownCorpusFolder);
  }

  // The inputs kept on disk for later runs, from every worker and every run.
  size_t CountCorpusFiles() const {
    if (m_options.isFresh) return 0;
    WIN32_FIND_DATAW found;
    const std::wstring pattern = m_options.workFolder + L"\\" + kGrownCorpusFolder + L"\\*.rgs";
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    // A missing folder and one without such files both end here and count as 0, which is the usual
    // case before a first run.
    if (search == INVALID_HANDLE_VALUE) return 0;
    size_t count = 0;
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++count;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return count;
  }

  // The time of an input by phase, in microseconds of one worker.
  void PrintPhases() const {
    // Guards the divisions below when no input was applied.
    if (m_summary.applied == 0) return;
    std::string line = "ScriptFuzz: per input:";
    LONG64 total = 0;
    // The phase times are added up over the workers, so the result is working time and not elapsed
    // time: 3 s of work for 1000 inputs gives 3000 us per input, however many workers shared it.
    for (int phase = 0; phase < kFuzzPhases; ++phase) total += m_summary.phaseMicroseconds[phase];
    for (int phase = 0; phase < kFuzzPhases; ++phase) {
      char part[64];
      std::snprintf(part, sizeof(part), " %s %.0f us,", kFuzzPhaseNames[phase],
                    static_cast<double>(m_summary.phaseMicroseconds[phase]) /
                        static_cast<double>(m_summary.applied));
      line += part;
    }
    char end[64];
    std::snprintf(end, sizeof(end), " total %.0f us\n",
                  static_cast<double>(total) / static_cast<double>(m_summary.applied));
    std::printf("%s%s", line.c_str(), end);
  }

  int Summarise(size_t seedCount) {
    const double rate = m_seconds > 0 ? static_cast<double>(m_summary.applied) / m_seconds : 0;
    const size_t corpusFiles = CountCorpusFiles();
    std::printf(
        "ScriptFuzz: %lld inputs in %.0f s (%.0f/s), %lld skipped; %zu seed inputs; "
        "largest worker corpus %ld inputs; %zu corpus file(s) in %s (%zu new)\n",
        static_cast<long long>(m_summary.applied), m_seconds, rate,
        static_cast<long long>(m_summary.skipped), seedCount, m_summary.corpus, corpusFiles,
        DescribeCorpusFolder().c_str(), corpusFiles - std::min(corpusFiles, m_corpusFilesBefore));
    std::printf(
        "ScriptFuzz: the model compared %lld results, %lld trees after registering "
        "and %lld after unregistering (failures included)\n",
        static_cast<long long>(m_summary.modelCounts[kModelVerdicts]),
        static_cast<long long>(m_summary.modelCounts[kModelRegistrations]),
        static_cast<long long>(m_summary.modelCounts[kModelUnregistrations]));
    if (m_summary.findings == 0) {
      std::printf("ScriptFuzz: no findings\n");
    } else {
      std::printf("ScriptFuzz: %ld finding(s), %ld new finding file(s) in %s\n", m_summary.findings,
                  m_summary.newFindings, ShownWorkPath(kCrashFolder).c_str());
    }
    for (int kind = 0; kind < kFindingKinds; ++kind) {
      if (m_summary.kinds[kind]) {
        std::printf("ScriptFuzz:   %s: %ld (see %s)\n", kFindingKindNames[kind],
                    m_summary.kinds[kind],
                    ShownWorkPath(std::wstring(kCrashFolder) + L"\\" +
                                  Widen(kFindingKindNames[kind]) + L"-smallest.rgs")
                        .c_str());
      }
    }
    PrintPhases();
    std::fflush(stdout);
    if (m_setupFailures > 0) return 2;
    return m_summary.findings == 0 ? 0 : 1;
  }

  // A reference, so the options have to outlive the supervisor; wmain keeps them in a local
  // variable during Run.
  const Options& m_options;
  size_t m_corpusFilesBefore = 0;
  std::wstring m_mappingName;
  CUniqueKernelHandle m_mapping;
  SharedState* m_state = nullptr;
  uint64_t m_seed = 0;
  // One record per possible slot. ParseOptions refuses more jobs than kMaxWorkers, which keeps the
  // slot index in range.
  Worker m_workers[kMaxWorkers];
  double m_seconds = 0;
  LONG m_realRootChanges = 0;
  int m_setupFailures = 0;
  struct {
    LONG64 applied = 0;
    LONG64 skipped = 0;
    LONG corpus = 0;
    LONG findings = 0;
    LONG newFindings = 0;
    LONG kinds[kFindingKinds] = {};
    LONG64 phaseMicroseconds[kFuzzPhases] = {};
    LONG64 modelCounts[kModelCounts] = {};
  } m_summary;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    PrintUsage();
    return 2;
  }
  if (options.isWorker) {
    options.worker.seed = options.seed;
    options.worker.corpusFolders = options.corpusFolders;
    options.worker.workFolder = options.workFolder;
    options.worker.isFresh = options.isFresh;
    options.worker.maxUnits = options.maxUnits;
    return RunWorker(options.worker);
  }
  if (!options.replayFiles.empty()) return ReplayInputs(options.replayFiles);
  if (!options.minimizeFile.empty()) return MinimizeInput(options.minimizeFile);
  return CSupervisor(options).Run();
}
