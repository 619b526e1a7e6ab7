/*
 * Carries named pipes over Unix sequenced-packet sockets, each a file in the runtime subfolder
 * "pipe". Both ends turn the pipe name into that file through PlaceOf; PipeListener::Create binds
 * it, and Accept and ConnectPipeSocket each yield a PipeConnection once the peer's user id matches
 * the expected one. FolderLock covers the creation and the removal of socket files, and the
 * listener remembers its file's device and inode so that it removes that file alone. Shutdown on
 * either class is how another thread ends a blocked Accept or ReadFrame.
 */
#include "platform/local_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/unique_fd.h"
#include "posix_status.h"

namespace velotrix::platform {
namespace {

constexpr uint32_t kConnectRetryMs = 10;

Mutex peerUidLock;
std::optional<uid_t> peerUidForTesting VELOTRIX_GUARDED_BY(peerUidLock);

// Read afresh for each peer, by Accept and ConnectPipeSocket alike, so a test's override takes
// effect on the next connection; without one the peer must run under this process's effective
// user.
uid_t ExpectedPeerUid() {
  MutexLock guard(&peerUidLock);
  return peerUidForTesting.value_or(::geteuid());
}

using detail::ErrnoStatus;

// The kernel fills these in, not the peer: an accepted socket shows who connected, a connecting
// one shows who called listen.
Result<ucred> PeerCredentials(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return ErrnoStatus("SO_PEERCRED", errno);
  }
  return credentials;
}

UniqueFd NewSocket(bool nonBlocking) {
  return UniqueFd(
      ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
}

// Connects a non-blocking socket once: 0 connected, else the errno of the failure.
int TryConnect(int fd, const sockaddr_un& address) {
  while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Serialises creating and removing pipe sockets among processes: the check for a live server, the
// removal of a dead one's file and the bind are one step.
class FolderLock {
 public:
  // A descriptor of its own: the lock belongs to it, and goes when it closes.
  explicit FolderLock(const RuntimeFolder& folder)
      : fd_(::openat(folder.fd.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_.IsValid()) {
      // A signal can interrupt the wait for another process's lock, so an interrupted flock is
      // tried again.
      while (::flock(fd_.Get(), LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }

 private:
  UniqueFd fd_;  // the lock goes with the descriptor
};

// The pipe's folder, opened, and the socket's name in it.
struct PipePlace {
  RuntimeFolder folder;
  std::string name;
};

Result<PipePlace> PlaceOf(std::u16string_view pipeName) {
  const std::u16string_view prefix = kPipeNamePrefix;
  // The comparison is exact, case included; substr clamps, so a name shorter than the prefix
  // simply differs and is refused.
  if (pipeName.substr(0, prefix.size()) != prefix) {
    return Status::Error("not a pipe name (no \\\\.\\pipe\\ prefix)");
  }
  Result<std::string> fileName = RuntimeFileName(pipeName.substr(prefix.size()));
  if (!fileName.ok()) return fileName.status().WithContext("pipe");
  Result<RuntimeFolder> folder = OpenRuntimeSubfolder("pipe");
  if (!folder.ok()) return folder.status().WithContext("pipe");
  return PipePlace{std::move(*folder), std::move(*fileName)};
}

}  // namespace

Result<std::string> PipeSocketPath(std::u16string_view pipeName) {
  Result<PipePlace> place = PlaceOf(pipeName);
  if (!place.ok()) return place.status();
  return place->folder.path + "/" + place->name;
}

Status PipeConnection::WriteFrame(std::string_view frame) {
  if (!fd_.IsValid()) return Status::Error("pipe not connected");
  ssize_t sent;
  do {
    // One send makes one packet, which one ReadFrame takes, so frames need no length header.
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the process.
    sent = ::send(fd_.Get(), frame.data(), frame.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return ErrnoStatus("pipe write", errno);
  if (static_cast<size_t>(sent) != frame.size()) return Status::Error("pipe write cut short");
  return Status::Ok();
}

Result<std::string> PipeConnection::ReadFrame(size_t maxBytes) {
  if (!fd_.IsValid()) return Status::Error("pipe not connected");
  std::string frame(maxBytes, '\0');
  ssize_t got;
  do {
    // Without MSG_TRUNC a sequenced packet longer than the buffer is cut and its rest discarded.
    got = ::recv(fd_.Get(), frame.data(), frame.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return ErrnoStatus("pipe read", errno);
  if (got == 0) return Status::Error("pipe closed");
  // The buffer starts at the full maxBytes and shrinks to the packet: with maxBytes 4096 and a
  // packet of 120 bytes, the caller gets 120.
  frame.resize(static_cast<size_t>(got));
  return frame;
}

void PipeConnection::Shutdown() {
  // Shuts down without closing: a thread blocked in ReadFrame wakes, while the descriptor number
  // stays taken until the destructor and cannot be reused under that thread.
  if (fd_.IsValid()) ::shutdown(fd_.Get(), SHUT_RDWR);
}

Result<PipeListener> PipeListener::Create(std::u16string_view pipeName, int maxInstances) {
  Result<PipePlace> place = PlaceOf(pipeName);
  if (!place.ok()) return place.status();
  Result<sockaddr_un> address = SocketAddressIn(place->folder, place->name);
  if (!address.ok()) return address.status().WithContext("pipe");

  PipeListener listener;
  listener.folder_ = std::move(place->folder);
  listener.name_ = std::move(place->name);
  const std::string path = listener.folder_.path + "/" + listener.name_;
  const int folderFd = listener.folder_.fd.Get();
  const char* name = listener.name_.c_str();
  listener.fd_ = NewSocket(/*nonBlocking=*/true);
  listener.wakeFd_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!listener.fd_.IsValid() || !listener.wakeFd_.IsValid())
    return ErrnoStatus("pipe socket", errno);

  // Held until return, past listen: a socket that is bound but not yet listening refuses
  // connections, so another creator's probe would take it for dead and unlink it. Keep it declared
  // after `listener`: on a failed return it is then released before the listener's destructor
  // takes a FolderLock of its own, which would otherwise wait for this one forever.
  FolderLock lock(listener.folder_);
  struct stat existing {};
  if (::fstatat(folderFd, name, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(existing.st_mode)) return Status::Error("\"" + path + "\" is not a pipe");
    UniqueFd probe = NewSocket(/*nonBlocking=*/true);
    const int error = TryConnect(probe.Get(), *address);
    // Only a refusal proves that nobody listens. 0 means a live server and EAGAIN a live one whose
    // queue is full; other errors also count as in use, so the file stays.
    if (error != ECONNREFUSED) return Status::Error("pipe in use: \"" + path + "\"");
    // Nobody listens: the file of a server that ended.
    ::unlinkat(folderFd, name, 0);
  }
  if (::bind(listener.fd_.Get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) !=
      0) {
    return ErrnoStatus("pipe bind", path, errno);
  }
  struct stat bound {};
  if (::fstatat(folderFd, name, &bound, AT_SYMLINK_NOFOLLOW) != 0)
    return ErrnoStatus("pipe stat", errno);
  listener.device_ = bound.st_dev;
  listener.inode_ = bound.st_ino;
  // From here on a failed return removes the file through the listener's destructor.
  listener.isBound_ = true;
  ::fchmodat(folderFd, name, 0600, 0);
  // Connects are refused until this call, so it comes after the chmod. maxInstances sets the queue
  // of clients waiting for Accept, not a limit on open connections; 0 or less becomes 1.
  if (::listen(listener.fd_.Get(), maxInstances < 1 ? 1 : maxInstances) != 0) {
    return ErrnoStatus("pipe listen", errno);
  }
  return listener;
}

PipeListener::PipeListener(PipeListener&& other) noexcept { *this = std::move(other); }

PipeListener& PipeListener::operator=(PipeListener&& other) noexcept {
  if (this != &other) {
    // Must come first: it needs this listener's own folder, name and inode, which the moves below
    // overwrite.
    RemoveSocketFile();
    fd_ = std::move(other.fd_);
    wakeFd_ = std::move(other.wakeFd_);
    folder_ = std::move(other.folder_);
    name_ = std::move(other.name_);
    device_ = other.device_;
    inode_ = other.inode_;
    isBound_ = other.isBound_;
    // Leaves one owner of the file, so destroying the moved-from listener does not unlink it.
    other.isBound_ = false;
  }
  return *this;
}

PipeListener::~PipeListener() { RemoveSocketFile(); }

void PipeListener::RemoveSocketFile() {
  if (!isBound_ || !fd_.IsValid() || !folder_.fd.IsValid()) return;
  isBound_ = false;
  // The same lock as in Create, so no other server can replace the file between the inode check
  // and the unlink.
  FolderLock lock(folder_);
  struct stat current {};
  // Another server may have replaced a file this one left: that file is not ours to remove.
  if (::fstatat(folder_.fd.Get(), name_.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0 &&
      current.st_dev == device_ && current.st_ino == inode_) {
    ::unlinkat(folder_.fd.Get(), name_.c_str(), 0);
  }
}

Result<PipeConnection> PipeListener::Accept() {
  if (!fd_.IsValid()) return Status::Error("pipe not created");
  for (;;) {
    pollfd fds[2] = {{fd_.Get(), POLLIN, 0}, {wakeFd_.Get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return ErrnoStatus("pipe wait", errno);
    }
    // Looked at before the listening socket, so a stop wins over a waiting client. The eventfd is
    // not read here, so it stays readable and later calls of Accept stop as well.
    if (fds[1].revents != 0) return Status::Error("pipe wait stopped");
    UniqueFd client(::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.IsValid()) {
      // The client may be gone between poll and accept; as the listening socket is non-blocking,
      // this gives an error and a new poll, not a block that Shutdown could not end.
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      return ErrnoStatus("pipe accept", errno);
    }
    Result<ucred> peer = PeerCredentials(client.Get());
    if (!peer.ok() || peer->uid != ExpectedPeerUid()) continue;  // refused: closed here
    return PipeConnection(std::move(client), peer->pid);
  }
}

void PipeListener::Shutdown() {
  if (!wakeFd_.IsValid()) return;
  const uint64_t one = 1;
  (void)!::write(wakeFd_.Get(), &one, sizeof(one));
}

Result<PipeConnection> ConnectPipeSocket(std::u16string_view pipeName, uint32_t waitMs) {
  Result<PipePlace> place = PlaceOf(pipeName);
  if (!place.ok()) return place.status();
  Result<sockaddr_un> address = SocketAddressIn(place->folder, place->name);
  if (!address.ok()) return address.status().WithContext("pipe");
  const std::string path = place->folder.path + "/" + place->name;
  // Widened before multiplying, as a 32-bit product would wrap above 4294967 ms. The deadline is
  // checked after a try, so waitMs 0 still tries once; with 25 and exact 10 ms sleeps, tries come
  // at 0, 10, 20 and 30 ms.
  const uint64_t deadline = MonotonicMicros() + uint64_t{waitMs} * 1000;
  for (;;) {
    UniqueFd fd = NewSocket(/*nonBlocking=*/true);
    if (!fd.IsValid()) return ErrnoStatus("pipe socket", errno);
    const int error = TryConnect(fd.Get(), *address);
    if (error == 0) {
      Result<ucred> peer = PeerCredentials(fd.Get());
      if (!peer.ok()) return peer.status();
      if (peer->uid != ExpectedPeerUid()) {
        return Status::Error("pipe \"" + path + "\" is served by another user");
      }
      // Non-blocking mode served only to get EAGAIN from a full queue instead of an unbounded
      // wait; the connection's reads and writes are meant to block.
      const int flags = ::fcntl(fd.Get(), F_GETFL);
      if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return ErrnoStatus("pipe blocking mode", errno);
      }
      return PipeConnection(std::move(fd), peer->pid);
    }
    // EAGAIN: the server's queue of waiting clients is full; anything else: nobody serves it.
    if (error != EAGAIN) return ErrnoStatus("pipe", path, error);
    if (MonotonicMicros() >= deadline) return Status::Error("pipe busy: \"" + path + "\"");
    SleepMs(kConnectRetryMs);
  }
}

void SetPipePeerUidForTesting(std::optional<uid_t> uid) {
  MutexLock guard(&peerUidLock);
  peerUidForTesting = uid;
}

}  // namespace velotrix::platform
