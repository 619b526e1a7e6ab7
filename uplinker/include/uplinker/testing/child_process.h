// ChildProcess: a program started for a test with pipes on its standard input and output, for the
// tests that run velotrix-server and login drivers as processes on loopback. One test thread uses
// an object at a time. The destructor ends a child still running (SIGTERM, then SIGKILL).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"

namespace velotrix::testing {

class ChildProcess {
 public:
  // Starts argv[0] (a path) with the test's environment plus `environment` (replacing variables
  // of the same name).
  static Result<std::unique_ptr<ChildProcess>> Start(
      const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of standard output (without its newline); nullopt when none comes within
  // `timeout` of real time or the output has ended.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Reads lines until one starts with `prefix`, which is returned; every line read, that one
  // included, is appended to *seen when seen is not null. nullopt as ReadLine.
  std::optional<std::string> WaitForLine(const std::string& prefix,
                                         std::chrono::milliseconds timeout,
                                         std::vector<std::string>* seen = nullptr);
  // Writes `text` to the child's standard input; false when it has closed it.
  bool Write(const std::string& text);
  // Closes standard input and waits for the child to end within `timeout`; its exit status, or
  // -1 when it had to be killed.
  int Finish(std::chrono::milliseconds timeout);
  // Ends the child at once with SIGKILL, as a crash would, and reaps it.
  void KillNow();

 private:
  ChildProcess(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}
  void Kill();

  pid_t pid_;
  int input_;   // -1 once closed
  int output_;  // -1 once closed
  std::string buffer_;
};

}  // namespace velotrix::testing
