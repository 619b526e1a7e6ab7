/*
 * Runs a child process for a test, exchanges lines with it over optional pipes, and collects how
 * it ended. Start sets up pipes, streams, environment and folder, spawns, and hands them to the
 * new object. A positive pid_ means the child is not reaped yet; Reaped clears it and stores
 * endStatus_, which State and EndSignal read from then on. Before that, the queries only peek at
 * the child, so Finish, KillNow or the destructor can still collect its end.
 */
#include "platform/testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/mutex.h"

extern char** environ;

namespace velotrix::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Held while this process's core limit is raised for a spawn, so that two spawns do not put back
// each other's limit.
platform::Mutex coreLimitLock;

// A child that does not end at SIGTERM within this gets SIGKILL.
constexpr std::chrono::milliseconds kTermGrace{3000};

// Clamped at zero because poll takes a negative timeout as no limit at all.
std::chrono::milliseconds Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? std::chrono::milliseconds(0) : left;
}

void CloseAll(std::initializer_list<int> fds) {
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
}

// Both ends close on exec, so that no other child inherits them; the child gets its end by dup2.
bool MakePipe(int (&ends)[2]) {
  if (::pipe2(ends, O_CLOEXEC) == 0) return true;
  ends[0] = ends[1] = -1;
  return false;
}

// The test's environment without the variables `unset` names, with `extra` added or replacing
// variables of the same name.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& extra,
                                         const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (extra.count(name) == 0 && std::find(unset.begin(), unset.end(), name) == unset.end()) {
      env.push_back(entry);
    }
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

// "11 (SIGSEGV)".
std::string SignalText(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  return std::to_string(signal) +
         (abbreviation != nullptr ? std::string(" (SIG") + abbreviation + ")" : std::string());
}

// A fresh folder "<program>.XXXXXX" below `coreFolder` (made when missing); its native path.
Result<std::string> MakeRunFolder(const std::string& coreFolder, const std::string& program) {
  std::error_code error;
  std::filesystem::create_directories(coreFolder, error);
  if (error) return Result<std::string>::Error(coreFolder + ": " + error.message());
  std::string folder =
      coreFolder + "/" + std::filesystem::path(program).filename().string() + ".XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    return Result<std::string>::Error(folder + ": " + std::strerror(errno));
  }
  return folder;
}

// The argv or envp array for posix_spawn, ended by the null pointer it needs. It points into
// `texts`, which must outlive it and stay unchanged.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const std::vector<std::string>& argv,
                                                          const ChildOptions& options) {
  using R = Result<std::unique_ptr<ChildProcess>>;
  if (argv.empty()) return R::Error("no program");
  if (!options.coreFolder.empty() && !options.workingFolder.empty()) {
    return R::Error("a core folder and a working folder exclude each other");
  }
  std::string runFolder;
  if (!options.coreFolder.empty()) {
    Result<std::string> made = MakeRunFolder(options.coreFolder, argv[0]);
    if (!made.ok()) return R::Error("core folder: " + made.message());
    runFolder = std::move(*made);
  }
  int toChild[2] = {-1, -1};
  int fromChild[2] = {-1, -1};
  if ((options.pipeInput && !MakePipe(toChild)) || (options.pipeOutput && !MakePipe(fromChild))) {
    const std::string reason = std::strerror(errno);
    CloseAll({toChild[0], toChild[1]});
    return R::Error("pipe: " + reason);
  }
  // A child that closes its input must not end the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);

  // The actions run in the child in the order they are added. The output file is therefore opened
  // before the change of folder, and a relative name of it counts from the test's own working
  // folder.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.pipeInput) posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  if (options.pipeOutput) posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  if (!options.outputFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // With piped output the file gets stderr alone. Otherwise both streams share one open file and
    // its offset, so neither overwrites the other.
    if (!options.pipeOutput) {
      posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    }
  }
  const std::string& workingFolder = runFolder.empty() ? options.workingFolder : runFolder;
  if (!workingFolder.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  }
  // Only the standard streams: a child holding another child's pipe would keep it open.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::vector<std::string> env = EnvironmentWith(options.environment, options.unset);
  std::vector<std::string> args = argv;
  std::vector<char*> envp = Pointers(env);
  std::vector<char*> argp = Pointers(args);
  pid_t pid = 0;
  int error = 0;
  if (runFolder.empty()) {
    error = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  } else {
    // posix_spawn has no limit of its own to give: the child inherits this process's, raised for
    // the spawn, so that a crash in its first instructions keeps its core too.
    platform::MutexLock guard(&coreLimitLock);
    rlimit limit{};
    const bool raised = ::getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur != limit.rlim_max;
    rlimit wide = limit;
    wide.rlim_cur = limit.rlim_max;
    if (raised) (void)::setrlimit(RLIMIT_CORE, &wide);
    error = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    if (raised) (void)::setrlimit(RLIMIT_CORE, &limit);
  }
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies now. Were fromChild[1] left open here, ReadLine would never see
  // the end of the output, since this process would still hold a writing end.
  CloseAll({toChild[0], fromChild[1]});
  if (error != 0) {
    CloseAll({toChild[1], fromChild[0]});
    if (!runFolder.empty()) ::rmdir(runFolder.c_str());
    return R::Error(argv[0] + ": " + std::strerror(error));
  }
  return std::unique_ptr<ChildProcess>(
      new ChildProcess(pid, toChild[1], fromChild[0], options.outputFile, std::move(runFolder)));
}

