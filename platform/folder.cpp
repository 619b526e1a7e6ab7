#include "platform/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "file_copy.h"
#include "folder_walk.h"
#include "platform/text_encoding.h"
#include "platform/unique_fd.h"
#include "posix_status.h"

namespace velotrix::platform {
namespace {

using detail::ErrnoStatus;

// Empties the open folder `fd`, as ClearFolderTree says; true when something stays in it.
bool ClearOpenFolder(int fd, const std::function<bool(std::u16string_view name)>& keep) {
  std::optional<std::vector<std::string>> names = detail::NamesInFolder(fd);
  if (!names) return true;
  bool anyLeft = false;
  for (const std::string& name : *names) {
    struct stat info {};
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      anyLeft = true;
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      UniqueFd sub(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      const bool subLeft = !sub.IsValid() || ClearOpenFolder(sub.Get(), keep);
      if (subLeft || ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) anyLeft = true;
      continue;
    }
    Result<std::u16string> wide = Utf8ToUtf16(name);
    if (keep && wide.ok() && keep(*wide)) {
      anyLeft = true;
      continue;
    }
    // A link goes as a link: unlinkat never follows one.
    if (::unlinkat(fd, name.c_str(), 0) != 0) anyLeft = true;
  }
  return anyLeft;
}

// Deepest level below the folder given that TightenFolderTree reaches; it holds one descriptor
// per level.
constexpr int kMaxTightenDepth = 32;

// The mode bits that `entries` never gives to group and others.
mode_t BitsNeverGiven(NewEntries entries) {
  switch (entries) {
    case NewEntries::kAsUmask:
      return 0;
    case NewEntries::kOwnerWritesOnly:
      return 022;
    case NewEntries::kPrivate:
      return 077;
    case NewEntries::kSharedAsParent:
      return 002;
  }
  return 0;
}

// Takes `bits` from the open folder `fd` and what lies below it, as TightenFolderTree says.
void TightenOpenFolder(int fd, mode_t bits, Tighten what, int depth) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) return;
  // A folder that cannot be changed stays as it is: the checks of its users still refuse it.
  if ((info.st_mode & bits) != 0) (void)::fchmod(fd, info.st_mode & 07777 & ~bits);
  if (depth >= kMaxTightenDepth) return;
  std::optional<std::vector<std::string>> names = detail::NamesInFolder(fd);
  if (!names) return;
  // Once nobody else may write the folder, nobody can put a link in place of a file looked at.
  const bool filesHeld =
      what == Tighten::kFoldersAndFiles && ::fstat(fd, &info) == 0 && (info.st_mode & 022) == 0;
  for (const std::string& name : *names) {
    struct stat entry {};
    if (::fstatat(fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(entry.st_mode)) {
      UniqueFd sub(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.IsValid()) TightenOpenFolder(sub.Get(), bits, what, depth + 1);
    } else if (filesHeld && S_ISREG(entry.st_mode) && entry.st_uid == ::geteuid() &&
               (entry.st_mode & bits) != 0) {
      (void)::fchmodat(fd, name.c_str(), entry.st_mode & 07777 & ~bits, 0);
    }
  }
}

// The folder `native` opened to be tightened, never through a link at its end; an invalid
// descriptor (Ok) when nothing is there. Errors: a link, or it cannot be opened.
Result<UniqueFd> OpenToTighten(const std::string& native) {
  UniqueFd fd(::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.IsValid()) return fd;
  const int error = errno;
  struct stat info {};
  if (::lstat(native.c_str(), &info) != 0 && errno == ENOENT) return UniqueFd();
  if (S_ISLNK(info.st_mode)) return Status::Error("\"" + native + "\" is a link");
  return ErrnoStatus("cannot open", native, error);
}

// The parent folder of `native` and the folder itself, opened one part at a time from "/" (or
// from the working folder) without following a link in any part.
struct HeldFolder {
  UniqueFd parent;
  UniqueFd folder;
  std::string name;  // the folder's name in `parent`
};
// Errors name the part refused ("\"/a/link\" is a link"); *missing tells whether a part is not
// there.
Result<HeldFolder> OpenWithoutLinks(const std::string& native, bool* missing) {
  HeldFolder held;
  held.folder.Reset(
      ::open(native.starts_with('/') ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!held.folder.IsValid()) return ErrnoStatus("cannot open", native, errno);
  std::string walked = native.starts_with('/') ? "" : ".";
  size_t start = 0;
  while (start < native.size()) {
    size_t slash = native.find('/', start);
    if (slash == std::string::npos) slash = native.size();
    const std::string part = native.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return Status::Error("\"" + native + "\" holds \"..\"");
    walked += "/" + part;
    Result<UniqueFd> next = detail::OpenFolderAt(held.folder.Get(), part, walked, missing);
    if (!next.ok()) return next.status();
    held.parent = std::move(held.folder);
    held.folder = std::move(*next);
    held.name = part;
  }
  if (!held.parent.IsValid()) return Status::Error("\"" + native + "\" names no folder to clear");
  return held;
}

}  // namespace

namespace detail {

Result<UniqueFd> OpenFolderAt(int parentFd, const std::string& name, const std::string& path,
                              bool* missing) {
  if (missing != nullptr) *missing = false;
  UniqueFd fd(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.IsValid()) return fd;
  const int error = errno;
  struct stat info {};
  if (::fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(info.st_mode)) return Status::Error("\"" + path + "\" is a link");
    if (!S_ISDIR(info.st_mode)) return Status::Error("\"" + path + "\" is not a folder");
  } else if (missing != nullptr && errno == ENOENT) {
    *missing = true;
  }
  return ErrnoStatus("cannot open", path, error);
}

std::optional<std::vector<std::string>> NamesInFolder(int fd) {
  // Listed through a descriptor of its own: the stream takes it over, and closedir closes it.
  UniqueFd listFd(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* dir = listFd.IsValid() ? ::fdopendir(listFd.Get()) : nullptr;
  if (dir == nullptr) return std::nullopt;
  listFd.Release();
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

Status MakeOpenFolderPrivate(int fd, const std::string& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return ErrnoStatus("cannot read", path, errno);
  if (!S_ISDIR(info.st_mode)) return Status::Error("\"" + path + "\" is not a folder");
  if (info.st_uid != ::geteuid()) {
    return Status::Error("\"" + path + "\" belongs to another user (uid " +
                         std::to_string(info.st_uid) + ")");
  }
  if ((info.st_mode & 077) == 0) return Status::Ok();
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  // Whoever may write it could have put anything in it, or may still: it is not the user's alone.
  if ((info.st_mode & 022) != 0) {
    return Status::Error("\"" + path + "\" may be written by other users (mode " + mode +
                         "); it must be mode 0700");
  }
  // Only read or entered by others: what is in it came from the user (or root), unless an entry
  // of another user says otherwise.
  std::optional<std::vector<std::string>> names = NamesInFolder(fd);
  if (!names) return ErrnoStatus("cannot list", path, errno);
  for (const std::string& name : *names) {
    struct stat entry {};
    if (::fstatat(fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        entry.st_uid != ::geteuid()) {
      return Status::Error("\"" + path + "\" is open to other users and holds \"" + name +
                           "\" of another user (uid " + std::to_string(entry.st_uid) +
                           "); it must be mode 0700");
    }
  }
  if (::fchmod(fd, info.st_mode & 07700) != 0) {
    return ErrnoStatus("cannot close to other users", path, errno);
  }
  return Status::Ok();
}

}  // namespace detail

Status ClearFolderTree(const PathText& folder,
                       const std::function<bool(std::u16string_view name)>& keep) {
  Result<std::string> native = folder.ToNative();
  if (!native.ok()) return native.status().WithContext("bad path text");
  bool missing = false;
  Result<HeldFolder> held = OpenWithoutLinks(*native, &missing);
  if (missing) return Status::Ok();
  if (!held.ok()) return held.status();
  // Removed from the parent held: a link planted on the way since is never followed.
  if (!ClearOpenFolder(held->folder.Get(), keep)) {
    (void)::unlinkat(held->parent.Get(), held->name.c_str(), AT_REMOVEDIR);
  }
  return Status::Ok();
}

Status TightenFolderTree(const PathText& folder, NewEntries entries, Tighten what) {
  Result<std::string> native = folder.ToNative();
  if (!native.ok()) return native.status().WithContext("bad path text");
  Result<UniqueFd> fd = OpenToTighten(*native);
  if (!fd.ok() || !fd->IsValid()) return fd.status();
  TightenOpenFolder(fd->Get(), BitsNeverGiven(entries), what, 0);
  return Status::Ok();
}

Status CloseAccountFolders(const PathText& accounts) {
  Result<std::string> native = accounts.ToNative();
  if (!native.ok()) return native.status().WithContext("bad path text");
  Result<UniqueFd> fd = OpenToTighten(*native);
  if (!fd.ok() || !fd->IsValid()) return fd.status();
  const mode_t kPrivateBits = BitsNeverGiven(NewEntries::kPrivate);
  struct stat info {};
  if (::fstat(fd->Get(), &info) == 0 && info.st_uid == ::geteuid()) {
    TightenOpenFolder(fd->Get(), kPrivateBits, Tighten::kFoldersAndFiles, 0);
    return Status::Ok();
  }
  // A folder of another user's, shared: only the user's own account folders in it change.
  std::optional<std::vector<std::string>> names = detail::NamesInFolder(fd->Get());
  if (!names) return ErrnoStatus("cannot list", *native, errno);
  for (const std::string& name : *names) {
    UniqueFd sub(
        ::openat(fd->Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.IsValid()) TightenOpenFolder(sub.Get(), kPrivateBits, Tighten::kFoldersAndFiles, 1);
  }
  return Status::Ok();
}

Result<std::vector<FolderEntry>> ListFolder(const PathText& folder) {
  Result<std::string> native = folder.ToNative();
  if (!native.ok()) return native.status().WithContext("bad path text");
  DIR* dir = ::opendir(native->c_str());
  if (dir == nullptr) return ErrnoStatus("cannot list", *native, errno);
  std::vector<FolderEntry> entries;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name.find('\\') != std::string::npos) continue;
    Result<std::u16string> wide = Utf8ToUtf16(name);
    if (!wide.ok()) continue;
    struct stat info {};
    // Links are taken as what they are, not what they point at: a copy never follows one.
    const bool isFolder = ::fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISDIR(info.st_mode);
    entries.push_back({std::move(*wide), isFolder});
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

Status CopyFileReplacing(const PathText& from, const PathText& to, uint32_t newFileMode) {
  Result<std::string> source = from.ToNative();
  if (!source.ok()) return source.status().WithContext("bad path text");
  Result<std::string> target = to.ToNative();
  if (!target.ok()) return target.status().WithContext("bad path text");
  return detail::CopyThroughTemporary(*source, *target, {.newFileMode = newFileMode});
}

Status MarkExecutable(const PathText& path) {
  Result<std::string> native = path.ToNative();
  if (!native.ok()) return native.status().WithContext("bad path text");
  struct stat info {};
  if (::stat(native->c_str(), &info) != 0) return ErrnoStatus("cannot read", *native, errno);
  if (::chmod(native->c_str(), (info.st_mode & 07777) | S_IXUSR) != 0) {
    return ErrnoStatus("cannot set mode of", *native, errno);
  }
  return Status::Ok();
}

}  // namespace velotrix::platform
