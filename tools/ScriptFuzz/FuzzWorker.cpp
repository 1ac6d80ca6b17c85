#include "FuzzWorker.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "FuzzFiles.h"
#include "GuardedHeap.h"
#include "ScriptHarness.h"
#include "base/UniqueHandle.h"
#include "SharedState.h"
#include "tools/common/ProcessHandles.h"
#include "tools/scriptmodel/ScriptGenerator.h"
#include "tools/scriptmodel/ScriptMutator.h"

namespace {

constexpr int kRedirectionCheckInterval = 512;
constexpr size_t kHandleCheckInterval = 256;
constexpr int kFilesPerKind = 25;  // distinct inputs written per kind and worker
// Learn stops adding at this size; scripts loaded at the start are not held to it.
constexpr size_t kMaxCorpus = 20000;

// Global because the exception filter receives nothing but the exception pointers. Null outside
// the span in which RunWorker has the slot mapped.
WorkerSlot* g_slot = nullptr;

// Keeps the code and place of a fault where the supervisor reads them, then
// lets the process end with the fault's code.
LONG WINAPI RecordFault(EXCEPTION_POINTERS* pointers) {
  if (g_slot) {
    g_slot->exceptionCode = pointers->ExceptionRecord->ExceptionCode;
    g_slot->exceptionAddress =
        reinterpret_cast<ULONG64>(pointers->ExceptionRecord->ExceptionAddress);
  }
  return EXCEPTION_EXECUTE_HANDLER;
}

// Unmaps the shared state when the worker ends.
class CSharedView {
 public:
  explicit CSharedView(const std::wstring& name) {
    m_mapping.reset(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str()));
    if (m_mapping) {
      m_state =
          static_cast<SharedState*>(MapViewOfFile(m_mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    }
  }
  ~CSharedView() {
    if (m_state) UnmapViewOfFile(m_state);
  }
  CSharedView(const CSharedView&) = delete;
  CSharedView& operator=(const CSharedView&) = delete;
  SharedState* get() const { return m_state; }

 private:
  CUniqueKernelHandle m_mapping;
  SharedState* m_state = nullptr;
};

std::string DescribeOutcome(const InputOutcome& outcome, const Finding& finding) {
  std::string text = "kind: " + finding.kind + "\n" + finding.detail + "\n";
  text += "register: " + DescribeResult(outcome.registerResult) +
          ", unregister: " + DescribeResult(outcome.unregisterResult) + "\n";
  return text;
}

class CWorker {
 public:
  // The slot number must be in range already, since it indexes the shared array here. The
  // generator seed is the product cut to 32 bits: seed 1 gives 2654435761 and seed 2 gives
  // 1013904226. Seeds that differ by one thus start far apart, although MakeInput then counts up
  // by one for each generated script.
  CWorker(const WorkerOptions& options, SharedState& state)
      : m_options(options),
        m_state(state),
        m_slot(state.slots[options.slot]),
        m_mutator(options.seed, options.maxUnits),
        m_generatorSeed(static_cast<uint32_t>(options.seed * 2654435761u)) {}

  int Run() {
    ScriptHarness harness(m_options.scratchName);
    if (!harness.SetupError().empty()) {
      std::fprintf(stderr, "ScriptFuzz worker: %s\n", harness.SetupError().c_str());
      return 2;
    }
    LoadCorpus();
    // The corpus itself first, then mutations of it.
    std::vector<std::wstring> seeds = m_corpus;
    // The seeds are a copy because Learn appends to m_corpus while this index walks through them.
    size_t nextSeed = 0;
    int sinceCheck = 0;
    while (!m_state.stop) {
      // The atomic claim gives each input a number that no other worker gets. With a limit of
      // 1000, the worker that draws 1001 stops without running anything; a limit of 0 means none.
      const LONG64 claimed = InterlockedIncrement64(&m_state.claimed);
      if (m_state.inputLimit && claimed > m_state.inputLimit) break;
      const std::wstring input = nextSeed < seeds.size() ? seeds[nextSeed++] : MakeInput();
      Publish(input);
      const InputOutcome outcome = harness.Run(input);
      // Reached only if the input did not end the process; after a fault, running stays 1 beside
      // the input that caused it.
      m_slot.running = 0;
      for (int phase = 0; phase < kFuzzPhases; ++phase) {
        // Whole microseconds allow an atomic integer add across workers: 0.5 s adds 500000.
        InterlockedAdd64(&m_state.phaseMicroseconds[phase],
                         static_cast<LONG64>(outcome.phaseSeconds[phase] * 1e6));
      }
      for (int count = 0; count < kModelCounts; ++count) {
        if (outcome.modelChecks[count]) InterlockedIncrement64(&m_state.modelCounts[count]);
      }
      if (outcome.isSkipped) {
        InterlockedIncrement64(&m_state.skipped);
      } else {
        InterlockedIncrement64(&m_state.applied);
        Learn(input, outcome);
        for (const Finding& finding : outcome.findings) {
          Record(finding.kind.c_str(), input, DescribeOutcome(outcome, finding));
        }
        m_recent.push_back(input);
        // Equality is enough because CheckHandles empties the batch.
        if (m_recent.size() == kHandleCheckInterval) CheckHandles(harness);
      }
      if (++sinceCheck == kRedirectionCheckInterval) {
        sinceCheck = 0;
        CheckRedirection(harness, input);
      }
    }
    // Covers the inputs run since the last interval check.
    CheckRedirection(harness, L"");
    return 0;
  }

