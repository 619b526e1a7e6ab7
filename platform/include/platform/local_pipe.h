// Local pipes in place of Win32 named pipes: AF_UNIX SOCK_SEQPACKET sockets "<run>/pipe/<name>"
// for the pipe "\\.\pipe\<name>", reached through the open folder however long its path is.
// One write is one frame, read whole by one read. Both ends check that the peer runs as the same
// user (SO_PEERCRED); the folder is private as well.
// Listener and connection objects belong to one owner thread; Shutdown may be called from any
// thread to end a blocked Accept or ReadFrame.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/export.h"
#include "platform/runtime_folder.h"
#include "platform/status.h"
#include "platform/unique_fd.h"

namespace velotrix::platform {

// The prefix every pipe name starts with.
inline constexpr char16_t kPipeNamePrefix[] = u"\\\\.\\pipe\\";

// The socket path of a pipe name: u"\\\\.\\pipe\\Velotrix_chinese" -> "<run>/pipe/Velotrix_chinese"
// (the folder is created private). Errors: no "\\.\pipe\" prefix, a name RuntimeFileName refuses.
VELOTRIX_EXPORT Result<std::string> PipeSocketPath(std::u16string_view pipeName);

// One connected end of a pipe. Move-only; closes itself when destroyed.
class VELOTRIX_EXPORT PipeConnection {
 public:
  PipeConnection() = default;
  PipeConnection(PipeConnection&&) noexcept = default;
  PipeConnection& operator=(PipeConnection&&) noexcept = default;

  bool IsOpen() const { return fd_.IsValid(); }
  // Sends `frame` as one frame; an error unless every byte went (a frame larger than the socket
  // can carry fails whole). Never raises SIGPIPE.
  Status WriteFrame(std::string_view frame);
  // Blocks for the next frame and returns at most `maxBytes` of it: the rest of a longer frame is
  // dropped, never read as a frame of its own. An error when the peer closed or Shutdown was
  // called.
  Result<std::string> ReadFrame(size_t maxBytes);
  // Ends the connection for both directions and wakes a ReadFrame blocked in another thread; the
  // descriptor stays open until destruction, so that thread never reads a reused one.
  void Shutdown();
  // The peer's process id, as the kernel saw it when the connection was made.
  pid_t PeerPid() const { return peerPid_; }

 private:
  friend class PipeListener;
  friend Result<PipeConnection> ConnectPipeSocket(std::u16string_view, uint32_t);
  PipeConnection(UniqueFd fd, pid_t peerPid) : fd_(std::move(fd)), peerPid_(peerPid) {}
  UniqueFd fd_;
  pid_t peerPid_ = 0;
};

// The server end of a pipe: a listening socket bound at the pipe's path.
class VELOTRIX_EXPORT PipeListener {
 public:
  // Binds the pipe's socket with room for `maxInstances` waiting clients. A socket left by a
  // process that ended is replaced; one that a live process serves is an error ("pipe in use").
  static Result<PipeListener> Create(std::u16string_view pipeName, int maxInstances);

  PipeListener() = default;
  PipeListener(PipeListener&&) noexcept;
  PipeListener& operator=(PipeListener&&) noexcept;
  // Removes the socket file while it is still the one this object bound.
  ~PipeListener();

  bool IsOpen() const { return fd_.IsValid(); }
  // Blocks until a client of the same user connects and returns its connection. A client of
  // another user is refused (its connection closed) and the wait goes on. An error after
  // Shutdown or when the socket fails.
  Result<PipeConnection> Accept();
  // Wakes an Accept blocked in another thread and makes every later one fail at once.
  void Shutdown();

 private:
  void RemoveSocketFile();
  UniqueFd fd_;
  UniqueFd wakeFd_;       // eventfd: readable once Shutdown was called
  RuntimeFolder folder_;  // "<run>/pipe", open while the socket is
  std::string name_;      // the socket's name in it
  bool isBound_ = false;  // a socket file of this object's stands in folder_
  dev_t device_ = 0;      // identity of the socket file this object bound
  ino_t inode_ = 0;
};

// Connects to the pipe. When no process serves it, fails at once; while its queue of waiting
// clients stays full, retries every 10 ms of the current clock for at most `waitMs`. Fails when
// the server runs as another user.
VELOTRIX_EXPORT Result<PipeConnection> ConnectPipeSocket(std::u16string_view pipeName,
                                                         uint32_t waitMs);

// The user id both ends require of their peer: the effective user by default. A test sets another
// number to see a peer of its own user refused; nullopt restores the default.
VELOTRIX_EXPORT void SetPipePeerUidForTesting(std::optional<uid_t> uid);

}  // namespace velotrix::platform
