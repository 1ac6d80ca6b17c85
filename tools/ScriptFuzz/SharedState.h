#pragma once
// The memory the fuzzer's supervisor shares with its worker processes: run
// counters, and per worker the input being applied, so that the supervisor
// can keep an input that crashed or hung its worker.
#include <windows.h>

#include <cstddef>
#include <string>

constexpr size_t kMaxInputUnits = 1 << 17;
constexpr int kMaxWorkers = 16;

// Kinds of findings, counted by the supervisor's summary.
enum FindingKind {
  kCrash,
  kHang,
  kResult,
  kLeak,
  kReregister,
  kUnregister,
  kLeftover,
  kReadThrough,
  kHandles,
  kOutside,
  kCanary,
  kUndo,
  kLevel,
  kModel,
  kVerdict,
  kFindingKinds
};
constexpr const char* kFindingKindNames[kFindingKinds] = {
    "crash",   "hang",    "result", "leak", "reregister", "unregister", "leftover", "read-through",
    "handles", "outside", "canary", "undo", "level",      "model",      "verdict"};

// One broken invariant. kind names the rule (one of kFindingKindNames),
// detail says how it broke.
struct Finding {
  std::string kind;
  std::string detail;
};

// Where an input's time goes, summed over the run's inputs.
enum FuzzPhase {
  kPhaseRead,        // reading the script's tokens for the checks
  kPhaseClear,       // emptying the scratch keys and planting canaries
  kPhaseRegister,    // the engine registering (twice when it succeeds)
  kPhaseDump,        // reading scratch trees back
  kPhaseUndo,        // the failed-registration checks
  kPhaseUnregister,  // the engine unregistering
  kPhaseCheck,       // canaries, the read-through, features
  kPhaseModel,       // the model: reading, loading its trees, comparing
  kFuzzPhases
};
constexpr const char* kFuzzPhaseNames[kFuzzPhases] = {
    "read", "clear", "register", "dump", "undo checks", "unregister", "checks", "model"};

// What the model checked, counted over the run's inputs.
enum ModelCount {
  kModelVerdicts,         // registration results compared with the grammar's verdict
  kModelRegistrations,    // trees compared after registering
  kModelUnregistrations,  // trees compared after unregistering
  kModelCounts
};

struct WorkerSlot {
  volatile LONG64 sequence;  // bumped before each input is applied
  volatile LONG running;     // 1 while an input is being applied
  volatile LONG corpusSize;
  volatile DWORD exceptionCode;
  volatile ULONG64 exceptionAddress;
  volatile LONG inputUnits;
  wchar_t input[kMaxInputUnits + 1];
};

struct SharedState {
  volatile LONG stop;       // set by the supervisor: finish the current input and exit
  LONG64 inputLimit;        // 0: none
  volatile LONG64 claimed;  // inputs taken by workers
  volatile LONG64 applied;  // inputs run through every check
  volatile LONG64 skipped;  // inputs that named a root that cannot be redirected
  volatile LONG kindCounts[kFindingKinds];  // every finding, repeated ones too
  volatile LONG newFindings;                // findings written as new files
  volatile LONG64 phaseMicroseconds[kFuzzPhases];
  volatile LONG64 modelCounts[kModelCounts];  // by ModelCount
  WorkerSlot slots[kMaxWorkers];
};

// Folder names below the work folder.
constexpr wchar_t kCrashFolder[] = L"crashes";
constexpr wchar_t kGrownCorpusFolder[] = L"corpus";

// Index of a finding kind's name; kFindingKinds when unknown.
inline int FindingKindIndex(const char* name) {
  for (int i = 0; i < kFindingKinds; ++i) {
    if (lstrcmpA(name, kFindingKindNames[i]) == 0) return i;
  }
  return kFindingKinds;
}
