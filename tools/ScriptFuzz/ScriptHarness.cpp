#include "ScriptHarness.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>

#include "GuardedHeap.h"
#include "InputFeatures.h"
#include "SharedState.h"
#include "base/TestSeams.h"
#include "registrar/ApplyScript.h"
#include "registrar/ReplacementMap.h"
#include "registrar/ScriptBuffer.h"
#include "registrar/ScriptParser.h"
#include "tools/common/RegistryPicture.h"
#include "tools/scriptmodel/KeyBlockWalk.h"
#include "tools/scriptmodel/ScriptRoundTrip.h"

namespace {

double SecondsNow() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

std::string DescribeResult(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

std::wstring ScriptHarness::ScratchPath(const std::wstring& scratchName) {
  // Static, so that the supervisor can name and delete the key of a worker that died without
  // having a harness itself.
  return std::wstring(kTestsScratchParent.path) + L"\\" + scratchName;
}

ScriptHarness::ScriptHarness(const std::wstring& scratchName) : m_scratch(scratchName) {
  if (!m_scratch.SetupError().empty()) return;
  // The model plays this registry: its longest key name, its deepest key.
  SetModelRegistryLimits(MeasureRegistryLimits(m_scratch.FirstKey()));
  // The replacements of the registration driver, with an apostrophe in the path.
  m_replacements = {{L"APPID", L"{C3D4E5F6-0000-4000-8000-00000000A11D}"},
                    {L"Module", L"C:\\Brevon''s Folder\\BrevonUI.dll"},
                    {L"Module_Raw", L"C:\\Brevon's Folder\\BrevonUI.dll"}};
  for (const ModelReplacement& replacement : m_replacements) {
    m_registrar.AppendReplacement(replacement.name.c_str(), replacement.value.c_str());
  }
}

// Replaces names of a root that is not among the redirected ones by names of one that is, so that
// such scripts can be run and not just skipped. Case does not matter, and parts of longer words
// are replaced too: "hkpd { a }" becomes "HKDD { a }".
std::wstring ScriptHarness::NeutraliseRoots(const std::wstring& script) {
  struct Rename {
    const wchar_t* from;
    const wchar_t* to;
  };
  static const Rename renames[] = {{L"HKEY_PERFORMANCE_DATA", L"HKEY_DYN_DATA"},
                                   {L"HKPD", L"HKDD"}};
  std::wstring text = script;
  for (const Rename& rename : renames) {
    const size_t fromLength = std::wcslen(rename.from);
    for (size_t at = 0; at + fromLength <= text.size();) {
      if (CompareStringOrdinal(text.c_str() + at, static_cast<int>(fromLength), rename.from,
                               static_cast<int>(fromLength), TRUE) == CSTR_EQUAL) {
        text.replace(at, fromLength, rename.to);
        // Goes on behind the new name, so that replaced text is not looked at again.
        at += std::wcslen(rename.to);
      } else {
        ++at;
      }
    }
  }
  return text;
}

void ScriptHarness::CheckApplyResult(const char* step, HRESULT result, size_t liveBefore,
                                     InputOutcome& outcome) {
  const size_t live = CountLiveGuardedBlocks();
  if (live != liveBefore) {
    outcome.findings.push_back(
        {"leak", std::string(step) + " left " + std::to_string(live - liveBefore) +
                     " blocks allocated (result " + DescribeResult(result) + ")"});
  }
  if (!IsExpectedScriptResult(result)) {
    outcome.findings.push_back({"result", std::string(step) + " gave " + DescribeResult(result)});
  }
}

uint32_t ScriptHarness::NextRandom() {
  m_random = m_random * 1664525u + 1013904223u;
  // The low bits of such a generator repeat after few steps; the lowest just alternates between 0
  // and 1. Dropping eight of them makes the "% 2" and "% size" of the callers usable and leaves 24
  // bits.
  return m_random >> 8;
}

// Returns the script with the fault put behind one of its opening braces, chosen at random, or an
// empty string when there is no fitting place. Callers take the empty string as nothing to check.
std::wstring ScriptHarness::InsertFault(const std::wstring& script, const std::wstring& fault) {
  // References may expand to apostrophes or blanks, which would read the
  // text otherwise than the tokens here.
  if (script.find(L'%') != std::wstring::npos) return std::wstring();
  // A token that is exactly an opening brace opens a block, and an entry
  // follows it; behind an equals sign it is a type letter instead. The fault
  // ends in a key name, so the token behind it must not be one that a key
  // name takes for its own (a block's brace, a default value's equals sign).
  std::vector<size_t> places;
  CScriptParser parser(script.c_str(), nullptr);
  static TokenBuffer token;
  bool isAfterEquals = false;
  size_t candidate = std::wstring::npos;
  // A place is accepted only when the token behind it is known, so each brace is remembered for
  // one step. In "HKCU { A { = s 'x' } }" the first brace is followed by A and becomes a place;
  // the second is followed by an equals sign and does not.
  while (SUCCEEDED(parser.ReadToken(token))) {
    const bool isBrace = token[0] == L'{' && token[1] == L'\0';
    if (candidate != std::wstring::npos && !isBrace && token[0] != L'=') {
      places.push_back(candidate);
    }
    // The cursor stands just behind the token. Without references in the script, this offset is
    // also the one in the original text, so it can be used to cut it.
    candidate = isBrace && !isAfterEquals ? static_cast<size_t>(parser.Cursor() - script.c_str())
                                          : std::wstring::npos;
    isAfterEquals = token[0] == L'=';
  }
  if (places.empty()) return std::wstring();
  const size_t at = places[NextRandom() % places.size()];
  // The blanks keep the fault from growing together with the text on either side.
  return script.substr(0, at) + L" " + fault + L" " + script.substr(at);
}

namespace {
// The lines of a dump (DumpScratch) as a set.
std::vector<std::string> DumpLines(const std::string& dump) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < dump.size()) {
    size_t end = dump.find('\n', start);
    if (end == std::string::npos) end = dump.size();
    lines.push_back(dump.substr(start, end - start));
    start = end + 1;
  }
  // Sorted for the binary search in DescribeNewLines; a line that occurs twice stays twice.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The lines of after that before does not have, one "new or changed" line each.
std::string DescribeNewLines(const std::string& before, const std::string& after) {
  const std::vector<std::string> beforeLines = DumpLines(before);
  std::string changed;
  for (const std::string& line : DumpLines(after)) {
    if (!std::binary_search(beforeLines.begin(), beforeLines.end(), line)) {
      changed += "  new or changed: " + line + "\n";
    }
  }
  return changed;
}

// A key name the registry refuses: longer than any it holds.
const std::wstring& RefusedKeyName() {
  // Key names hold at most 255 characters, so 300 are refused. The apostrophes make the whole a
  // quoted name.
  static const std::wstring name = L"'" + std::wstring(300, L'r') + L"'";
  return name;
}
}  // namespace

void ScriptHarness::CheckFailedRegistration(const std::wstring& script,
                                            const ScriptReading& reading, InputOutcome& outcome) {
  // Where the root block ends, as the engine reads it: a failure behind it
  // leaves the block registered.
  CScriptBuffer expanded;
  if (FAILED(ExpandScriptInto(m_registrar.Replacements(), script.c_str(), expanded))) return;
  CScriptParser parser(expanded.Text(), nullptr);
  static TokenBuffer token;
  if (SUCCEEDED(parser.ReadToken(token)) && RootKeyFromName(token) &&
      SUCCEEDED(parser.ReadToken(token)) && token[0] == L'{' &&
      SUCCEEDED(WalkKeyBlock(parser, token, nullptr, false, true))) {
    parser.SkipBlanks();
    if (!parser.IsAtEnd()) return;
  }
  const std::string after = m_scratch.Dump();
  const std::string before = m_scratch.Clean();
  if (after == before) return;
  // What ForceRemove and Delete removed stays removed (a canary named like a
  // keyword among it); nothing else may go, change or come.
  const std::string changed = DescribeNewLines(before, after);
  if (changed.empty() && reading.hasRemovingKeyword) return;
  outcome.findings.push_back(
      {"undo", "registering failed with " + DescribeResult(outcome.registerResult) +
                   " and changed the tree from\n" + before + "to\n" + after + changed});
}

void ScriptHarness::CheckUndoOfRegisteredTree(const std::wstring& script,
                                              const ScriptReading& reading, const std::string& tree,
                                              InputOutcome& outcome) {
  // Root blocks that complete before the failing one stay, and may well
  // change what a later one had written: only a script of one block is
  // checked.
  if (reading.rootNameTokens != 1) return;
  const std::wstring failing = InsertFault(script, RefusedKeyName());
  if (failing.empty()) return;
  const size_t live = CountLiveGuardedBlocks();
  const HRESULT result = ApplyScript(m_registrar, failing.c_str(), TRUE);
  CheckApplyResult("register with a refused key", result, live, outcome);
  if (SUCCEEDED(result)) return;  // the fault went where no key is made
  const std::string after = m_scratch.Dump();
  if (after == tree) return;
  // What ForceRemove and Delete removed stays removed; nothing else may go,
  // change or come.
  const std::string changed = DescribeNewLines(tree, after);
  if (changed.empty() && reading.hasRemovingKeyword) return;
  outcome.findings.push_back(
      {"undo", "after the registration, registering with a refused key inserted failed with " +
                   DescribeResult(result) + " and changed the tree from\n" + tree + "to\n" + after +
                   changed + "script:\n" + Narrow(failing)});
}

// For a key A\\B\\C of the registration, the key A\\C, which the script names,
// but not at that level.
std::vector<ScriptHarness::Decoy> ScriptHarness::FindDecoys(const ScriptReading& reading) {
  constexpr size_t kMaxDecoys = 6;
  std::vector<Decoy> decoys;
  for (HKEY scratch : m_scratch.MarkedKeys()) {
    if (decoys.size() >= kMaxDecoys) continue;
    // The registry compares names without regard to case.
    std::vector<std::wstring> keys = m_scratch.ListKeys(scratch);
    for (std::wstring& key : keys) CharLowerBuffW(&key[0], static_cast<DWORD>(key.size()));
    std::sort(keys.begin(), keys.end());
    for (const std::wstring& key : keys) {
      const size_t leaf = key.rfind(L'\\');
      if (leaf == std::wstring::npos || leaf == 0) continue;
      const size_t parent = key.rfind(L'\\', leaf - 1);
      const std::wstring decoy =
          (parent == std::wstring::npos ? std::wstring() : key.substr(0, parent + 1)) +
          key.substr(leaf + 1);
      if (std::binary_search(keys.begin(), keys.end(), decoy)) continue;
      // Delete names a key at its level without making it.
      const std::wstring leafName = key.substr(leaf + 1);
      bool isDeleteName = false;
      for (const std::wstring& name : reading.deleteNames) {
        isDeleteName = isDeleteName || CompareStringOrdinal(name.c_str(), -1, leafName.c_str(), -1,
                                                            TRUE) == CSTR_EQUAL;
      }
      if (isDeleteName) continue;
      decoys.push_back({scratch, decoy});
      if (decoys.size() >= kMaxDecoys) break;
    }
  }
  return decoys;
}

void ScriptHarness::CheckLevelsBelowAMissingKey(const std::wstring& script,
                                                const std::vector<Decoy>& decoys,
                                                InputOutcome& outcome) {
  // Made now that the script's keys are gone, so that its blocks are read
  // below missing keys.
  if (decoys.empty()) return;
  const std::wstring faults[] = {L"'x\\y'", L"val x s y"};
  const std::wstring failing = InsertFault(script, faults[NextRandom() % 2]);
  if (failing.empty()) return;
  for (const Decoy& decoy : decoys) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(decoy.root, decoy.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) == ERROR_SUCCESS) {
      RegCloseKey(key);
    }
  }
  const size_t live = CountLiveGuardedBlocks();
  const HRESULT result = ApplyScript(m_registrar, failing.c_str(), FALSE);
  CheckApplyResult("unregister with a fault inserted", result, live, outcome);
  std::string gone;
  for (const Decoy& decoy : decoys) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(decoy.root, decoy.path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
      RegCloseKey(key);
    } else {
      gone += "  " + Narrow(decoy.path) + "\n";
    }
  }
  if (!gone.empty()) {
    outcome.findings.push_back({"level", "unregistering with a fault inserted (" +
                                             DescribeResult(result) +
                                             ") deleted keys the script names only at another "
                                             "level:\n" +
                                             gone + "script:\n" + Narrow(failing)});
  }
}

