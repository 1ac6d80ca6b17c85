#pragma once
// Runs this very program again as a child process, for work that calls into a
// DLL that may fault or never return: the child's end, its exit code and its
// output are the parent's to look at, within a time limit.
#include <windows.h>

#include <string>
#include <vector>

#include "base/UniqueHandle.h"

struct ChildOutcome {
  DWORD processId = 0;
  DWORD exitCode = 0;
  bool isTimedOut = false;                  // ended by the parent when its time was up
  bool isStopped = false;                   // ended by the parent when ChildStopEvent was set
  std::string out;                          // what it wrote to standard output
  std::string err;                          // and to standard error
  std::vector<std::wstring> endedPrograms;  // what it started, ended (with ChildPrograms::Ended)
};

// Whether the programs a child starts may run.
enum class ChildPrograms { Allowed, Ended };

// Set (it stays set) to end whatever child this process waits for, at once:
// a console handler's way to stop the work (Ctrl+C, the console closing).
HANDLE ChildStopEvent() noexcept;

// This program's own path.
std::wstring OwnProgramPath();

// An argument as the C run time's command line parser gives it back.
std::wstring QuoteArgument(const std::wstring& argument);

// A file in the temporary folder, deleted when the object goes. Its name,
// brevon-PID-N.tmp, names the process that made it, so that what a process
// that was killed left can be told and removed (RemoveStaleTemporaryFiles).
class CTemporaryFile {
 public:
  CTemporaryFile();
  ~CTemporaryFile();
  CTemporaryFile(const CTemporaryFile&) = delete;
  CTemporaryFile& operator=(const CTemporaryFile&) = delete;

  // Empty when no file could be made.
  const std::wstring& path() const noexcept { return m_path; }

  // The file's bytes; empty when it cannot be read.
  std::string Read() const;

  // A handle the child inherits to write to the file from its start.
  HANDLE OpenInheritable() const;

 private:
  std::wstring m_path;
};

// Whether a process of this id runs now (one that may not be opened counts as
// running): it may be the maker of what bears its id, or another that has the
// id since; either way what bears the id stays.
bool IsProcessRunning(DWORD processId);

// Deletes the temporary files (brevon-PID-N.tmp) of processes that no longer
// run: what a killed tool left. Returns how many went.
size_t RemoveStaleTemporaryFiles();

// A job that ends every process in it when its last handle is closed; null
// when the system makes none.
CUniqueKernelHandle CreateKillOnCloseJob() noexcept;

// Runs the command line, waits for it at most timeoutMs (then ends it) and
// collects what it wrote. Its standard output and error go to files rather
// than pipes, so that a child that fills a pipe nobody reads cannot hang. The
// HRESULT of starting it.
// With ChildPrograms::Ended, every program the child starts is ended (or
// refused) and named in outcome.endedPrograms; a child that cannot be held
// so is not run (ERROR_NOT_SUPPORTED).
HRESULT RunCommandLineAsChild(std::wstring commandLine, DWORD timeoutMs, ChildOutcome& outcome,
                              ChildPrograms programs = ChildPrograms::Allowed);

// The same for the program with the arguments, each quoted as the C run time
// reads it back.
HRESULT RunProgramAsChild(const std::wstring& program, const std::vector<std::wstring>& arguments,
                          DWORD timeoutMs, ChildOutcome& outcome,
                          ChildPrograms programs = ChildPrograms::Allowed);

// The same for this very program.
HRESULT RunOwnProgram(const std::vector<std::wstring>& arguments, DWORD timeoutMs,
                      ChildOutcome& outcome, ChildPrograms programs = ChildPrograms::Allowed);

// A child's output, UTF-8 as the tools write it, as text.
std::wstring WidenUtf8(const std::string& bytes);

// The lines of a child's output (UTF-8), without their line ends (LF or CR LF).
std::vector<std::wstring> ChildOutputLines(const std::string& bytes);

// A child names each of the DLL's functions before it calls it, on a line of
// its standard error of its own, so that the parent can tell where a child
// that faulted or never returned was.
void AnnounceChildCall(const char* function) noexcept;

// A child's standard error read back: the function it called last (empty: it
// called none) and its other lines, each ending in '\n'.
struct ChildErrorOutput {
  std::wstring lastCall;
  std::wstring messages;
};

ChildErrorOutput ReadChildError(const std::string& err);

// The exception code as words, for a child that ended with one.
std::wstring ExceptionText(DWORD code);

// Whether an exit code is an exception's (NTSTATUS severity error), as a
// process that dies of one ends.
bool IsExceptionExit(DWORD code);

// For the child: an exception that nothing handles ends the process at once
// with the exception's code; no crash dialog or debugger (Wine's would print
// its dump to standard output).
void EndOnUnhandledException();
