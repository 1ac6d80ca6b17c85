#pragma once
// One line per measurement, beside its baseline from the same run:
//   BENCH <name> | <value> <unit> | baseline <baseline name> <value> <unit> | ratio <r> | target <t> | PASS/MISS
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

// The best of rounds runs of MeasureNanosecondsPerCall: other work on the
// machine only ever adds time, so the fastest round is the closest to the cost.
template <class Body>
double MeasureBestNanosecondsPerCall(int rounds, long iterations, Body&& body) {
  double best = MeasureNanosecondsPerCall(iterations, body);
  for (int round = 1; round < rounds; ++round) best = std::min(best, MeasureNanosecondsPerCall(iterations, body));
  return best;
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

// BrevonUI.dll of this build: one folder above the benchmark programs.
inline std::wstring BuiltDllPath() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  folder = folder.substr(0, folder.find_last_of(L'\\'));
  return folder.substr(0, folder.find_last_of(L'\\') + 1) + L"BrevonUI.dll";
}