namespace {
// Adds the time since the last mark to a phase of the outcome.
class CPhaseClock {
 public:
  explicit CPhaseClock(InputOutcome& outcome) : m_outcome(outcome), m_mark(SecondsNow()) {}
  void Charge(FuzzPhase phase) {
    const double now = SecondsNow();
    m_outcome.phaseSeconds[phase] += now - m_mark;
    m_mark = now;
  }

 private:
  InputOutcome& m_outcome;
  double m_mark;
};
}  // namespace

InputOutcome ScriptHarness::Run(const std::wstring& script) {
  InputOutcome outcome;
  const double start = SecondsNow();
  CPhaseClock clock(outcome);
  const std::wstring text = NeutraliseRoots(script);
  const ScriptReading reading = ReadScript(m_registrar, text, m_scratch.Redirected());
  clock.Charge(kPhaseRead);
  if (!reading.isApplicable) {
    outcome.isSkipped = true;
    return outcome;
  }
  m_scratch.Clear(outcome.findings);
  m_scratch.MarkNamedRoots(reading.namedRoots);
  clock.Charge(kPhaseClear);
  const ScriptModel model(text, m_replacements);
  std::vector<ModelScratchRoot> modelScratches;
  const bool isModelled = m_scratch.FindModelScratchRoots(model.NamedRoots(), modelScratches);
  std::vector<ModelRoot> modelRoots;
  if (isModelled) modelRoots = LoadModelRoots(modelScratches);
  clock.Charge(kPhaseModel);

  size_t live = CountLiveGuardedBlocks();
  outcome.registerResult = ApplyScript(m_registrar, text.c_str(), TRUE);
  CheckApplyResult("register", outcome.registerResult, live, outcome);
  clock.Charge(kPhaseRegister);
  if (isModelled) {
    CheckWithModel(model, true, outcome.registerResult, modelRoots, modelScratches, outcome);
  }
  clock.Charge(kPhaseModel);
  const bool registered = outcome.registerResult == S_OK;
  std::string tree;
  std::vector<Decoy> decoys;
  if (registered) {
    tree = m_scratch.Dump();
    clock.Charge(kPhaseDump);
    outcome.registeredTree = tree;
    AddTreeFeatures(tree, outcome.features);
    // Registering what is registered already changes nothing.
    live = CountLiveGuardedBlocks();
    const HRESULT again = ApplyScript(m_registrar, text.c_str(), TRUE);
    CheckApplyResult("register again", again, live, outcome);
    clock.Charge(kPhaseRegister);
    if (again != S_OK) {
      outcome.findings.push_back({"reregister", "registering again gave " + DescribeResult(again)});
    } else {
      const std::string secondTree = m_scratch.Dump();
      if (secondTree != tree) {
        outcome.findings.push_back({"reregister", "registering again changed the tree from\n" +
                                                      tree + "to\n" + secondTree});
      }
    }
    clock.Charge(kPhaseDump);
    // The two checks of a fault inserted into a registered script take
    // turns, so that each costs half an input's time.
    if (++m_insertions % 2 == 0) {
      CheckUndoOfRegisteredTree(text, reading, tree, outcome);
    } else {
      decoys = FindDecoys(reading);
    }
  } else if (reading.rootNameTokens == 1) {
    // One root block that failed: it wrote nothing, or all it wrote is undone.
    CheckFailedRegistration(text, reading, outcome);
  }
  clock.Charge(kPhaseUndo);
  // The unregistration starts from the registry as the checks above left it.
  if (isModelled) modelRoots = LoadModelRoots(modelScratches);
  clock.Charge(kPhaseModel);

  live = CountLiveGuardedBlocks();
  outcome.unregisterResult = ApplyScript(m_registrar, text.c_str(), FALSE);
  CheckApplyResult("unregister", outcome.unregisterResult, live, outcome);
  clock.Charge(kPhaseUnregister);
  if (isModelled) {
    CheckWithModel(model, false, outcome.unregisterResult, modelRoots, modelScratches, outcome);
  }
  clock.Charge(kPhaseModel);
  if (!decoys.empty()) CheckLevelsBelowAMissingKey(text, decoys, outcome);
  clock.Charge(kPhaseUndo);

  m_scratch.CheckCanaries(text, reading,
                          "register " + DescribeResult(outcome.registerResult) + ", unregister " +
                              DescribeResult(outcome.unregisterResult),
                          outcome.findings);
  CheckReadThrough(text, outcome);
  AddTokenFeatures(m_registrar, text, outcome.features);
  clock.Charge(kPhaseCheck);
  outcome.features.push_back(HashFeature("results", static_cast<uint32_t>(outcome.registerResult),
                                         static_cast<uint32_t>(outcome.unregisterResult)));
  outcome.seconds = SecondsNow() - start;
  return outcome;
}

