/*
 * Runs a program as a child process for tests and talks to it in lines over two pipes, one to its
 * standard input and one from its standard output. Start makes the pipes and hands their near ends
 * to the object, which owns them and the process id from then on. Reading keeps a buffer between
 * calls, so text that arrives together is given out line by line. Finish closes the input and
 * waits for the exit, while destruction ends a child that is still running. A process id of 0 and
 * a descriptor of -1 mean that the part is already gone.
 */
#include "uplinker/testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace velotrix::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as an endless wait.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(
    const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment) {
  using R = Result<std::unique_ptr<ChildProcess>>;
  if (argv.empty()) return R::Error("no program");
  int toChild[2];
  int fromChild[2];
  // Close-on-exec keeps the child from inheriting the raw pipe ends. The copies made by dup2 below
  // lose the flag and stay open. A write end left open in the child would keep its own input from
  // ever ending.
  if (::pipe2(toChild, O_CLOEXEC) != 0) return R::Error(std::strerror(errno));
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return R::Error(std::strerror(errno));
  }
  // A child that closes its input must not end the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Inherited entries that the caller sets anew are left out, so that no name appears twice in
    // the child's environment.
    if (environment.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
  }
  for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers lead into the strings of env, which must not grow or change from here until the
  // spawn.
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  pid_t pid = 0;
  // The program is not searched for in PATH, so the first argument has to be a path. The error is
  // the return value, not errno.
  const int error = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (error != 0) {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    return R::Error(argv[0] + ": " + std::strerror(error));
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, toChild[1], fromChild[0]));
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) Kill();
  if (input_ >= 0) ::close(input_);
  if (output_ >= 0) ::close(output_);
}

// Returns a line without its newline, or nothing on timeout or end of output. Text after the last
// newline stays in the buffer and is not given out.
std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    const size_t newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    if (output_ < 0) return std::nullopt;
    pollfd fd{output_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(output_, chunk, sizeof(chunk));
    if (n <= 0) {
      ::close(output_);
      output_ = -1;
      // Goes round once more with the output closed; with no complete line in the buffer, the
      // check above then returns nothing.
      continue;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

// One deadline covers all lines together, so a child that keeps printing other lines cannot extend
// the wait. Lines passed over are lost unless seen collects them.
std::optional<std::string> ChildProcess::WaitForLine(const std::string& prefix,
                                                     std::chrono::milliseconds timeout,
                                                     std::vector<std::string>* seen) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    std::optional<std::string> line = ReadLine(std::chrono::milliseconds(RemainingMs(deadline)));
    if (!line) return std::nullopt;
    if (seen != nullptr) seen->push_back(*line);
    if (line->compare(0, prefix.size(), prefix) == 0) return line;
  }
}

bool ChildProcess::Write(const std::string& text) {
  if (input_ < 0) return false;
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(input_, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A pipe may take only part of the text, so the loop goes on from the first byte not yet
    // written.
    written += static_cast<size_t>(n);
  }
  return true;
}

// Returns the exit code, or 128 plus the signal number as shells do, for example 137 after
// SIGKILL. A child that outlasts the timeout is ended and gives -1.
int ChildProcess::Finish(std::chrono::milliseconds timeout) {
  if (input_ >= 0) {
    ::close(input_);
    input_ = -1;
  }
  const Clock::time_point deadline = Clock::now() + timeout;
  while (pid_ > 0) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = 0;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (Clock::now() >= deadline) break;
    ::usleep(10000);
  }
  Kill();
  return -1;
}

void ChildProcess::KillNow() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Marks the child as collected, so the destructor sends no signal to an id that the system may
  // have given to another process.
  pid_ = 0;
}

void ChildProcess::Kill() {
  ::kill(pid_, SIGTERM);
  // 300 rounds of 10 ms give the child about three seconds to end by itself before it is killed.
  for (int i = 0; i < 300; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      return;
    }
    ::usleep(10000);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

}  // namespace velotrix::testing