// A child not reaped yet gets SIGTERM, then SIGKILL, so the destructor can block for the grace
// period.
ChildProcess::~ChildProcess() {
  if (pid_ > 0) Kill();
  CloseAll({input_, output_});
}

// Returns the next line without its newline, or nothing on timeout or at the end of the output.
// What follows the newline stays in buffer_: from "ab\ncd" the call returns "ab" and keeps "cd".
// If the output then ends, "cd" is never returned, because no newline completes it.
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
    const int ready = ::poll(&fd, 1, static_cast<int>(Remaining(deadline).count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(output_, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(output_);
      output_ = -1;
      continue;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

// Lines that do not match are consumed; each line read, the match included, is added to `seen`
// when it is given. The timeout covers the whole search, not each line. An empty prefix matches
// the next line.
std::optional<std::string> ChildProcess::WaitForLine(const std::string& prefix,
                                                     std::chrono::milliseconds timeout,
                                                     std::vector<std::string>* seen) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    std::optional<std::string> line = ReadLine(Remaining(deadline));
    if (!line) return std::nullopt;
    if (seen != nullptr) seen->push_back(*line);
    if (line->compare(0, prefix.size(), prefix) == 0) return line;
  }
}

// A pipe may take only part of the text, so this loops until all is written, and can block while
// the pipe is full. A child that closed its input shows as false, since SIGPIPE is ignored and
// write fails with EPIPE.
bool ChildProcess::Write(const std::string& text) {
  if (input_ < 0) return false;
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(input_, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

// Closes the input first, so that a child reading to the end of its input can finish. Returns the
// exit status, or 128 plus the signal as a shell does: SIGSEGV, 11, gives 139. A child still
// running after the timeout is killed and gives -1, as does one reaped earlier.
int ChildProcess::Finish(std::chrono::milliseconds timeout) {
  if (input_ >= 0) {
    ::close(input_);
    input_ = -1;
  }
  if (pid_ <= 0) return -1;
  int status = -1;  // stays so when another waiter reaped the child: neither exited nor signalled
  if (Reap(timeout, &status)) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  }
  Kill();
  return -1;
}

void ChildProcess::KillNow() {
  int status = -1;
  // A child that already ended keeps the end it had.
  if (pid_ <= 0 || Reap(std::chrono::milliseconds(0), &status)) return;
  // Tells EndSignal that the test ended the child, so it does not report this signal.
  killed_ = true;
  ::kill(pid_, SIGKILL);
  (void)Reap(kWaitLimit, &status);
}

// For SIGSTOP it returns true only once the child has stopped or ended, since kill itself does not
// wait for the stop to take effect.
bool ChildProcess::Signal(int signal) {
  if (pid_ <= 0 || ::kill(pid_, signal) != 0) return false;
  if (signal != SIGSTOP) return true;
  // Waits without reaping: an end stays for Finish or KillNow to collect.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

std::string ChildProcess::State() const {
  int code = 0;
  int value = 0;
  if (pid_ > 0) {
    siginfo_t info{};
    const int peek = WEXITED | WSTOPPED | WNOHANG | WNOWAIT;
    // With WNOHANG waitid also returns 0 when nothing has happened yet; si_pid, zeroed beforehand,
    // then stays 0.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, peek) != 0 || info.si_pid == 0) {
      return "running";
    }
    code = info.si_code;
    value = info.si_status;
  } else if (endStatus_ == -1) {
    return "reaped";
  } else if (WIFEXITED(endStatus_)) {
    code = CLD_EXITED;
    value = WEXITSTATUS(endStatus_);
  } else {
    code = WCOREDUMP(endStatus_) ? CLD_DUMPED : CLD_KILLED;
    value = WTERMSIG(endStatus_);
  }
  switch (code) {
    case CLD_EXITED:
      return "exited with status " + std::to_string(value);
    case CLD_KILLED:
      return "ended by signal " + SignalText(value);
    case CLD_DUMPED: {
      std::error_code error;
      const bool kept =
          !runFolder_.empty() && !std::filesystem::is_empty(runFolder_, error) && !error;
      return "ended by signal " + SignalText(value) + ", core dumped" +
             (kept ? " (kept in " + runFolder_ + ")" : std::string());
    }
    default:
      return "stopped";
  }
}

// Leaves the child unreaped, so Finish can still read its end. A failing waitid counts as ended
// too, so the wait does not run on for a child that another waiter reaped.
bool ChildProcess::AwaitEnd(std::chrono::milliseconds timeout) const {
  return WaitUntil(
      [&] {
        if (pid_ <= 0) return true;
        siginfo_t info{};
        const int peek = WEXITED | WNOHANG | WNOWAIT;
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, peek) != 0 || info.si_pid != 0;
      },
      timeout);
}

// The signal that ended the child, or 0 while it runs, after a normal exit, when the status is
// unknown, or when Kill or KillNow had to end it.
int ChildProcess::EndSignal() const {
  if (killed_) return 0;
  if (pid_ <= 0) return endStatus_ != -1 && WIFSIGNALED(endStatus_) ? WTERMSIG(endStatus_) : 0;
  siginfo_t info{};
  const int peek = WEXITED | WNOHANG | WNOWAIT;
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, peek) != 0 || info.si_pid == 0) return 0;
  return info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED ? info.si_status : 0;
}

