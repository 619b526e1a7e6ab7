#include "platform/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "file_copy.h"
#include "platform/runtime_folder.h"
#include "platform/text_encoding.h"

namespace velotrix::platform {
namespace {

Status FolderErrnoStatus(std::string_view what, const std::string& nativePath, int error) {
  return Status::Error(std::string(what) + " \"" + nativePath + "\": " + std::strerror(error));
}

// Empties the open folder `fd`, as ClearFolderTree says; true when something stays in it.
bool ClearOpenFolder(int fd, const std::function<bool(std::u16string_view name)>& keep) {
  // Listed through a descriptor of its own: closedir closes that one.
  const int listFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (dir == nullptr) {
    if (listFd >= 0) ::close(listFd);
    return true;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  bool anyLeft = false;
  for (const std::string& name : names) {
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

}  // namespace

Status ClearFolderTree(const PathText& folder,
                       const std::function<bool(std::u16string_view name)>& keep) {
  Result<std::string> native = folder.ToNative();
  if (!native.ok()) return native.status().WithContext("bad path text");
  struct stat info {};
  if (::lstat(native->c_str(), &info) != 0) {
    if (errno == ENOENT) return Status::Ok();
    return FolderErrnoStatus("cannot read", *native, errno);
  }
  if (S_ISLNK(info.st_mode)) return Status::Error("\"" + *native + "\" is a link");
  if (!S_ISDIR(info.st_mode)) return Status::Error("\"" + *native + "\" is not a folder");
  UniqueFd fd(::open(native->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.IsValid()) return FolderErrnoStatus("cannot open", *native, errno);
  // rmdir never follows a link either; a folder that keeps files stays.
  if (!ClearOpenFolder(fd.Get(), keep)) (void)::rmdir(native->c_str());
  return Status::Ok();
}

Result<std::vector<FolderEntry>> ListFolder(const PathText& folder) {
  Result<std::string> native = folder.ToNative();
  if (!native.ok()) return native.status().WithContext("bad path text");
  DIR* dir = ::opendir(native->c_str());
  if (dir == nullptr) return FolderErrnoStatus("cannot list", *native, errno);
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
  if (::stat(native->c_str(), &info) != 0) return FolderErrnoStatus("cannot read", *native, errno);
  if (::chmod(native->c_str(), (info.st_mode & 07777) | S_IXUSR) != 0) {
    return FolderErrnoStatus("cannot set mode of", *native, errno);
  }
  return Status::Ok();
}

}  // namespace velotrix::platform
