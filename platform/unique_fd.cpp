/*
 * Replaces an owned file descriptor, closing the old one unless it is negative (none).
 */
#include "platform/unique_fd.h"

#include <unistd.h>

namespace velotrix::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace velotrix::platform
