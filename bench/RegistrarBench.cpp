// The registry script engine beside the registry calls it makes and beside
// the plainest writer of the same keys, and the growth of expansion plus
// tokenizing with the script's size. The engine is the code as the DLL
// compiles it (bench/CMakeLists.txt). All keys go to a scratch key that
// stands in for HKEY_CLASSES_ROOT and is removed at the end.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchReport.h"
#include "registrar/ApplyScript.h"
#include "registrar/RegObject.h"
#include "registrar/ScriptParser.h"
#include "tools/common/ScratchKey.h"

namespace {

constexpr int kKeyCount = 10000;
constexpr int kRounds = 9;
// The benchmarks' scratch keys, below HKEY_CURRENT_USER.
constexpr ScratchParent kBenchScratchParent = {L"Software\\BrevonBench",
                                               L"BrevonBenchScratchParent"};

// Index 42 gives Key00042: eight characters, which with the terminator fit the buffer of 16.
// MakeClassScript relies on that width, because the name fills the eight-digit first group of its
// class ids.
std::wstring KeyName(int index) {
  wchar_t name[16];
  std::swprintf(name, 16, L"Key%05d", index);
  return name;
}

// All three writers take their values from here, so that they store the same data under the same
// names.
std::wstring KeyValue(int index) { return L"Value " + std::to_wstring(index); }

// One block of keys, one default value each.
std::wstring MakeKeyScript(int keys) {
  std::wstring script = L"HKCR\r\n{\r\n\tBrevonBench\r\n\t{\r\n";
  for (int i = 0; i < keys; ++i) {
    script += L"\t\t'" + KeyName(i) + L"' = s '" + KeyValue(i) + L"'\r\n";
  }
  return script + L"\t}\r\n}\r\n";
}

// A script with references to expand in every entry.
std::wstring MakeClassScript(int classes) {
  // This script is only expanded and tokenized, never applied. Each class adds the same text apart
  // from its index, so length and references grow in proportion to the number of classes.
  std::wstring script = L"HKCR\r\n{\r\n\tNoRemove CLSID\r\n\t{\r\n";
  for (int i = 0; i < classes; ++i) {
    script += L"\t\tForceRemove '{" + KeyName(i) +
              L"-0000-4000-8000-000000000000}' = s 'Brevon Class 100%%'\r\n\t\t{\r\n"
              L"\t\t\tInprocServer32 = s '%MODULE%'\r\n\t\t\t{\r\n"
              L"\t\t\t\tval ThreadingModel = s 'Apartment'\r\n\t\t\t}\r\n"
              L"\t\t\tval AppID = s '%APPID%'\r\n\t\t}\r\n";
  }
  return script + L"\t}\r\n}\r\n";
}

// The registry calls that registering MakeKeyScript makes, without a script.
void RegisterDirectly() {
  const REGSAM readWrite = KEY_READ | KEY_WRITE;
  HKEY top = nullptr;
  // The order is open for writing, open for reading, then create. Each run starts without the key,
  // so both opens fail and the create makes it; those failed opens are part of the cost being
  // compared.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"BrevonBench", 0, readWrite, &top) != ERROR_SUCCESS &&
      RegOpenKeyExW(HKEY_CLASSES_ROOT, L"BrevonBench", 0, KEY_READ, &top) != ERROR_SUCCESS) {
    RegCreateKeyExW(HKEY_CLASSES_ROOT, L"BrevonBench", 0, nullptr, 0, readWrite, nullptr, &top,
                    nullptr);
  }
  HKEY current = nullptr;
  for (int i = 0; i < kKeyCount; ++i) {
    const std::wstring name = KeyName(i);
    const std::wstring value = KeyValue(i);
    HKEY key = nullptr;
    if (RegOpenKeyExW(top, name.c_str(), 0, readWrite, &key) != ERROR_SUCCESS &&
        RegOpenKeyExW(top, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
      RegCreateKeyExW(top, name.c_str(), 0, nullptr, 0, readWrite, nullptr, &key, nullptr);
    }
    // The previous key is closed only once the next is open, so a child handle stays open from one
    // pass to the next. The first pass has none to close, and the last one is closed after the
    // loop.
    if (current) RegCloseKey(current);
    current = key;
    // The size is in bytes and includes the terminator: "Value 42" has 8 characters, so (8 + 1) *
    // 2 = 18 bytes.
    RegSetValueExW(current, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  if (current) RegCloseKey(current);
  RegCloseKey(top);
}

bool HasSubkeys(HKEY key) {
  DWORD subkeys = 0;
  // A failed query also answers false, and the callers then go on to try the delete.
  return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
         subkeys > 0;
}

// The registry calls that unregistering MakeKeyScript makes, without a script.
void UnregisterDirectly() {
  HKEY top = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"BrevonBench", 0, KEY_READ, &top) != ERROR_SUCCESS) return;
  for (int i = 0; i < kKeyCount; ++i) {
    const std::wstring name = KeyName(i);
    HKEY key = nullptr;
    if (RegOpenKeyExW(top, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    const bool hasSubkeys = HasSubkeys(key);
    // The handle goes before the delete, because a deleted key lingers until its last handle is
    // closed.
    RegCloseKey(key);
    if (!hasSubkeys) RegDeleteKeyExW(top, name.c_str(), 0, 0);
  }
  // The parent can go only after its children. If one of them is left, the parent stays and
  // IsBenchKeyGone fails the run.
  const bool hasSubkeys = HasSubkeys(top);
  RegCloseKey(top);
  if (!hasSubkeys) RegDeleteKeyExW(HKEY_CLASSES_ROOT, L"BrevonBench", 0, 0);
}

// The simplest writer of the same keys and values: one create and one set per key.
void WritePlainly() {
  HKEY top = nullptr;
  RegCreateKeyExW(HKEY_CLASSES_ROOT, L"BrevonBench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &top,
                  nullptr);
  for (int i = 0; i < kKeyCount; ++i) {
    const std::wstring value = KeyValue(i);
    HKEY key = nullptr;
    RegCreateKeyExW(top, KeyName(i).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  RegCloseKey(top);
}

// The simplest removal of them: one delete per key. (RegDeleteTreeW, which
// costs about half a millisecond per key under Wine, would hide the engine.)
void RemovePlainly() {
  HKEY top = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"BrevonBench", 0, KEY_READ, &top) != ERROR_SUCCESS) return;
  for (int i = 0; i < kKeyCount; ++i) RegDeleteKeyExW(top, KeyName(i).c_str(), 0, 0);
  RegCloseKey(top);
  RegDeleteKeyExW(HKEY_CLASSES_ROOT, L"BrevonBench", 0, 0);
}

double Milliseconds(double start) { return (SecondsNow() - start) * 1e3; }

// The samples must not be empty, since the result of min_element is dereferenced. The fastest
// sample is the one least disturbed by other work on the machine.
double Minimum(const std::vector<double>& samples) {
  return *std::min_element(samples.begin(), samples.end());
}

// Each writer ends its run with this check, outside the timed part, so that the next one starts
// without the key.
bool IsBenchKeyGone() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"BrevonBench", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return true;
  }
  RegCloseKey(key);
  return false;
}

int MeasureApplyAndRemove() {
  CRegObject registrar;
  const std::wstring script = MakeKeyScript(kKeyCount);
  std::vector<double> engineRegister, engineUnregister, directRegister, directUnregister,
      plainRegister, plainUnregister;
  // The three writers in turns, each round starting with the next one, so
  // that none always follows the same other one into the registry.
  auto runEngine = [&] {
    double start = SecondsNow();
    if (FAILED(ApplyScript(registrar, script.c_str(), TRUE))) return false;
    engineRegister.push_back(Milliseconds(start));
    start = SecondsNow();
    if (FAILED(ApplyScript(registrar, script.c_str(), FALSE))) return false;
    engineUnregister.push_back(Milliseconds(start));
    return IsBenchKeyGone();
  };
  auto runDirect = [&] {
    double start = SecondsNow();
    RegisterDirectly();
    directRegister.push_back(Milliseconds(start));
    start = SecondsNow();
    UnregisterDirectly();
    directUnregister.push_back(Milliseconds(start));
    return IsBenchKeyGone();
  };
  auto runPlain = [&] {
    double start = SecondsNow();
    WritePlainly();
    plainRegister.push_back(Milliseconds(start));
    start = SecondsNow();
    RemovePlainly();
    plainUnregister.push_back(Milliseconds(start));
    return IsBenchKeyGone();
  };
  for (int round = 0; round < kRounds; ++round) {
    for (int turn = 0; turn < 3; ++turn) {
      const int which = (round + turn) % 3;
      if (!(which == 0 ? runEngine() : which == 1 ? runDirect() : runPlain())) return 1;
    }
  }
  std::vector<double> engineBoth, directBoth, plainBoth;
  for (int round = 0; round < kRounds; ++round) {
    engineBoth.push_back(engineRegister[round] + engineUnregister[round]);
    directBoth.push_back(directRegister[round] + directUnregister[round]);
    plainBoth.push_back(plainRegister[round] + plainUnregister[round]);
  }
  // The engine beside the registry calls it makes: what the engine adds to
  // its own calls (about 1 by construction).
  ReportBenchmark("registrar_apply_remove_10k_keys", Minimum(engineBoth), "same_calls_direct",
                  Minimum(directBoth), "ms", 1.15);
  // What the user pays beside the plainest writer and remover of the same
  // keys: the engine's calls that its rules need (it opens a key before it
  // creates one, and looks for subkeys before it deletes one) cost about
  // twice the plain ones' time; more than that is the engine's own waste.
  ReportBenchmark("registrar_apply_remove_10k_keys_vs_plain", Minimum(engineBoth),
                  "plain_create_set_delete", Minimum(plainBoth), "ms", 2.5);
  ReportBenchmark("registrar_register_10k_keys", Minimum(engineRegister), "same_calls_direct",
                  Minimum(directRegister), "ms", 0);
  ReportBenchmark("registrar_unregister_10k_keys", Minimum(engineUnregister), "same_calls_direct",
                  Minimum(directUnregister), "ms", 0);
  ReportBenchmark("registrar_register_10k_keys_vs_plain", Minimum(engineRegister),
                  "plain_create_set", Minimum(plainRegister), "ms", 0);
  ReportBenchmark("registrar_unregister_10k_keys_vs_plain", Minimum(engineUnregister),
                  "plain_delete", Minimum(plainUnregister), "ms", 0);
  return 0;
}

// Expands each script and reads every token of it once; microseconds for
// all of them, or -1 on failure.
double TimeExpandAndTokenize(CRegObject& registrar, const std::vector<std::wstring>& scripts) {
  static TokenBuffer token;
  const double start = SecondsNow();
  for (const std::wstring& script : scripts) {
    LPOLESTR expanded = nullptr;
    if (FAILED(ExpandScript(registrar.Replacements(), script.c_str(), &expanded))) return -1;
    CScriptParser parser(expanded, &registrar);
    while (SUCCEEDED(parser.ReadToken(token))) {
    }
    CoTaskMemFree(expanded);
  }
  return (SecondsNow() - start) * 1e6;
}

// The growth of expansion plus tokenizing with the script's size: the script
// at 10x and 100x its size beside as many copies of the 1x script, each copy
// in memory of its own, so that both sides read and write the same number of
// bytes, with the same room in the caches. Each round times the two sides of
// each size once, in turns and each round in the other order, so that a burst
// of other work lands on both alike; the fastest pass of each over the rounds.
int MeasureExpansionGrowth() {
  CRegObject registrar;
  registrar.AppendReplacement(L"MODULE", L"C:\\Program Files\\Brevon''s\\BrevonUI.dll");
  registrar.AppendReplacement(L"APPID", L"{C3D4E5F6-0000-4000-8000-00000000A11D}");
  constexpr int kBaseClasses = 200;
  constexpr int kGrowthRounds = 15;
  const std::wstring base = MakeClassScript(kBaseClasses);
  struct Growth {
    const char* name;
    const char* baselineName;
    std::vector<std::wstring> grown;   // one script, factor times the base
    std::vector<std::wstring> copies;  // factor copies of the base
    double fastest[2];
  } growths[] = {
      {"registrar_expand_tokenize_10x",
       "10_copies_of_1x",
       {MakeClassScript(kBaseClasses * 10)},
       std::vector<std::wstring>(10, base),
       {1e300, 1e300}},
      {"registrar_expand_tokenize_100x",
       "100_copies_of_1x",
       {MakeClassScript(kBaseClasses * 100)},
       std::vector<std::wstring>(100, base),
       {1e300, 1e300}},
  };
  for (int round = 0; round < kGrowthRounds; ++round) {
    for (Growth& growth : growths) {
      for (int turn = 0; turn < 2; ++turn) {
        const int side = (round + turn) % 2;
        const double microseconds =
            TimeExpandAndTokenize(registrar, side == 0 ? growth.grown : growth.copies);
        if (microseconds < 0) return 1;
        growth.fastest[side] = std::min(growth.fastest[side], microseconds);
      }
    }
  }
  for (const Growth& growth : growths) {
    ReportBenchmark(growth.name, growth.fastest[0], growth.baselineName, growth.fastest[1], "us",
                    1.3);
  }
  return 0;
}

}  // namespace

int main() {
  // This must come before the measurements, which name HKEY_CLASSES_ROOT directly and would
  // otherwise write to the real one. It stays in scope until main returns.
  CScratchRoot scratch(HKEY_CLASSES_ROOT, kBenchScratchParent);
  if (scratch.Create() != ERROR_SUCCESS) {
    std::fprintf(stderr, "RegistrarBench: no scratch key\n");
    return 1;
  }
  if (MeasureApplyAndRemove() != 0) {
    std::fprintf(stderr, "RegistrarBench: a script did not apply\n");
    return 1;
  }
  if (MeasureExpansionGrowth() != 0) {
    std::fprintf(stderr, "RegistrarBench: expansion failed\n");
    return 1;
  }
  return 0;
}
