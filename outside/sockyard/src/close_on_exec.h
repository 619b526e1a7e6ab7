// Sockets that are close-on-exec from their creation. asio's own open() and accept() make
// descriptors a started program inherits: an updater started by the messenger would then hold
// the messenger's server connection and listening sockets open after it quits. Loop thread only,
// as any other use of the socket.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <cerrno>

namespace sockyard::detail {

// Opens `socket` (closed) for `protocol` with SOCK_CLOEXEC: what socket.open(protocol) does.
template <typename Socket, typename Protocol>
asio::error_code OpenCloseOnExec(Socket& socket, const Protocol& protocol) {
  const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) return asio::error_code(errno, asio::error::get_system_category());
  asio::error_code error;
  socket.assign(protocol, fd, error);
  if (error) ::close(fd);
  return error;
}

}  // namespace sockyard::detail
