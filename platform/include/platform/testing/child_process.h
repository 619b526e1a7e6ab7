// ChildProcess: a program a test starts (the stand-in server, the host, a double, a proxy, an
// outside tool), with its argument vector, the test's environment plus some variables, and pipes
// on its standard input and output when asked. One thread uses an object at a time. The
// destructor ends a child still running: SIGTERM, then SIGKILL.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"
#include "platform/testing/wait_until.h"

namespace velotrix::testing {

// How a child is started. A stream not asked for here is the test's own.
struct ChildOptions {
  // Added to the test's environment, replacing variables of the same name.
  std::map<std::string, std::string> environment;
  // Left out of the test's environment (a name also in `environment` is set all the same).
  std::vector<std::string> unset;
  // Standard input from a pipe that Write feeds and Finish closes.
  bool pipeInput = false;
  // Standard output into a pipe that ReadLine reads.
  bool pipeOutput = false;
  // When named: standard error, and standard output unless piped, go to this file (a native
  // path, created or emptied).
  std::string outputFile;
  // When named: the child's working folder (a native path); else the test's.
  std::string workingFolder;
  // When named (a native path, made when missing; excludes workingFolder): the child may dump a
  // core, its soft core limit (RLIMIT_CORE) raised to its hard one (this process's, for the
  // moment of the spawn, which the child inherits), and it runs in a fresh folder
  // made below this one, "<program>.XXXXXX", where a core it dumps stays (the system's
  // core_pattern "core" writes it to the working folder). That folder is removed once the child
  // is reaped, unless something was left in it.
  std::string coreFolder;
};

class ChildProcess {
 public:
  // Starts argv[0] (a path; PATH is not searched). Errors: an empty argv, a pipe that cannot be
  // made, a program that cannot be started (its path and the reason).
  static Result<std::unique_ptr<ChildProcess>> Start(const std::vector<std::string>& argv,
                                                     const ChildOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of standard output (without its newline); nullopt when none comes within
  // `timeout` of real time, the output has ended, or it is not piped. A zero time-out takes only
  // what has already come.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = kWaitLimit);
  // Reads lines until one starts with `prefix`, which is returned; every line read, that one
  // included, is appended to *seen when seen is not null. nullopt as ReadLine, for the whole wait.
  std::optional<std::string> WaitForLine(const std::string& prefix,
                                         std::chrono::milliseconds timeout = kWaitLimit,
                                         std::vector<std::string>* seen = nullptr);
  // Whether the piped standard output has ended and every line of it was read: the child closed
  // it, mostly by ending.
  bool OutputEnded() const { return output_ < 0 && buffer_.empty(); }
  // Waits up to `timeout` of real time for the child to end, collecting nothing; true once it has
  // (or was reaped).
  bool AwaitEnd(std::chrono::milliseconds timeout) const;
  // Writes `text` to the child's standard input; false when it has closed it or it is not piped.
  bool Write(const std::string& text);
  // Closes standard input and waits for the child to end within `timeout`: its exit status, 128
  // + the signal number when a signal ended it, or -1 when it had to be killed. -1 once ended.
  int Finish(std::chrono::milliseconds timeout = kWaitLimit);
  // Ends the child at once with SIGKILL, as a crash would, and reaps it.
  void KillNow();
  // Sends `signal` (SIGSTOP, SIGCONT) to the child; false once it has been reaped. A SIGSTOP
  // returns once the child has stopped (or ended): nothing it reads after the call is read
  // before its SIGCONT.
  bool Signal(int signal);
  // How the child is, for a failure message: "running", "stopped", "exited with status 3",
  // "ended by signal 11 (SIGSEGV)" (with ", core dumped" and, when the core stayed in the core
  // folder's fresh folder, " (kept in FOLDER)"), or "reaped" when another waiter collected it.
  // Collects nothing; what it tells of an end holds once the child is reaped too.
  std::string State() const;
  // The signal that ended the child (SIGSEGV): 0 while it runs, after an exit, and after a kill of
  // this object's own (KillNow, the kill of Finish or of the destructor). Collects nothing.
  int EndSignal() const;
  // The last `count` lines of the output file, each ending in "\n"; empty without one. Only the
  // file's last 64 KiB are read.
  std::string LastErrorLines(size_t count) const;

 private:
  ChildProcess(pid_t pid, int input, int output, std::string outputFile, std::string runFolder)
      : pid_(pid),
        input_(input),
        output_(output),
        outputFile_(std::move(outputFile)),
        runFolder_(std::move(runFolder)) {}
  // True when the child has ended (reaped, its status in *status) within `timeout`.
  bool Reap(std::chrono::milliseconds timeout, int* status);
  // Records the end of a child reaped with `status` (-1: unknown) and removes an empty run folder.
  void Reaped(int status);
  void Kill();

  pid_t pid_;                     // 0 once reaped
  int input_;                     // -1 once closed or when not piped
  int output_;                    // -1 once ended or when not piped
  std::string buffer_;            // output read past the last line returned
  const std::string outputFile_;  // ChildOptions::outputFile
  std::string runFolder_;  // the fresh folder below ChildOptions::coreFolder; empty once removed
  int endStatus_ = -1;     // the wait status once reaped; -1 before, or when it is unknown
  bool killed_ = false;    // this object sent the signal that ends the child
};

}  // namespace velotrix::testing
