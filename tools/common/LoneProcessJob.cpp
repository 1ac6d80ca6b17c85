/*
 * Drains a job object's completion port on a thread of its own, tries to end whatever process the
 * job reports besides the allowed one, and keeps a line of text about it. Start ties the port to
 * the job and then starts the thread; Stop posts a message to the same port and joins the thread.
 * Only the thread adds to the list and Stop takes it after the join, so no lock is needed.
 */
#include <cstdio>
#include "tools/common/LoneProcessJob.h"

namespace {

// Job reports and the stop request share one port; the completion key tells them apart.
constexpr ULONG_PTR kJobKey = 1;
constexpr ULONG_PTR kStopKey = 2;

std::wstring ImageName(HANDLE process) {
  wchar_t path[MAX_PATH + 1] = {};
  DWORD units = MAX_PATH;
  if (!QueryFullProcessImageNameW(process, 0, path, &units)) return L"a program";
  const std::wstring full(path, units);
  // Without a separator npos + 1 wraps to 0 and the whole text is kept.
  return full.substr(full.find_last_of(L"\\/") + 1);
}

}  // namespace

bool CLoneProcessJob::Start(HANDLE job, DWORD processId) {
  m_port.reset(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
  if (!m_port) return false;
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {reinterpret_cast<void*>(kJobKey),
                                                     m_port.get()};
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  if (!SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association,
                               sizeof(association)) ||
      !QueryInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits),
                                 nullptr)) {
    m_port.reset();
    return false;
  }
  // The flag is added to the limits just read, so those the job already has stay in force.
  limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_ACTIVE_PROCESS;
  limits.BasicLimitInformation.ActiveProcessLimit = 1;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
  // Set before the thread starts, because Watch reads it without a lock.
  m_processId = processId;
  try {
    m_watcher = std::thread([this] { Watch(); });
  } catch (...) {
    m_port.reset();
    return false;
  }
  return true;
}

// Not every system holds a job to its process limit (Wine does not): a
// process the job reports is ended at once, before its own start is done.
void CLoneProcessJob::Watch() {
  for (;;) {
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED data = nullptr;
    if (!GetQueuedCompletionStatus(m_port.get(), &message, &key, &data, INFINITE) ||
        key == kStopKey)
      return;
    // For a new process the job puts its id where the OVERLAPPED pointer would be, so this is a
    // number and must not be dereferenced.
    const DWORD processId = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(data));
    if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_LIMIT) {
      m_ended.push_back(L"a program (refused: the job allows one process)");
    } else if (message == JOB_OBJECT_MSG_NEW_PROCESS && processId != m_processId) {
      // The process may be gone already; its line then reads "a program (process 312)".
      const CUniqueKernelHandle process(
          OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
      if (process) TerminateProcess(process.get(), ERROR_ACCESS_DENIED);
      m_ended.push_back((process ? ImageName(process.get()) : std::wstring(L"a program")) +
                        L" (process " + std::to_wstring(processId) + L")");
    }
  }
}

std::vector<std::wstring> CLoneProcessJob::Stop() {
  if (m_watcher.joinable()) {
    // Messages already queued are read first: the stop comes after them.
    PostQueuedCompletionStatus(m_port.get(), 0, kStopKey, nullptr);
    m_watcher.join();
  }
  // The port is closed only after the join, since the thread waits on it until then.
  m_port.reset();
  return std::move(m_ended);
}
