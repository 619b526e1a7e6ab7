#include "platform/shell.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/mutex.h"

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
  pid_t pid = 0;
  int error = posix_spawnp(&pid, argv[0].c_str(), nullptr, nullptr, pointers.data(), environ);
  if (error != 0) {
    return Status::Error("cannot start \"" + argv[0] + "\": " + std::strerror(error));
  }
  return pid;
}

Result<int> WaitForChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return Status::Error(std::string("cannot wait for a child: ") + std::strerror(errno));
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

Result<int> SpawnAndWait(const std::vector<std::string>& argv) {
  Result<pid_t> pid = Spawn(argv);
  if (!pid.ok()) return pid.status();
  return WaitForChild(*pid);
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
