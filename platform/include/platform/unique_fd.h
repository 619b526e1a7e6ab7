// The owner of one file descriptor, for every file of this library that holds one and for the
// classes of its headers that keep one (a pipe, a lock file, an open run-time folder). One owner
// at a time; not for sharing between threads.
#pragma once

#include "platform/export.h"

namespace velotrix::platform {

// Owns one file descriptor; closes it when destroyed. Move-only.
class VELOTRIX_EXPORT UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool IsValid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and holds `fd`.
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

}  // namespace velotrix::platform