 private:
  void LoadCorpus() {
    std::vector<std::wstring> folders = m_options.corpusFolders;
    // The grown folder goes last, so when a text occurs twice the copy from the given folders is
    // the one kept.
    if (!m_options.isFresh) folders.push_back(m_options.workFolder + L"\\" + kGrownCorpusFolder);
    m_corpus = LoadScripts(folders);
    // PickCorpus indexes into the corpus and needs at least one entry.
    if (m_corpus.empty()) m_corpus.push_back(L"HKCR { A = s x { val v = d 1 } }");
    m_slot.corpusSize = static_cast<LONG>(m_corpus.size());
  }

  std::wstring MakeInput() {
    if (m_mutator.Chance(8)) {
      // The seed moves on with each generated script, so the next one starts from a different
      // seed.
      std::wstring generated = ScriptGenerator(m_generatorSeed++).Generate();
      if (m_mutator.Chance(50)) m_mutator.Mutate(generated, PickCorpus());
      return generated;
    }
    std::wstring input = PickCorpus();
    m_mutator.Mutate(input, PickCorpus());
    return input;
  }

  // Newer entries, found by the run itself, are picked more often.
  const std::wstring& PickCorpus() {
    if (m_corpus.size() > 16 && m_mutator.Chance(30)) {
      // The window is the last 64 entries, or all of them in a smaller corpus. With 100 entries,
      // picks from 0 to 63 give indexes 99 down to 36. The returned reference holds only until
      // m_corpus grows, so MakeInput must be done with it before Learn runs.
      const size_t recent = std::min<size_t>(m_corpus.size(), 64);
      return m_corpus[m_corpus.size() - 1 - m_mutator.Pick(recent)];
    }
    return m_corpus[m_mutator.Pick(m_corpus.size())];
  }

  void Publish(const std::wstring& input) {
    // Only the slot's copy is cut; the slot needs room for kMaxInputUnits units and the closing
    // NUL.
    const size_t units = std::min(input.size(), kMaxInputUnits);
    std::memcpy(m_slot.input, input.data(), units * sizeof(wchar_t));
    m_slot.input[units] = L'\0';
    m_slot.inputUnits = static_cast<LONG>(units);
    // Text and length must be visible before running becomes 1, or another process could read a
    // half-written input as the current one.
    MemoryBarrier();
    m_slot.running = 1;
    InterlockedIncrement64(&m_slot.sequence);
  }

  void Learn(const std::wstring& input, const InputOutcome& outcome) {
    bool isNew = false;
    // The insert stands left of the || so that it runs for each feature; the other way round,
    // features after the first new one would not be stored.
    for (uint64_t feature : outcome.features) isNew = m_features.insert(feature).second || isNew;
    if (!isNew || m_corpus.size() >= kMaxCorpus) return;
    m_corpus.push_back(input);
    m_slot.corpusSize = static_cast<LONG>(m_corpus.size());
    // A fresh run still learns, but only in memory.
    if (m_options.isFresh) return;
    const std::wstring folder = m_options.workFolder + L"\\" + kGrownCorpusFolder;
    const std::wstring path = folder + L"\\" + HashName(input) + L".rgs";
    // The name comes from the content, so a text already saved by an earlier run or another worker
    // is not written again.
    if (!FileExists(path)) WriteScriptFile(path, input);
  }

  void Record(const char* kind, const std::wstring& input, const std::string& description) {
    const int index = FindingKindIndex(kind);
    if (index < kFindingKinds) InterlockedIncrement(&m_state.kindCounts[index]);
    // A kind without an index of its own is not counted, and it shares the file quota of index 0.
    int& written = m_filesWritten[index < kFindingKinds ? index : 0];
    if (written >= kFilesPerKind) return;
    // Only an input not written before uses up quota.
    if (WriteFinding(m_options.workFolder, kind, input, description)) {
      ++written;
      InterlockedIncrement(&m_state.newFindings);
    }
  }

