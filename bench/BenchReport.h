#pragma once
// One line per measurement, beside its baseline from the same run:
//   BENCH <name> | <value> <unit> | baseline <baseline name> <value> <unit> | ratio <r> | target
//   <t> | PASS/MISS
// A target of 0 means "reported, no target". Lower is better for every value.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

inline double SecondsNow() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Runs body() iterations times and returns nanoseconds per iteration.
template <class Body>
double MeasureNanosecondsPerCall(long iterations, Body&& body) {
  const double start = SecondsNow();
  for (long i = 0; i < iterations; ++i) body();
  return (SecondsNow() - start) * 1e9 / static_cast<double>(iterations);
}

// Calls per round so that one round of body takes at least minimumSeconds:
// a round shorter than the timer's and the scheduler's noise measures noise.
template <class Body>
long CallsForRoundOf(double minimumSeconds, Body&& body) {
  long calls = 1000;
  for (;;) {
    const double start = SecondsNow();
    for (long i = 0; i < calls; ++i) body();
    const double seconds = SecondsNow() - start;
    if (seconds >= minimumSeconds || calls > (1L << 28)) return calls;
    // Aim a little past the minimum, so that a slightly faster round still makes it.
    const double factor = seconds > 0 ? 1.25 * minimumSeconds / seconds : 10;
    calls = static_cast<long>(static_cast<double>(calls) * (factor < 2     ? 2
                                                            : factor > 100 ? 100
                                                                           : factor));
  }
}

// Measures a body and its baseline in many short rounds, side by side and
// each round in the other order, and keeps the pair of rounds whose ratio is
// the median one. The two rounds of a pair run next to each other, so that
// the machine's other work (on the core's other thread too) weighs on both
// alike; the median pair is then neither side's lucky moment against the
// other's unlucky one, as the fastest round of each can be under load.
struct PairedTimes {
  double value;     // ns per call of the body
  double baseline;  // ns per call of the baseline
};
constexpr int kPairedRounds = 101;
constexpr double kMinimumRoundSeconds = 0.001;
template <class Body, class Baseline>
PairedTimes MeasureInterleaved(Body&& body, Baseline&& baseline, int rounds = kPairedRounds) {
  const long bodyCalls = CallsForRoundOf(kMinimumRoundSeconds, body);
  const long baselineCalls = CallsForRoundOf(kMinimumRoundSeconds, baseline);
  std::vector<PairedTimes> pairs;
  for (int round = 0; round < rounds; ++round) {
    PairedTimes pair;
    if (round % 2 == 0) {
      pair.value = MeasureNanosecondsPerCall(bodyCalls, body);
      pair.baseline = MeasureNanosecondsPerCall(baselineCalls, baseline);
    } else {
      pair.baseline = MeasureNanosecondsPerCall(baselineCalls, baseline);
      pair.value = MeasureNanosecondsPerCall(bodyCalls, body);
    }
    pairs.push_back(pair);
  }
  std::sort(pairs.begin(), pairs.end(), [](const PairedTimes& a, const PairedTimes& b) {
    return a.value * b.baseline < b.value * a.baseline;
  });
  return pairs[pairs.size() / 2];
}

// The middle one of a set of measurements.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Prints one row; ratio = value / baseline; PASS when ratio <= target.
inline void ReportBenchmark(const char* name, double value, const char* baselineName,
                            double baseline, const char* unit, double target) {
  const double ratio = baseline > 0 ? value / baseline : 0;
  const char* verdict = target <= 0 ? "-" : (ratio <= target ? "PASS" : "MISS");
  char targetText[32] = "none";
  if (target > 0) std::snprintf(targetText, sizeof(targetText), "<=%.2f", target);
  std::printf("BENCH %s | %.1f %s | baseline %s %.1f %s | ratio %.2f | target %s | %s\n", name,
              value, unit, baselineName, baseline, unit, ratio, targetText, verdict);
  std::fflush(stdout);
}

// Runs this program again, in a fresh process, with the arguments, and
// returns what it printed on its standard output (empty when it could not start).
inline std::string RunThisProgramWith(const std::wstring& arguments) {
  wchar_t program[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return {};
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  std::wstring commandLine = L"\"" + std::wstring(program, length) + L"\" " + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  CloseHandle(writeEnd);
  std::string output;
  if (started) {
    char buffer[256];
    DWORD read = 0;
    while (ReadFile(readEnd, buffer, sizeof(buffer), &read, nullptr) && read > 0)
      output.append(buffer, read);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(readEnd);
  return output;
}

// The folder of this program, with its closing backslash.
inline std::wstring ThisProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

// BrevonUI.dll of this build: one folder above the benchmark programs.
inline std::wstring BuiltDllPath() {
  std::wstring folder = ThisProgramFolder();
  folder.pop_back();
  return folder.substr(0, folder.find_last_of(L'\\') + 1) + L"BrevonUI.dll";
}
