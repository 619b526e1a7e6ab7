#include "platform/shell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/mutex.h"
#include "posix_status.h"

extern char** environ;

namespace velotrix::platform {
namespace {

Mutex openProgramLock;
std::string* openProgram VELOTRIX_GUARDED_BY(openProgramLock) = nullptr;  // nullptr: "xdg-open"

Result<pid_t> Spawn(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return Status::Error("cannot start a program: no program");
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& argument : argv) {
    if (argument.find('\0') != std::string::npos) {
      return Status::Error("cannot start \"" + argv[0] + "\": an argument holds a zero byte");
    }
    pointers.push_back(const_cast<char*>(argument.c_str()));  // posix_spawn's signature
  }
  pointers.push_back(nullptr);
  // The child gets standard output and error and nothing else of ours: standard input reads
  // /dev/null (a messenger's terminal is not the child's), and every other descriptor is closed,
  // also one another thread opened without close-on-exec just now. A child that held the
  // messenger's server connection or listening sockets would keep them open after the messenger
  // quits.
  posix_spawn_file_actions_t actions;
  int error = posix_spawn_file_actions_init(&actions);
  if (error != 0) return detail::ErrnoStatus("cannot start", argv[0], error);
  error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t pid = 0;
  if (error == 0) {
    error = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return detail::ErrnoStatus("cannot start", argv[0], error);
  return pid;
}

// As Spawn, the child's umask having `umaskAdded` too, this process's left as it is (posix_spawn
// cannot set one): forked, the child calls only what is safe after a fork in a process with
// threads. An exec that fails is told through a pipe that the exec closes.
Result<pid_t> SpawnWithUmask(const std::vector<std::string>& argv, mode_t umaskAdded) {
  if (argv.empty() || argv[0].empty()) return Status::Error("cannot start a program: no program");
  Result<std::string> program = FindProgram(argv[0]);
  if (!program.ok()) return detail::ErrnoStatus("cannot start", argv[0], ENOENT);
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& argument : argv) {
    if (argument.find('\0') != std::string::npos) {
      return Status::Error("cannot start \"" + argv[0] + "\": an argument holds a zero byte");
    }
    pointers.push_back(const_cast<char*>(argument.c_str()));  // execve's signature
  }
  pointers.push_back(nullptr);
  int execError[2];
  if (::pipe2(execError, O_CLOEXEC) != 0)
    return detail::ErrnoStatus("cannot start", argv[0], errno);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const mode_t old = ::umask(0);
    ::umask(old | umaskAdded);
    const int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0 && in != STDIN_FILENO) {
      ::dup2(in, STDIN_FILENO);
      ::close(in);
    }
    // Every descriptor but the three and the pipe, which the exec closes.
    const int keep = execError[1];
    if (keep > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, keep - 1, 0);
    ::close_range(keep + 1, ~0U, 0);
    ::execve(program->c_str(), pointers.data(), environ);
    const int error = errno;
    (void)!::write(keep, &error, sizeof error);
    ::_exit(127);
  }
  const int forkError = errno;
  ::close(execError[1]);
  if (pid < 0) {
    ::close(execError[0]);
    return detail::ErrnoStatus("cannot start", argv[0], forkError);
  }
  int error = 0;
  ssize_t got;
  do {
    got = ::read(execError[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(execError[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return detail::ErrnoStatus("cannot start", argv[0], error);
  }
  return pid;
}

Result<int> WaitForChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return detail::ErrnoStatus("cannot wait for a child", errno);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return Status::Error("child ended in an unknown way");
}

}  // namespace

Result<pid_t> SpawnDetached(const std::vector<std::string>& argv) {
  Result<pid_t> pid = Spawn(argv);
  if (!pid.ok()) return pid;
  // Reaped in the background so that no zombie is left; nobody waits for the result.
  try {
    std::thread([child = *pid] { (void)WaitForChild(child); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until this process ends: harmless.
  }
  return pid;
}

std::optional<int> ProgramWatch::ExitStatus() const {
  MutexLock guard(&lock_);
  return exitStatus_;
}

void ProgramWatch::SetExitStatus(int status) {
  MutexLock guard(&lock_);
  exitStatus_ = status;
}

Result<std::shared_ptr<ProgramWatch>> SpawnWatched(const std::vector<std::string>& argv) {
  Result<pid_t> pid = Spawn(argv);
  if (!pid.ok()) return pid.status();
  auto watch = std::make_shared<ProgramWatch>(*pid);
  try {
    // The thread holds the watch: it outlives a caller that drops it.
    std::thread([watch] {
      watch->SetExitStatus(WaitForChild(watch->Pid()).value_or(-1));
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread nobody can tell when the program ends: it runs on, unwatched.
    return Status::Error("cannot watch \"" + argv[0] + "\": no thread");
  }
  return watch;
}

Result<int> SpawnAndWait(const std::vector<std::string>& argv, uint32_t umaskAdded) {
  Result<pid_t> pid = (umaskAdded & 0777) == 0
                          ? Spawn(argv)
                          : SpawnWithUmask(argv, static_cast<mode_t>(umaskAdded & 0777));
  if (!pid.ok()) return pid.status();
  return WaitForChild(*pid);
}

Result<std::string> FindProgram(const std::string& name) {
  auto isProgram = [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
  };
  if (name.empty() || name.find('\0') != std::string::npos) {
    return Status::Error("no program name");
  }
  if (name.find('/') != std::string::npos) {
    if (isProgram(name)) return name;
    return Status::Error("\"" + name + "\" is not a program");
  }
  const char* path = std::getenv("PATH");
  // posix_spawnp's own default when PATH is not set.
  std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
  while (true) {
    const size_t colon = folders.find(':');
    std::string folder(folders.substr(0, colon));
    // An empty entry is the current folder, as the shell reads it.
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (isProgram(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return Status::Error("\"" + name + "\" is not in PATH");
}

Status ShellOpen(const PathText& path) {
  Result<std::string> native = path.ToNative();
  if (!native.ok()) return native.status().WithContext("cannot open");
  std::string program = "xdg-open";
  {
    MutexLock guard(&openProgramLock);
    if (openProgram != nullptr) program = *openProgram;
  }
  // A relative path starting with "-" would read as an option of the opener.
  std::string argument = native->front() == '/' ? *native : "./" + *native;
  Result<pid_t> pid = SpawnDetached({program, argument});
  return pid.ok() ? Status::Ok() : pid.status();
}

void SetShellOpenProgramForTesting(std::string program) {
  MutexLock guard(&openProgramLock);
  if (openProgram == nullptr) openProgram = new std::string();
  *openProgram = std::move(program);
}

}  // namespace velotrix::platform