// A block read through (below a key that could not be opened) is read as an
// unregister walk reads it where none of its keys exists: where that walk
// gets through, reading through ends at the same place.
void ScriptHarness::CheckReadThrough(const std::wstring& script, InputOutcome& outcome) {
  CScriptBuffer expanded;
  if (!m_scratch.EmptyKey() ||
      FAILED(ExpandScriptInto(m_registrar.Replacements(), script.c_str(), expanded))) {
    return;
  }
  const wchar_t* brace = std::wcschr(expanded.Text(), L'{');
  if (!brace) return;
  static TokenBuffer walkToken;
  static TokenBuffer readToken;
  CScriptParser walker(brace + 1, nullptr);
  CScriptParser reader(brace + 1, nullptr);
  const size_t live = CountLiveGuardedBlocks();
  const HRESULT walked = WalkKeyBlock(walker, walkToken, m_scratch.EmptyKey(), false, false);
  const HRESULT read = WalkKeyBlock(reader, readToken, nullptr, false, true);
  if (CountLiveGuardedBlocks() != live) {
    outcome.findings.push_back({"leak", "reading a block through left blocks allocated"});
  }
  if (SUCCEEDED(walked) && (FAILED(read) || walker.Cursor() != reader.Cursor())) {
    outcome.findings.push_back(
        {"read-through", "the walk below missing keys ended at unit " +
                             std::to_string(walker.Cursor() - expanded.Text()) +
                             ", reading through gave " + DescribeResult(read) + " at unit " +
                             std::to_string(reader.Cursor() - expanded.Text())});
  }
}

void ScriptHarness::CheckWithModel(const ScriptModel& model, bool isRegistering, HRESULT result,
                                   std::vector<ModelRoot>& roots,
                                   const std::vector<ModelScratchRoot>& scratches,
                                   InputOutcome& outcome) {
  if (isRegistering) outcome.modelChecks[kModelVerdicts] = true;
  ModelStepCheck check = CheckStepWithModel(model, isRegistering, result, roots, scratches);
  if (check.isTreeCompared) {
    outcome.modelChecks[isRegistering ? kModelRegistrations : kModelUnregistrations] = true;
  }
  for (ModelFinding& finding : check.findings) {
    outcome.findings.push_back({std::move(finding.kind), std::move(finding.detail)});
  }
}
