// ScopedUmask: the process's umask set for one scope (and inherited by the children started in
// it), then put back. The umask is the process's: use it where no other thread of the test
// creates files.
#pragma once

#include <sys/stat.h>

namespace velotrix::testing {

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

}  // namespace velotrix::testing
