#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "file_copy.h"
#include "platform/fault_seams.h"
#include "platform/mutex.h"
#include "platform/unique_fd.h"
#include "posix_status.h"

namespace velotrix::platform {
namespace {

using detail::ErrnoStatus;

// Converts a path text, or gives the error with context.
#define VELOTRIX_NATIVE_OR_RETURN(var, pathText)                                   \
  Result<std::string> var##Result = (pathText).ToNative();                         \
  if (!var##Result.ok()) return var##Result.status().WithContext("bad path text"); \
  const std::string& var = *var##Result

// A seam of platform/fault_seams.h, which the tests fill. The flag spares
// every write or read the lock while no fault is installed.
class FaultSeam {
 public:
  using Fault = std::function<int(const std::string& nativePath, size_t count)>;

  // The fault's error for the call (0: none).
  int Inject(const std::string& nativePath, size_t count) {
    if (!installed_.load(std::memory_order_acquire)) return 0;
    std::shared_ptr<const Fault> fault;
    {
      MutexLock guard(&lock_);
      fault = fault_;
    }
    if (!fault) return 0;
    // Called outside the lock: the fault may take locks of its own.
    const int error = (*fault)(nativePath, count);
    // Let go under the lock, so that Set sees the call's end after all it did.
    MutexLock guard(&lock_);
    fault.reset();
    return error;
  }
  // Installs `fault` (empty: none) and returns the one it replaces, once no call of that one is
  // under way on another thread: what the fault captured may go as soon as this returns. Not from
  // inside a fault.
  Fault Set(Fault fault) {
    std::shared_ptr<const Fault> previous;
    {
      MutexLock guard(&lock_);
      const bool installed = static_cast<bool>(fault);
      previous = std::exchange(
          fault_, installed ? std::make_shared<const Fault>(std::move(fault)) : nullptr);
      installed_.store(installed, std::memory_order_release);
    }
    for (;;) {
      {
        MutexLock guard(&lock_);
        if (!previous || previous.use_count() == 1) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return previous ? *previous : Fault();
  }

 private:
  std::atomic<bool> installed_{false};
  Mutex lock_;
  std::shared_ptr<const Fault> fault_ VELOTRIX_GUARDED_BY(lock_);
};

FaultSeam writeFaults;
FaultSeam readFaults;
// The moves' seam of platform/fault_seams.h.
std::atomic<bool> movesCrossDevices{false};

Status WriteAll(int fd, const char* data, size_t count, const std::string& nativePath) {
  if (int error = InjectedWriteError(nativePath, count); error != 0) {
    return ErrnoStatus("cannot write", nativePath, error);
  }
  while (count > 0) {
    ssize_t written = ::write(fd, data, count);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return ErrnoStatus("cannot write", nativePath, errno);
    data += written;
    count -= static_cast<size_t>(written);
  }
  return Status::Ok();
}

constexpr char kSuffixLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Makes a new entry "<target>.tmpXXXXXX" with a random suffix through `make(name)`, which fails
// with EEXIST when the name is taken, and gives make's result (-1 with errno set on failure).
template <typename Make>
int MakeTemporarySibling(const std::string& target, std::string& name, Make make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    name = target + ".tmp";
    for (unsigned char byte : random) name += kSuffixLetters[byte % (sizeof kSuffixLetters - 1)];
    const int result = make(name);
    if (result >= 0 || errno != EEXIST) return result;
  }
  return -1;
}

// The folder a native path lies in: "/a/b" -> "/a", "/a" -> "/", "b" -> ".".
std::string FolderOf(const std::string& native) {
  const size_t slash = native.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : native.substr(0, slash);
}

// Whether the folder shares what is made in it with its group: it is set-group-ID (new entries
// get its group) and its group may write it.
bool SharesWithGroup(const std::string& folder) {
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         (info.st_mode & S_ISGID) != 0 && (info.st_mode & S_IWGRP) != 0;
}

// Whether the folder is the user's and closed to group and others: what is made in it is too.
bool ClosedToOthers(const std::string& folder) {
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// The permission bits a new entry is made with, and whether they are set exactly once it is made
// (else the umask takes its bits away).
struct NewMode {
  mode_t mode;
  bool exact;
};

// The mode of a new file at `native`, as NewEntries says.
NewMode NewFileMode(NewEntries newFile, const std::string& native) {
  switch (newFile) {
    case NewEntries::kAsUmask:
      return {0666, false};
    case NewEntries::kOwnerWritesOnly:
      return {0644, false};
    case NewEntries::kPrivate:
      return {0600, true};
    case NewEntries::kSharedAsParent: {
      const std::string folder = FolderOf(native);
      if (SharesWithGroup(folder)) return {0664, true};
      return ClosedToOthers(folder) ? NewMode{0600, true} : NewMode{0644, false};
    }
  }
  return {0600, true};
}

// Creates a new file "<target>.tmpXXXXXX" and gives its descriptor (-1 with errno set on
// failure). Unlike mkstemp it creates with `mode`, so the kernel applies the umask: reading the
// umask would mean setting it, which races with every thread creating files.
int CreateTemporarySibling(const std::string& target, mode_t mode, std::string& name) {
  return MakeTemporarySibling(target, name, [mode](const std::string& candidate) {
    return ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  });
}

// Writes `bytes` into a new temporary file beside `target` and gives its name. The file gets
// `mode` (exactly, or less the umask).
Result<std::string> WriteTemporarySibling(const std::string& target, std::string_view bytes,
                                          NewMode mode) {
  std::string name;
  // Made private first when its mode is set exactly: nobody else can open it before.
  int fd = CreateTemporarySibling(target, mode.exact ? 0600 : mode.mode, name);
  if (fd < 0) return ErrnoStatus("cannot create a temporary file beside", target, errno);
  Status status = WriteAll(fd, bytes.data(), bytes.size(), name);
  // The umask may have cleared bits of the mode, or cleared fewer than it must lack.
  if (status.ok() && mode.exact && fchmod(fd, mode.mode) != 0)
    status = ErrnoStatus("cannot set mode of", name, errno);
  if (status.ok() && fsync(fd) != 0) status = ErrnoStatus("cannot flush", name, errno);
  if (::close(fd) != 0 && status.ok()) status = ErrnoStatus("cannot close", name, errno);
  if (!status.ok()) {
    ::unlink(name.c_str());
    return status;
  }
  return name;
}

// rename, or rename that fails on an existing target; 0 or the errno.
int RenameRaw(const std::string& from, const std::string& to, bool replaceExisting) {
  if (replaceExisting) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  if (error != EINVAL && error != ENOSYS) return error;
  // The file system cannot rename without replacing: link and unlink do the same atomically.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// A link beside `to` with the target text of the link `from`; its name.
Result<std::string> LinkCopyBeside(const std::string& from, const std::string& to, size_t size) {
  // The link may change between the lstat that gave `size` and this read: read until it fits.
  std::vector<char> text(size + 2);
  for (;;) {
    const ssize_t length = ::readlink(from.c_str(), text.data(), text.size());
    if (length < 0) return ErrnoStatus("cannot read the link", from, errno);
    if (static_cast<size_t>(length) < text.size()) {
      text.resize(static_cast<size_t>(length));
      break;
    }
    if (text.size() > (size_t{1} << 16)) {
      return Status::Error("the link \"" + from + "\" is too long");
    }
    text.resize(text.size() * 2);
  }
  text.push_back('\0');
  std::string name;
  if (MakeTemporarySibling(to, name, [&text](const std::string& candidate) {
        return ::symlink(text.data(), candidate.c_str());
      }) != 0) {
    return ErrnoStatus("cannot create a temporary link beside", to, errno);
  }
  return name;
}

// A flushed copy of the regular file `from` beside `to` with the permission bits `mode`, or the
// source's (07777) when none is given; its name.
Result<std::string> FileCopyBeside(const std::string& from, const std::string& to,
                                   std::optional<mode_t> mode) {
  // O_NONBLOCK: a FIFO put in the file's place after it was looked at must not block the open.
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return ErrnoStatus("cannot open", from, errno);
  struct stat info {};
  Status status;
  if (::fstat(in, &info) != 0) {
    status = ErrnoStatus("cannot read", from, errno);
  } else if (!S_ISREG(info.st_mode)) {
    status = Status::Error("\"" + from + "\" is not a file");
  }
  std::string name;
  const int out = status.ok() ? CreateTemporarySibling(to, 0600, name) : -1;
  if (status.ok() && out < 0) {
    status = ErrnoStatus("cannot create a temporary file beside", to, errno);
  }
  std::vector<char> buffer(1 << 16);
  while (status.ok()) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      status = ErrnoStatus("cannot read", from, errno);
      break;
    }
    if (got == 0) break;
    status = WriteAll(out, buffer.data(), static_cast<size_t>(got), name);
  }
  if (status.ok() && ::fchmod(out, mode.value_or(info.st_mode & 07777)) != 0) {
    status = ErrnoStatus("cannot set mode of", name, errno);
  }
  if (status.ok() && ::fsync(out) != 0) status = ErrnoStatus("cannot flush", name, errno);
  ::close(in);
  if (out >= 0 && ::close(out) != 0 && status.ok()) {
    status = ErrnoStatus("cannot close", name, errno);
  }
  if (!status.ok()) {
    if (out >= 0) ::unlink(name.c_str());
    return status;
  }
  return name;
}

// ReplaceFileAtomically with the new file's mode given.
Status ReplaceFileWithNewMode(const PathText& path, std::string_view bytes,
                              const std::function<NewMode(const std::string& native)>& mode) {
  VELOTRIX_NATIVE_OR_RETURN(native, path);
  Result<std::string> temporary = WriteTemporarySibling(native, bytes, mode(native));
  if (!temporary.ok()) return temporary.status();
  if (::rename(temporary->c_str(), native.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary->c_str());
    return ErrnoStatus("cannot replace", native, error);
  }
  return Status::Ok();
}

// Gives a folder this call made exactly `mode`, without following a link put in its place.
Status SetFolderMode(const std::string& folder, mode_t mode) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.IsValid() || ::fchmod(fd.Get(), mode) != 0) {
    return ErrnoStatus("cannot set mode of", folder, errno);
  }
  return Status::Ok();
}

}  // namespace

namespace detail {

Status CopyThroughTemporary(const std::string& from, const std::string& to, const CopyRule& rule) {
  struct stat fromInfo {};
  if (::lstat(from.c_str(), &fromInfo) != 0) return ErrnoStatus("cannot read", from, errno);
  const bool isLink = S_ISLNK(fromInfo.st_mode);
  if (isLink && !rule.recreateLinks) {
    return Status::Error("cannot copy \"" + from + "\": it is a link, never followed here");
  }
  if (S_ISDIR(fromInfo.st_mode)) return Status::Error("cannot copy the folder \"" + from + "\"");
  if (!isLink && !S_ISREG(fromInfo.st_mode)) return Status::Error("\"" + from + "\" is not a file");
  struct stat toInfo {};
  const bool targetExists = ::lstat(to.c_str(), &toInfo) == 0;
  if (targetExists && S_ISDIR(toInfo.st_mode)) {
    return Status::Error("cannot copy over the folder \"" + to + "\"");
  }
  // Checked first so that nothing is copied in vain; the rename checks again.
  if (targetExists && !rule.replaceExisting) {
    return Status::Error("cannot copy \"" + from + "\" to \"" + to + "\": target exists");
  }
  std::optional<mode_t> mode;
  if (!rule.keepSourceMode) {
    mode = targetExists && S_ISREG(toInfo.st_mode) ? toInfo.st_mode & 0777
                                                   : static_cast<mode_t>(rule.newFileMode & 0777);
  }
  Result<std::string> copy = isLink
                                 ? LinkCopyBeside(from, to, static_cast<size_t>(fromInfo.st_size))
                                 : FileCopyBeside(from, to, mode);
  if (!copy.ok()) return copy.status();
  if (const int error = RenameRaw(*copy, to, rule.replaceExisting); error != 0) {
    ::unlink(copy->c_str());
    return ErrnoStatus("cannot move a copy to", to, error);
  }
  return Status::Ok();
}

}  // namespace detail

int InjectedWriteError(const std::string& nativePath, size_t count) {
  return writeFaults.Inject(nativePath, count);
}

WriteFault SetWriteFault(WriteFault fault) { return writeFaults.Set(std::move(fault)); }

int InjectedReadError(const std::string& nativePath, size_t count) {
  return readFaults.Inject(nativePath, count);
}

ReadFault SetReadFault(ReadFault fault) { return readFaults.Set(std::move(fault)); }

bool SetMovesCrossDevices(bool on) {
  return movesCrossDevices.exchange(on, std::memory_order_acq_rel);
}

bool PathExists(const PathText& path) {
  Result<std::string> native = path.ToNative();
  struct stat info {};
  return native.ok() && ::lstat(native->c_str(), &info) == 0;
}

bool IsRegularFile(const PathText& path) {
  Result<std::string> native = path.ToNative();
  struct stat info {};
  return native.ok() && ::stat(native->c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsDirectory(const PathText& path) {
  Result<std::string> native = path.ToNative();
  struct stat info {};
  return native.ok() && ::stat(native->c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsLink(const PathText& path) {
  Result<std::string> native = path.ToNative();
  struct stat info {};
  return native.ok() && ::lstat(native->c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

Result<uint64_t> FileSize(const PathText& path) {
  VELOTRIX_NATIVE_OR_RETURN(native, path);
  struct stat info {};
  if (::stat(native.c_str(), &info) != 0) return ErrnoStatus("cannot read size of", native, errno);
  if (S_ISDIR(info.st_mode)) return Status::Error("\"" + native + "\" is a folder");
  return static_cast<uint64_t>(info.st_size);
}

Result<std::string> ReadWholeFile(const PathText& path, uint64_t maxBytes) {
  VELOTRIX_NATIVE_OR_RETURN(native, path);
  Result<File> file = File::Open(PathText::FromNative(native), File::Mode::kReadExisting);
  if (!file.ok()) return file.status();
  Result<uint64_t> size = file->Size();
  if (!size.ok()) return size.status();
  if (*size > maxBytes) {
    return Status::Error("\"" + native + "\" is larger than " + std::to_string(maxBytes) +
                         " bytes");
  }
  std::string content;
  char buffer[1 << 14];
  while (true) {
    Result<size_t> got = file->Read(buffer, sizeof buffer);
    if (!got.ok()) return got.status();
    if (*got == 0) break;
    content.append(buffer, *got);
    // The file may grow while it is read.
    if (content.size() > maxBytes) {
      return Status::Error("\"" + native + "\" is larger than " + std::to_string(maxBytes) +
                           " bytes");
    }
  }
  return content;
}

Status WriteWholeFile(const PathText& path, std::string_view bytes, NewEntries newFile) {
  Result<File> file = File::Create(path, File::Creation::kWriteCreateAlways, newFile);
  if (!file.ok()) return file.status();
  Status status = file->Write(bytes.data(), bytes.size());
  Status closed = file->Close();
  return status.ok() ? closed : status;
}

Status ReplaceFileAtomically(const PathText& path, std::string_view bytes, NewEntries newFile) {
  return ReplaceFileWithNewMode(
      path, bytes, [newFile](const std::string& native) { return NewFileMode(newFile, native); });
}

Status ReplaceFileWithMode(const PathText& path, std::string_view bytes, uint32_t mode) {
  const NewMode exact{static_cast<mode_t>(mode & 07777), true};
  return ReplaceFileWithNewMode(path, bytes, [exact](const std::string&) { return exact; });
}

Result<size_t> RemoveStaleTemporarySiblings(const PathText& path) {
  VELOTRIX_NATIVE_OR_RETURN(native, path);
  const size_t slash = native.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : native.substr(0, slash + 1);
  const std::string prefix = native.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp";
  constexpr size_t kRandomLetters = 6;  // as CreateTemporarySibling makes them
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return ErrnoStatus("cannot list", folder, errno);
  std::vector<std::string> stale;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() != prefix.size() + kRandomLetters || !name.starts_with(prefix)) continue;
    const std::string_view random = name.substr(prefix.size());
    if (random.find_first_not_of(kSuffixLetters) == std::string_view::npos) {
      stale.emplace_back(name);
    }
  }
  ::closedir(dir);
  size_t removed = 0;
  for (const std::string& name : stale) {
    const std::string file = folder + name;
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (info.st_uid != ::geteuid()) continue;  // not this user's writer's
    if (::unlink(file.c_str()) != 0) return ErrnoStatus("cannot delete", file, errno);
    ++removed;
  }
  return removed;
}

Status RemoveFile(const PathText& path) {
  VELOTRIX_NATIVE_OR_RETURN(native, path);
  struct stat info {};
  if (::lstat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return Status::Error("cannot delete \"" + native + "\": it is a folder");
  }
  if (::unlink(native.c_str()) != 0) return ErrnoStatus("cannot delete", native, errno);
  return Status::Ok();
}

Status RemoveEmptyDirectory(const PathText& path) {
  VELOTRIX_NATIVE_OR_RETURN(native, path);
  if (::rmdir(native.c_str()) != 0) return ErrnoStatus("cannot delete folder", native, errno);
  return Status::Ok();
}

Status MoveFile(const PathText& from, const PathText& to, MoveOptions options) {
  VELOTRIX_NATIVE_OR_RETURN(source, from);
  VELOTRIX_NATIVE_OR_RETURN(target, to);
  const int error = movesCrossDevices.load(std::memory_order_acquire)
                        ? EXDEV
                        : RenameRaw(source, target, options.replaceExisting);
  if (error == 0) return Status::Ok();
  if (error != EXDEV) return ErrnoStatus("cannot move \"" + source + "\" to", target, error);
  if (!options.copyAllowed) {
    return Status::Error("cannot move \"" + source + "\" to \"" + target +
                         "\": another file system, and copying is not allowed");
  }
  // A link is moved as the link it is: its target is never copied in its place.
  Status copied = detail::CopyThroughTemporary(
      source, target,
      {.recreateLinks = true, .replaceExisting = options.replaceExisting, .keepSourceMode = true});
  if (!copied.ok()) return copied.WithContext("across file systems");
  if (::unlink(source.c_str()) != 0) {
    // The target is complete; a source that cannot be removed is reported but not undone.
    return ErrnoStatus("moved, but cannot remove", source, errno);
  }
  return Status::Ok();
}

Status CreateDirectories(const PathText& path, NewEntries newFolders) {
  VELOTRIX_NATIVE_OR_RETURN(named, path);
  // "a/b/" is the folder "a/b", which a private call makes private.
  std::string native = named;
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  std::string parent = native.starts_with('/') ? "/" : ".";
  std::string prefix;
  size_t position = 0;
  while (position <= native.size()) {
    size_t slash = native.find('/', position);
    if (slash == std::string::npos) slash = native.size();
    prefix = native.substr(0, slash);
    position = slash + 1;
    if (prefix.empty() || prefix.back() == '/') continue;  // the root, or "//"
    const bool last = slash == native.size();
    mode_t mode = 0755;
    if (newFolders == NewEntries::kAsUmask) mode = 0777;
    if (newFolders == NewEntries::kPrivate && last) mode = 0700;
    const bool sharedWithGroup =
        newFolders == NewEntries::kSharedAsParent && SharesWithGroup(parent);
    if (newFolders == NewEntries::kSharedAsParent && !sharedWithGroup && ClosedToOthers(parent)) {
      mode = 0700;
    }
    if (::mkdir(prefix.c_str(), mode) == 0) {
      // The umask would take the group's write away from a folder shared with it.
      if (sharedWithGroup) {
        if (Status set = SetFolderMode(prefix, 02775); !set.ok()) return set;
      }
    } else if (errno != EEXIST) {
      return ErrnoStatus("cannot create folder", prefix, errno);
    }
    parent = prefix;
  }
  struct stat info {};
  if (::stat(native.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return Status::Error("cannot create folder \"" + native + "\": a file is in the way");
  }
  return Status::Ok();
}

Result<uint64_t> FreeSpaceAvailable(const PathText& path) {
  VELOTRIX_NATIVE_OR_RETURN(native, path);
  struct statvfs info {};
  if (::statvfs(native.c_str(), &info) != 0) {
    return ErrnoStatus("cannot read free space of", native, errno);
  }
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

Result<uint32_t> VolumeSerialNumber(const PathText& path) {
  VELOTRIX_NATIVE_OR_RETURN(native, path);
  struct statvfs info {};
  if (::statvfs(native.c_str(), &info) != 0) {
    return ErrnoStatus("cannot read the file system of", native, errno);
  }
  uint64_t id = info.f_fsid;
  if (id == 0) {
    struct stat fileInfo {};
    if (::stat(native.c_str(), &fileInfo) != 0) {
      return ErrnoStatus("cannot read the file system of", native, errno);
    }
    id = static_cast<uint64_t>(fileInfo.st_dev);
  }
  return static_cast<uint32_t>(id ^ (id >> 32));
}

// File

namespace {

// O_NONBLOCK: a FIFO without a writer would block the open forever; O_NOCTTY: a terminal must not
// become ours. Neither is kept once the file is known to be a regular one.
constexpr int kOpenFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The error of an open of `native` that failed with `error`.
Status OpenError(const std::string& native, int error, File::Links links) {
  struct stat info {};
  // O_NOFOLLOW's ELOOP, and O_EXCL's EEXIST over a link: either way the path is a link.
  if (links == File::Links::kRefuse && (error == ELOOP || error == EEXIST) &&
      ::lstat(native.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    return Status::Error("cannot open \"" + native + "\": it is a link, never followed here");
  }
  return ErrnoStatus("cannot open", native, error);
}

}  // namespace

Result<File> File::Open(const PathText& path, Mode mode, Links links) {
  VELOTRIX_NATIVE_OR_RETURN(native, path);
  const int flags = (mode == Mode::kReadExisting ? O_RDONLY : O_RDWR) |
                    (links == Links::kRefuse ? O_NOFOLLOW : 0) | kOpenFlags;
  UniqueFd fd(::open(native.c_str(), flags));
  if (!fd.IsValid()) return OpenError(native, errno, links);
  return FromDescriptor(fd.Release(), native);
}

Result<File> File::Create(const PathText& path, Creation creation, NewEntries newFile,
                          Links links) {
  VELOTRIX_NATIVE_OR_RETURN(native, path);
  const int access = (creation == Creation::kReadWriteOpenAlways ? O_RDWR : O_WRONLY) |
                     (links == Links::kRefuse ? O_NOFOLLOW : 0) | kOpenFlags;
  const NewMode mode = NewFileMode(newFile, native);
  // Made as a new file first, so that its mode is set only where this call made it; an existing
  // one is opened as it is. A file removed between the two is made again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    UniqueFd fd(::open(native.c_str(), access | O_CREAT | O_EXCL, mode.exact ? 0600 : mode.mode));
    if (fd.IsValid()) {
      if (mode.exact && ::fchmod(fd.Get(), mode.mode) != 0) {
        return ErrnoStatus("cannot set mode of", native, errno);
      }
      return FromDescriptor(fd.Release(), native);
    }
    if (errno != EEXIST || creation == Creation::kWriteCreateNew) {
      return OpenError(native, errno, links);
    }
    fd.Reset(
        ::open(native.c_str(), access | (creation == Creation::kWriteCreateAlways ? O_TRUNC : 0)));
    if (fd.IsValid()) return FromDescriptor(fd.Release(), native);
    if (errno != ENOENT) return OpenError(native, errno, links);
  }
  return ErrnoStatus("cannot open", native, ENOENT);
}

Result<File> File::FromDescriptor(int descriptor, const std::string& native) {
  UniqueFd fd(descriptor);
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) return ErrnoStatus("cannot open", native, errno);
  if (S_ISDIR(info.st_mode)) {
    return Status::Error("cannot open \"" + native + "\" as a file: it is a folder");
  }
  // A FIFO, device or socket never ends or blocks a reader: only regular files are files here.
  if (!S_ISREG(info.st_mode)) {
    return Status::Error("cannot open \"" + native + "\" as a file: not a regular file");
  }
  int statusFlags = ::fcntl(fd.Get(), F_GETFL);
  if (statusFlags < 0 || ::fcntl(fd.Get(), F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
    return ErrnoStatus("cannot open", native, errno);
  }
  return File(fd.Release(), native);
}

File::File(File&& other) noexcept : fd_(other.fd_), nativePath_(std::move(other.nativePath_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)Close();
    fd_ = other.fd_;
    nativePath_ = std::move(other.nativePath_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() { (void)Close(); }

Result<size_t> File::Read(void* buffer, size_t count) {
  if (fd_ < 0) return Status::Error("read: file is not open");
  while (true) {
    ssize_t got = ::read(fd_, buffer, count);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return ErrnoStatus("cannot read", nativePath_, errno);
  }
}

Status File::Write(const void* data, size_t count) {
  if (fd_ < 0) return Status::Error("write: file is not open");
  return WriteAll(fd_, static_cast<const char*>(data), count, nativePath_);
}

Status File::WriteAt(uint64_t offset, const void* data, size_t count) {
  if (fd_ < 0) return Status::Error("write: file is not open");
  if (offset > static_cast<uint64_t>(INT64_MAX) - count) {
    return ErrnoStatus("cannot write", nativePath_, EINVAL);
  }
  if (int error = InjectedWriteError(nativePath_, count); error != 0) {
    return ErrnoStatus("cannot write", nativePath_, error);
  }
  const char* bytes = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t written = ::pwrite(fd_, bytes, count, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return ErrnoStatus("cannot write", nativePath_, errno);
    bytes += written;
    offset += static_cast<uint64_t>(written);
    count -= static_cast<size_t>(written);
  }
  return Status::Ok();
}

Status File::Seek(uint64_t offset) {
  if (fd_ < 0) return Status::Error("seek: file is not open");
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    return ErrnoStatus("cannot seek in", nativePath_, EINVAL);
  }
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return ErrnoStatus("cannot seek in", nativePath_, errno);
  }
  return Status::Ok();
}

Result<uint64_t> File::Size() const {
  if (fd_ < 0) return Status::Error("size: file is not open");
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return ErrnoStatus("cannot read size of", nativePath_, errno);
  return static_cast<uint64_t>(info.st_size);
}

Status File::Flush() {
  if (fd_ < 0) return Status::Error("flush: file is not open");
  if (::fsync(fd_) != 0) return ErrnoStatus("cannot flush", nativePath_, errno);
  return Status::Ok();
}

Status File::Close() {
  if (fd_ < 0) return Status::Ok();
  int fd = fd_;
  fd_ = -1;
  // Linux closes the descriptor even when close reports EINTR: never retry.
  if (::close(fd) != 0 && errno != EINTR) return ErrnoStatus("cannot close", nativePath_, errno);
  return Status::Ok();
}

}  // namespace velotrix::platform
