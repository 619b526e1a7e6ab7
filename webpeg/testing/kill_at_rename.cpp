// Test helper preloaded into a program (LD_PRELOAD): with VELOTRIX_KILL_AT_RENAME=N the program
// ends by SIGKILL, as a crash or a kill would end it, at its Nth rename (rename, renameat or
// renameat2), before that rename happens. The programs it starts are spared: both variables
// leave its environment as it loads.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

long killAt = 0;  // 0: never
std::atomic<long> renames{0};

__attribute__((constructor)) void ReadTheRenameToDieAt() {
  if (const char* value = std::getenv("VELOTRIX_KILL_AT_RENAME")) killAt = std::atol(value);
  ::unsetenv("VELOTRIX_KILL_AT_RENAME");
  ::unsetenv("LD_PRELOAD");
}

void CountRename() {
  if (killAt > 0 && renames.fetch_add(1, std::memory_order_relaxed) + 1 == killAt) {
    ::kill(::getpid(), SIGKILL);
  }
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// Seen by the dynamic linker despite the build's hidden default, so that they stand in front of
// the C library's.
#define VELOTRIX_INTERPOSED __attribute__((visibility("default")))

extern "C" {

VELOTRIX_INTERPOSED int rename(const char* from, const char* to) noexcept {
  CountRename();
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  return next(from, to);
}

VELOTRIX_INTERPOSED int renameat(int fromFolder, const char* from, int toFolder,
                                 const char* to) noexcept {
  CountRename();
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  return next(fromFolder, from, toFolder, to);
}

VELOTRIX_INTERPOSED int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                                  unsigned int flags) noexcept {
  CountRename();
  static const auto next =
      Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  return next(fromFolder, from, toFolder, to, flags);
}

}  // extern "C"
