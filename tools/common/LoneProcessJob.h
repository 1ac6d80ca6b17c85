#pragma once
// Keeps a child process alone in its job: every process it starts is ended
// as soon as the job reports it (the platform's process limit refuses it
// outright where the system enforces that limit), and named.
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "base/UniqueHandle.h"

class CLoneProcessJob {
 public:
  CLoneProcessJob() noexcept = default;
  ~CLoneProcessJob() { Stop(); }
  CLoneProcessJob(const CLoneProcessJob&) = delete;
  CLoneProcessJob& operator=(const CLoneProcessJob&) = delete;

  // Watches the job, whose one allowed process is processId (not yet
  // resumed). False when the job cannot be watched: nothing is watched then.
  bool Start(HANDLE job, DWORD processId);

  // Stops watching; the processes that were ended or refused, one line each
  // ("reg.exe (process 312)").
  std::vector<std::wstring> Stop();

 private:
  void Watch();

  CUniqueKernelHandle m_port;
  DWORD m_processId = 0;
  std::thread m_watcher;
  std::vector<std::wstring> m_ended;
};