  // Counting the open handles is slow, so it is done after a batch of
  // inputs; when the count went up, the batch is applied again one input at
  // a time to find the ones that leave handles open.
  void CheckHandles(ScriptHarness& harness) {
    const size_t open = CountOpenHandles();
    if (m_handleBaseline != 0 && open > m_handleBaseline) {
      for (const std::wstring& input : m_recent) {
        const size_t leaked = CountLeakedHandles(harness, input);
        if (leaked > 0) {
          Record("handles", input,
                 "kind: handles\napplying it leaves " + std::to_string(leaked) +
                     " handle(s) open, each time\n");
        }
      }
    }
    m_recent.clear();
    m_handleBaseline = CountOpenHandles();
  }

  void CheckRedirection(ScriptHarness& harness, const std::wstring& lastInput) {
    for (const Finding& finding : harness.CheckRedirection()) {
      Record("outside", lastInput,
             "after the input in this file and the ones before it:\n" + finding.detail + "\n");
    }
  }

  // The options and the shared state are held by reference and must outlive the worker.
  const WorkerOptions& m_options;
  SharedState& m_state;
  WorkerSlot& m_slot;
  ScriptMutator m_mutator;
  uint32_t m_generatorSeed;
  std::vector<std::wstring> m_corpus;
  // Starts empty in each process; running the corpus first fills it, so mutations are measured
  // against what the corpus already reaches.
  std::unordered_set<uint64_t> m_features;
  int m_filesWritten[kFindingKinds] = {};
  std::vector<std::wstring> m_recent;  // applied since the last handle count
  size_t m_handleBaseline = 0;
};

}  // namespace

size_t CountLeakedHandles(ScriptHarness& harness, const std::wstring& input) {
  // A handle a platform function opens once for good is no leak: only one
  // left open by every run counts.
  size_t leaked = 0;
  // Counts of 100, 103, 103 return 0, while 100, 103, 106 return 3, the growth of the second run.
  for (int run = 0; run < 2; ++run) {
    const size_t before = CountOpenHandles();
    harness.Run(input);
    const size_t after = CountOpenHandles();
    if (after <= before) return 0;
    leaked = after - before;
  }
  return leaked;
}

std::vector<std::wstring> LoadScripts(const std::vector<std::wstring>& folders) {
  std::vector<std::wstring> scripts;
  std::unordered_set<uint64_t> seen;
  for (const std::wstring& folder : folders) {
    for (const std::wstring& path : ListFiles(folder, L".rgs")) {
      std::wstring text;
      // Unreadable files are passed over. Duplicates are found by the hash of the full text,
      // before it is cut to the limit.
      if (ReadScriptFile(path, text) && seen.insert(HashText(text)).second) {
        scripts.push_back(text.size() > kMaxInputUnits ? text.substr(0, kMaxInputUnits) : text);
      }
    }
  }
  return scripts;
}

bool WriteFinding(const std::wstring& workFolder, const char* kind, const std::wstring& input,
                  const std::string& description) {
  const std::wstring folder = workFolder + L"\\" + kCrashFolder;
  CreateFolders(folder);
  const std::wstring wideKind(kind, kind + std::strlen(kind));
  const std::wstring base = folder + L"\\" + wideKind + L"-" + HashName(input);
  // The shortest input of a kind is the first one to look at.
  const std::wstring smallest = folder + L"\\" + wideKind + L"-smallest.rgs";
  std::wstring current;
  // A missing or unreadable file counts as no smallest input yet, and an equal length keeps the
  // old one. This comes before the test for a known input, so that test cannot hold back an
  // update.
  if (!ReadScriptFile(smallest, current) || input.size() < current.size()) {
    WriteScriptFile(smallest, input);
    WriteTextFile(folder + L"\\" + wideKind + L"-smallest.txt", description);
  }
  if (FileExists(base + L".rgs")) return false;
  WriteScriptFile(base + L".rgs", input);
  WriteTextFile(base + L".txt", description);
  return true;
}

int RunWorker(const WorkerOptions& options) {
  // Declared before the worker, so the mapping outlasts it.
  CSharedView view(options.mapping);
  if (!view.get() || options.slot < 0 || options.slot >= kMaxWorkers) {
    std::fprintf(stderr, "ScriptFuzz worker: no shared state\n");
    return 2;
  }
  // The slot is set before the filter is installed, so that a fault from then on has somewhere to
  // be recorded.
  g_slot = &view.get()->slots[options.slot];
  SetUnhandledExceptionFilter(&RecordFault);
  // Without this, a system error dialog could hold up an unattended worker.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  // Must come before the harness is built: a block allocated earlier by other means would be
  // unknown to the guarded heap when freed. Setting NOGUARD to any value leaves the hooks alone.
  if (!std::getenv("NOGUARD")) InstallGuardedHeap();
  if (!options.isFresh) CreateFolders(options.workFolder + L"\\" + kGrownCorpusFolder);
  int result = 0;
  {
    CWorker worker(options, *view.get());
    result = worker.Run();
  }
  // Cleared before the view is unmapped, so a late fault does not write through a dead pointer.
  g_slot = nullptr;
  return result;
}