std::string ChildProcess::LastErrorLines(size_t count) const {
  constexpr std::streamoff kTail = 64 * 1024;
  std::ifstream file(outputFile_, std::ios::binary | std::ios::ate);
  if (outputFile_.empty() || !file) return {};
  const std::streamoff size = file.tellg();
  file.seekg(std::max<std::streamoff>(0, size - kTail));
  std::string tail((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!tail.empty() && tail.back() != '\n') tail += '\n';
  // Back from the end, a line at a time: `start` is where the last lines taken begin.
  size_t start = tail.size();
  for (size_t lines = 0; lines < count && start > 0; ++lines) {
    // Searches from start - 2 to step over the newline that ends the line before `start`. For
    // "a\nb\n", start is 4, the search from 2 finds the newline at 1, and start becomes 2, which
    // gives "b\n".
    const size_t before = start >= 2 ? tail.rfind('\n', start - 2) : std::string::npos;
    start = before == std::string::npos ? 0 : before + 1;
  }
  return tail.substr(start);
}

// Asks with WNOHANG until the child is collected or the time is up. WaitUntil tests before it
// looks at the clock, so a zero timeout still asks once.
bool ChildProcess::Reap(std::chrono::milliseconds timeout, int* status) {
  const bool ended = WaitUntil(
      [&] {
        const pid_t done = ::waitpid(pid_, status, WNOHANG);
        // ECHILD: no such child any more; there is nothing left to wait for.
        if (done < 0 && errno == ECHILD) *status = -1;
        return done == pid_ || (done < 0 && errno == ECHILD);
      },
      timeout);
  if (ended) Reaped(*status);
  return ended;
}

// pid_ must be cleared as soon as the child is reaped: the system may give the number to another
// process, and a later kill would hit that one.
void ChildProcess::Reaped(int status) {
  pid_ = 0;
  endStatus_ = status;
  // rmdir leaves a folder that holds a core (or anything else the child left there).
  if (!runFolder_.empty() && ::rmdir(runFolder_.c_str()) == 0) runFolder_.clear();
}

// The callers check that pid_ is positive. A child that already ended is only collected, and
// killed_ stays false, so EndSignal still reports the signal it died of.
void ChildProcess::Kill() {
  int status = -1;
  if (Reap(std::chrono::milliseconds(0), &status)) return;
  killed_ = true;
  ::kill(pid_, SIGTERM);
  if (Reap(kTermGrace, &status)) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  Reaped(status);
}

}  // namespace velotrix::testing
