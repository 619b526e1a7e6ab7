#include "platform/window_property.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "folder_walk.h"
#include "platform/mutex.h"
#include "platform/runtime_folder.h"
#include "platform/unique_fd.h"
#include "posix_status.h"

namespace velotrix::platform {
namespace {

// One datagram: the message and its two parameters, in host order (same machine, same user).
struct Datagram {
  uint32_t message;
  uint32_t reserved;
  uint64_t wParam;
  int64_t lParam;
};

Mutex propertyLock;
// One opener at a time: two sockets of one process would be bound at the same path.
Mutex openLock VELOTRIX_ACQUIRED_BEFORE(propertyLock);

// This process's socket for one property and the windows that carry it.
struct PropertySocket {
  UniqueFd fd;
  UniqueFd wakeFd;       // eventfd: readable once the socket is to close
  RuntimeFolder folder;  // "<run>/props/<property>", open while the socket is
  std::string name;      // the socket's name in it: this process's id
  std::set<uint64_t> windows VELOTRIX_GUARDED_BY(propertyLock);
  std::thread receiver;
};

// Property name -> socket. Sockets are shared so that the receiver thread keeps its own alive
// until it is joined. Never destroyed: a process that ends with a property still set must not
// destroy a running receiver's thread object at exit.
std::map<std::u16string, std::shared_ptr<PropertySocket>, std::less<>>& sockets VELOTRIX_GUARDED_BY(
    propertyLock) = *new std::map<std::u16string, std::shared_ptr<PropertySocket>, std::less<>>();
bool destroyListenerAdded VELOTRIX_GUARDED_BY(propertyLock) = false;

void Receive(std::shared_ptr<PropertySocket> socket) {
  for (;;) {
    pollfd fds[2] = {{socket->fd.Get(), POLLIN, 0}, {socket->wakeFd.Get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    Datagram datagram{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec part{&datagram, sizeof(datagram)};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    const ssize_t got = ::recvmsg(socket->fd.Get(), &header, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return;
    }
    // Only whole datagrams of the same user count; the folder is private, this checks it anyway.
    const cmsghdr* first = CMSG_FIRSTHDR(&header);
    if (got != sizeof(datagram) || first == nullptr || first->cmsg_type != SCM_CREDENTIALS) {
      continue;
    }
    ucred sender{};
    std::memcpy(&sender, CMSG_DATA(first), sizeof(sender));
    if (sender.uid != ::geteuid()) continue;
    std::vector<uint64_t> targets;
    {
      MutexLock guard(&propertyLock);
      targets.assign(socket->windows.begin(), socket->windows.end());
    }
    for (uint64_t id : targets) {
      PostMessage(Hwnd{id}, datagram.message, static_cast<uintptr_t>(datagram.wParam),
                  static_cast<intptr_t>(datagram.lParam));
    }
  }
}

Result<std::shared_ptr<PropertySocket>> OpenSocket(std::u16string_view name) {
  Result<std::string> fileName = RuntimeFileName(name);
  if (!fileName.ok()) return fileName.status().WithContext("window property");
  Result<RuntimeFolder> folder = OpenRuntimeSubfolder("props/" + *fileName);
  if (!folder.ok()) return folder.status().WithContext("window property");
  auto socket = std::make_shared<PropertySocket>();
  socket->folder = std::move(*folder);
  socket->name = std::to_string(::getpid());
  Result<sockaddr_un> address = SocketAddressIn(socket->folder, socket->name);
  if (!address.ok()) return address.status().WithContext("window property");
  socket->fd.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  socket->wakeFd.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!socket->fd.IsValid() || !socket->wakeFd.IsValid()) {
    return detail::ErrnoStatus("window property socket", errno);
  }
  const int on = 1;
  ::setsockopt(socket->fd.Get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
  const int folderFd = socket->folder.fd.Get();
  // A file with this process id is left by an ended process whose id came round again.
  ::unlinkat(folderFd, socket->name.c_str(), 0);
  if (::bind(socket->fd.Get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) !=
      0) {
    const int error = errno;
    return detail::ErrnoStatus("window property bind", socket->folder.path + "/" + socket->name,
                               error);
  }
  ::fchmodat(folderFd, socket->name.c_str(), 0600, 0);
  socket->receiver = std::thread(Receive, socket);
  return socket;
}

void CloseSocket(const std::shared_ptr<PropertySocket>& socket) {
  ::unlinkat(socket->folder.fd.Get(), socket->name.c_str(), 0);
  const uint64_t one = 1;
  (void)!::write(socket->wakeFd.Get(), &one, sizeof(one));
  if (socket->receiver.joinable()) socket->receiver.join();
}

void RemoveAll(Hwnd window) {
  std::vector<std::shared_ptr<PropertySocket>> closing;
  {
    MutexLock guard(&propertyLock);
    for (auto it = sockets.begin(); it != sockets.end();) {
      it->second->windows.erase(window.id);
      if (it->second->windows.empty()) {
        closing.push_back(it->second);
        it = sockets.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside the lock: the receiver takes it.
  for (auto& socket : closing) CloseSocket(socket);
}

// Calls `live` with a connected datagram socket for each live holder of the property; removes
// the files that nobody serves any more.
template <typename F>
void ForEachHolder(std::u16string_view name, F live) {
  Result<std::string> fileName = RuntimeFileName(name);
  if (!fileName.ok()) return;
  Result<RuntimeFolder> folder = OpenRuntimeSubfolder("props/" + *fileName);
  if (!folder.ok()) return;
  const int folderFd = folder->fd.Get();
  const std::vector<std::string> entries =
      detail::NamesInFolder(folderFd).value_or(std::vector<std::string>());
  for (const std::string& entryName : entries) {
    // A holder's socket is named after its process id.
    if (entryName.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat info {};
    if (::fstatat(folderFd, entryName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) {
      continue;
    }
    Result<sockaddr_un> address = SocketAddressIn(*folder, entryName);
    if (!address.ok()) continue;
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.IsValid()) continue;
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
      if (errno == ECONNREFUSED) ::unlinkat(folderFd, entryName.c_str(), 0);  // its process ended
      continue;
    }
    if (!live(fd.Get())) break;
  }
}

}  // namespace

Status SetWindowProperty(Hwnd window, std::u16string_view name) {
  if (!IsWindow(window)) return Status::Error("window property: no window");
  MutexLock opening(&openLock);
  {
    MutexLock guard(&propertyLock);
    if (!destroyListenerAdded) {
      destroyListenerAdded = true;
      AddWindowDestroyListener(RemoveAll);
    }
    auto found = sockets.find(name);
    if (found != sockets.end()) {
      found->second->windows.insert(window.id);
      return Status::Ok();
    }
  }
  Result<std::shared_ptr<PropertySocket>> opened = OpenSocket(name);
  if (!opened.ok()) return opened.status();
  MutexLock guard(&propertyLock);
  (*opened)->windows.insert(window.id);
  sockets.emplace(std::u16string(name), *opened);
  return Status::Ok();
}

bool RemoveWindowProperty(Hwnd window, std::u16string_view name) {
  std::shared_ptr<PropertySocket> closing;
  {
    MutexLock guard(&propertyLock);
    auto found = sockets.find(name);
    if (found == sockets.end() || found->second->windows.erase(window.id) == 0) return false;
    if (found->second->windows.empty()) {
      closing = found->second;
      sockets.erase(found);
    }
  }
  if (closing) CloseSocket(closing);
  return true;
}

bool HasWindowProperty(Hwnd window, std::u16string_view name) {
  MutexLock guard(&propertyLock);
  auto found = sockets.find(name);
  return found != sockets.end() && found->second->windows.count(window.id) != 0;
}

bool AnyWindowHasProperty(std::u16string_view name) {
  bool found = false;
  ForEachHolder(name, [&](int) {
    found = true;
    return false;
  });
  return found;
}

int PostMessageToPropertyHolders(std::u16string_view name, uint32_t message, uintptr_t wParam,
                                 intptr_t lParam) {
  const Datagram datagram{message, 0, static_cast<uint64_t>(wParam), static_cast<int64_t>(lParam)};
  int reached = 0;
  ForEachHolder(name, [&](int fd) {
    if (::send(fd, &datagram, sizeof(datagram), MSG_NOSIGNAL) == sizeof(datagram)) ++reached;
    return true;
  });
  return reached;
}

}  // namespace velotrix::platform
