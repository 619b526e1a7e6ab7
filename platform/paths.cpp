#include "platform/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "folder_walk.h"
#include "platform/accounts.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/folder.h"
#include "platform/path_text.h"
#include "platform/runtime_folder.h"
#include "platform/unique_fd.h"
#include "posix_status.h"

namespace velotrix::platform {
namespace {

// An absolute path from the environment without trailing "/"; nullopt when relative or empty
// (the XDG rules ignore relative values).
std::optional<std::string> AbsoluteOrNothing(std::optional<std::string> value) {
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  while (value->size() > 1 && value->back() == '/') value->pop_back();
  return value;
}

// Most links followed on the way to the run-time folder, as the kernel's own limit.
constexpr int kMaxLinksFollowed = 40;

// `path` (absolute) with every link on the way followed, each checked to be the user's own or
// the system's (uid 0 owns links such as /var/run): a link of anyone else could be turned to a
// folder of theirs at any time. Lexical otherwise: "." and ".." apply to the folder reached.
Result<std::string> FollowOwnLinks(const std::string& path) {
  std::vector<std::string> pending;  // components still to walk, the next one last
  auto push = [&pending](std::string_view text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
      size_t slash = text.find('/', start);
      if (slash == std::string_view::npos) slash = text.size();
      if (slash > start) parts.emplace_back(text.substr(start, slash - start));
      start = slash + 1;
    }
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
  };
  push(path);
  std::string reached;  // no links in it; "" is "/"
  int links = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      reached.erase(std::min(reached.size(), reached.find_last_of('/')));
      continue;
    }
    const std::string next = reached + "/" + part;
    struct stat info {};
    if (::lstat(next.c_str(), &info) != 0) {
      return Status::Error("\"" + next + "\": " + std::strerror(errno));
    }
    if (!S_ISLNK(info.st_mode)) {
      reached = next;
      continue;
    }
    if (info.st_uid != geteuid() && info.st_uid != 0) {
      return Status::Error("the link \"" + next + "\" belongs to another user (uid " +
                           std::to_string(info.st_uid) + ")");
    }
    if (++links > kMaxLinksFollowed) return Status::Error("too many links in \"" + path + "\"");
    std::vector<char> target(4096);
    const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
      return Status::Error("cannot read the link \"" + next + "\"");
    }
    const std::string_view text(target.data(), static_cast<size_t>(length));
    if (text.front() == '/') reached.clear();
    push(text);
  }
  return reached.empty() ? std::string("/") : reached;
}

// `path` quoted for a shell command line the user may copy: "/home/u/a b" -> "\"/home/u/a b\"".
std::string ShellQuoted(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Why others than the user may write `folder` (its lstat `info`), and the chmod that mends it;
// Ok when only the user may. Group write is the user's alone when the folder's group is the
// user's own primary group that nobody else has (a group per user, as a umask of 002 expects).
Status CheckWrittenByTheUserAlone(const std::string& folder, const struct stat& info,
                                  const AccountDatabase& accounts) {
  std::string reasons;
  std::string bits;
  if ((info.st_mode & S_IWGRP) != 0) {
    Status alone = CheckGroupIsTheUsersAlone(accounts, ::geteuid(), info.st_gid);
    if (!alone.ok()) {
      reasons = alone.message();
      bits = "g";
    }
  }
  if ((info.st_mode & S_IWOTH) != 0) {
    reasons += std::string(reasons.empty() ? "" : ", and ") + "every user may write it";
    bits += "o";
  }
  if (bits.empty()) return Status::Ok();
  return Status::Error(reasons + "; mend with: chmod " + bits + "-w " + ShellQuoted(folder));
}

// Every folder above `nativePath` (absolute), with the links on the way followed as
// FollowOwnLinks follows them: each must be the user's or root's, and written by the user or
// root alone (CheckWrittenByTheUserAlone) unless it is root's and sticky (/tmp), where no one can
// move another's entry. Whoever else could write one of them could put a folder of their own in
// place of the next.
// The same for the folder `existing` (absolute, there) and every folder above it, on the way to
// `nativePath` below it.
Status CheckFolderAndAbove(const std::string& existing, const std::string& nativePath,
                           const AccountDatabase& accounts) {
  Result<std::string> parent = FollowOwnLinks(existing);
  if (!parent.ok()) return parent.status();
  // The parent's path holds no link any more: each prefix is a folder on the way.
  std::string walked;
  size_t start = 0;
  for (;;) {
    const std::string folder = walked.empty() ? "/" : walked;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
      return Status::Error("\"" + folder + "\": " + std::strerror(errno));
    }
    if (info.st_uid != geteuid() && info.st_uid != 0) {
      return Status::Error("\"" + folder + "\", on the way to \"" + nativePath +
                           "\", belongs to another user (uid " + std::to_string(info.st_uid) + ")");
    }
    const bool sharedSticky = info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0;
    if (!sharedSticky) {
      if (Status alone = CheckWrittenByTheUserAlone(folder, info, accounts); !alone.ok()) {
        return alone.WithContext("\"" + folder + "\", on the way to \"" + nativePath +
                                 "\", may be written by other users");
      }
    }
    if (start >= parent->size()) break;
    size_t next = parent->find('/', start + 1);
    if (next == std::string::npos) next = parent->size();
    walked = parent->substr(0, next);
    start = next;
  }
  return Status::Ok();
}

Status CheckFoldersAbove(const std::string& nativePath, const AccountDatabase& accounts) {
  const size_t slash = nativePath.find_last_of('/');
  if (slash == std::string::npos) return Status::Error("\"" + nativePath + "\" is not absolute");
  return CheckFolderAndAbove(slash == 0 ? "/" : nativePath.substr(0, slash), nativePath, accounts);
}

// Looks `nativePath` up into *info (through `lookUp`, stat or lstat); when nothing is there,
// creates it mode 0700, its missing parents with no group or other write, and looks again.
Status MakePrivateFolderIfMissing(const std::string& nativePath, struct stat* info,
                                  int (*lookUp)(const char*, struct stat*)) {
  if (lookUp(nativePath.c_str(), info) == 0) return Status::Ok();
  Status made = CreateDirectories(PathText::FromNative(nativePath), NewEntries::kPrivate);
  if (!made.ok()) return made;
  if (lookUp(nativePath.c_str(), info) != 0) {
    return detail::ErrnoStatus("cannot read", nativePath, errno);
  }
  return Status::Ok();
}

// When nothing is at `nativePath` (absolute), the deepest folder above it that exists and every
// folder above that pass CheckFolderAndAbove: nothing is made below a folder that others may write
// or that a link of another user leads to. Ok when something is there.
Status CheckBeforeMaking(const std::string& nativePath, const AccountDatabase& accounts) {
  struct stat info {};
  if (::lstat(nativePath.c_str(), &info) == 0) return Status::Ok();
  std::string existing = nativePath;
  while (existing.size() > 1 && ::stat(existing.c_str(), &info) != 0) {
    const size_t slash = existing.find_last_of('/');
    if (slash == std::string::npos) return Status::Error("\"" + nativePath + "\" is not absolute");
    existing.erase(std::max<size_t>(slash, 1));
  }
  return CheckFolderAndAbove(existing, nativePath, accounts);
}

// A folder there that holds the user's files: with the links on the way followed (each the
// user's or root's), it must be a folder of the user that nobody else may write, below folders as
// CheckFoldersAbove wants.
Status CheckExistingOwnTree(const std::string& nativePath, const AccountDatabase& accounts) {
  struct stat info {};
  Result<std::string> followed = FollowOwnLinks(nativePath);
  if (!followed.ok()) return followed.status();
  if (::stat(followed->c_str(), &info) != 0) {
    return detail::ErrnoStatus("cannot read", *followed, errno);
  }
  if (!S_ISDIR(info.st_mode)) return Status::Error("\"" + nativePath + "\" is not a folder");
  if (info.st_uid != geteuid()) {
    return Status::Error("\"" + *followed + "\" belongs to another user (uid " +
                         std::to_string(info.st_uid) + ")");
  }
  if (Status alone = CheckWrittenByTheUserAlone(*followed, info, accounts); !alone.ok()) {
    return alone.WithContext("\"" + *followed + "\" may be written by other users");
  }
  return CheckFoldersAbove(*followed, accounts);
}

// The checks of EnsureOwnTree that make nothing: all of them for a folder there, those of the
// folders above it (CheckBeforeMaking) for a missing one.
Status CheckOwnTree(const std::string& nativePath, const AccountDatabase& accounts) {
  struct stat info {};
  if (::stat(nativePath.c_str(), &info) != 0) return CheckBeforeMaking(nativePath, accounts);
  return CheckExistingOwnTree(nativePath, accounts);
}

// A folder that holds the user's files: once the folders above it passed CheckBeforeMaking, made
// when missing as `newFolders` says; then checked as CheckExistingOwnTree says.
Status EnsureOwnTree(const std::string& nativePath, const AccountDatabase& accounts,
                     NewEntries newFolders) {
  struct stat info {};
  if (::stat(nativePath.c_str(), &info) != 0) {
    if (Status above = CheckBeforeMaking(nativePath, accounts); !above.ok()) return above;
    Status made = CreateDirectories(PathText::FromNative(nativePath), newFolders);
    if (!made.ok()) return made;
  }
  return CheckExistingOwnTree(nativePath, accounts);
}

// Closes the per-user data folder to others, as a new one is made: it holds the saved logins
// (common.db). Through its descriptor, opened without following a link at its end; the links on
// the way were followed and checked to be the user's or root's.
void CloseUserDataFolder(const std::string& nativePath) {
  Result<std::string> followed = FollowOwnLinks(nativePath);
  if (!followed.ok()) return;
  UniqueFd folder(::open(followed->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (folder.IsValid() && ::fstat(folder.Get(), &info) == 0 && info.st_uid == ::geteuid() &&
      (info.st_mode & 077) != 0) {
    (void)::fchmod(folder.Get(), info.st_mode & 07700);
  }
}

}  // namespace

Result<std::optional<std::string>> Paths::VelotrixHome() const {
  std::optional<std::string> value = Env("VELOTRIX_HOME");
  if (!value || value->empty()) return std::optional<std::string>();
  // A relative value would name another folder from every working folder: it is refused rather
  // than left for the real home, where separate runs would share one account's data.
  if (value->front() != '/') {
    return Status::Error("VELOTRIX_HOME must be an absolute path, not \"" + *value + "\"");
  }
  return AbsoluteOrNothing(std::move(value));
}

Paths Paths::FromEnvironment() {
  return Paths([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

std::optional<std::string> Paths::Env(const char* name) const { return env_(name); }

Result<std::string> Paths::HomeDir() const {
  if (auto home = AbsoluteOrNothing(Env("HOME"))) return *home;
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::string(found->pw_dir);
  }
  return Status::Error("cannot find the home folder: HOME is not set");
}

Result<std::string> Paths::UserDataNative() const {
  Result<std::optional<std::string>> velotrixHome = VelotrixHome();
  if (!velotrixHome.ok()) return velotrixHome.status();
  if (*velotrixHome) return **velotrixHome + "/user";
  if (auto dataHome = AbsoluteOrNothing(Env("XDG_DATA_HOME"))) return *dataHome + "/velotrix";
  Result<std::string> home = HomeDir();
  if (!home.ok()) return home;
  return *home + "/.local/share/velotrix";
}

Result<std::pair<std::string, bool>> Paths::MachineDataNative() const {
  Result<std::optional<std::string>> velotrixHome = VelotrixHome();
  if (!velotrixHome.ok()) return velotrixHome.status();
  if (*velotrixHome) return std::pair{**velotrixHome + "/machine", false};
  if (auto machine = AbsoluteOrNothing(Env("VELOTRIX_MACHINE_DIR"))) {
    return std::pair{*machine, true};
  }
  const char* kSystemMachineDir = "/var/lib/velotrix";
  if (::access(kSystemMachineDir, W_OK | X_OK) == 0) {
    return std::pair{std::string(kSystemMachineDir), true};
  }
  Result<std::string> user = UserDataNative();
  if (!user.ok()) return user.status();
  return std::pair{*user + "/machine", false};
}

bool Paths::MachineDataShared() const {
  Result<std::pair<std::string, bool>> machine = MachineDataNative();
  return machine.ok() && machine->second;
}

Result<std::string> Paths::NativeUnmade(Folder folder) const {
  if (folder == Folder::kExecutable) return ExecutableDirNative();
  Result<std::optional<std::string>> home = VelotrixHome();
  if (!home.ok()) return home.status();
  const std::optional<std::string>& velotrixHome = *home;
  switch (folder) {
    case Folder::kUserData:
      return UserDataNative();
    case Folder::kMachineData: {
      Result<std::pair<std::string, bool>> machine = MachineDataNative();
      if (!machine.ok()) return machine.status();
      return machine->first;
    }
    case Folder::kDocuments:
    case Folder::kPictures: {
      bool documents = folder == Folder::kDocuments;
      if (velotrixHome) return *velotrixHome + (documents ? "/documents" : "/pictures");
      auto fromXdg = AbsoluteOrNothing(Env(documents ? "XDG_DOCUMENTS_DIR" : "XDG_PICTURES_DIR"));
      if (fromXdg) return *fromXdg;
      Result<std::string> home = HomeDir();
      if (!home.ok()) return home;
      return *home + (documents ? "/Documents" : "/Pictures");
    }
    case Folder::kTemp:
      return velotrixHome ? *velotrixHome + "/tmp"
                          : AbsoluteOrNothing(Env("TMPDIR")).value_or("/tmp");
    case Folder::kRuntime: {
      if (velotrixHome) return *velotrixHome + "/run";
      if (Result<std::string> xdgRuntime = UsableRuntimeDir(); xdgRuntime.ok()) {
        return *xdgRuntime + "/velotrix";
      }
      Result<std::string> user = UserDataNative();
      if (!user.ok()) return user;
      return *user + "/run";
    }
    case Folder::kRegistry: {
      Result<std::string> user = UserDataNative();
      if (!user.ok()) return user;
      return *user + "/registry";
    }
    case Folder::kExecutable:
      return ExecutableDirNative();
    case Folder::kApplications: {
      if (velotrixHome) return *velotrixHome + "/applications";
      if (auto dataHome = AbsoluteOrNothing(Env("XDG_DATA_HOME"))) {
        return *dataHome + "/applications";
      }
      Result<std::string> home = HomeDir();
      if (!home.ok()) return home;
      return *home + "/.local/share/applications";
    }
  }
  return Status::Error("unknown folder");
}

Result<std::string> Paths::Native(Folder folder) const {
  if (folder != Folder::kTemp && folder != Folder::kRuntime && folder != Folder::kRegistry) {
    return NativeUnmade(folder);
  }
  Result<std::optional<std::string>> home = VelotrixHome();
  if (!home.ok()) return home.status();
  const std::optional<std::string>& velotrixHome = *home;
  switch (folder) {
    case Folder::kTemp: {
      Result<std::string> temp = NativeUnmade(folder);
      if (!temp.ok()) return temp;
      // Under VELOTRIX_HOME the folder is the programs' own, made only where the folders above it
      // pass; $TMPDIR is the user's.
      if (velotrixHome) {
        if (Status above = CheckBeforeMaking(*temp, *accounts_); !above.ok()) {
          return above.WithContext("temporary folder");
        }
      }
      Status created =
          CreateDirectories(PathText::FromNative(*temp),
                            velotrixHome ? NewEntries::kOwnerWritesOnly : NewEntries::kAsUmask);
      if (!created.ok()) return created.WithContext("temporary folder");
      return temp;
    }
    case Folder::kRuntime: {
      std::string runtime;
      if (velotrixHome) {
        runtime = *velotrixHome + "/run";
        // Nothing is made below a folder others may write, or through another user's link.
        if (Status above = CheckBeforeMaking(runtime, *accounts_); !above.ok()) {
          return above.WithContext("run-time folder");
        }
      } else if (Result<std::string> xdgRuntime = UsableRuntimeDir(); xdgRuntime.ok()) {
        runtime = *xdgRuntime + "/velotrix";
      } else {
        // A fixed name in a shared folder could be taken first by another user; the user's own
        // data folder cannot.
        if (Env("XDG_RUNTIME_DIR")) {
          DebugOutput("paths: XDG_RUNTIME_DIR not used: " + xdgRuntime.message() + "\n");
        }
        Result<std::string> user = OwnUserDataNative();
        if (!user.ok()) return user.status().WithContext("run-time folder");
        runtime = *user + "/run";
      }
      Status checked = EnsurePrivateFolder(runtime);
      if (checked.ok()) checked = CheckFoldersAbove(runtime, *accounts_);
      if (!checked.ok()) return checked.WithContext("run-time folder");
      return runtime;
    }
    default: {
      // The registry: the data folder made, or refused, as the user's own before anything is
      // made in it.
      Result<std::string> user = OwnUserDataNative();
      if (!user.ok()) return user.status().WithContext("registry folder");
      const std::string registry = *user + "/registry";
      Status checked = EnsurePrivateFolder(registry);
      if (!checked.ok()) return checked.WithContext("registry folder");
      return registry;
    }
  }
}

Result<std::u16string> Paths::Wide(Folder folder) const {
  Result<std::string> native = Native(folder);
  if (!native.ok()) return native.status();
  return WideFromNativePath(*native);
}

Result<std::string> Paths::Text(Folder folder) const {
  Result<std::string> native = Native(folder);
  if (!native.ok()) return native;
  return TextFromNativePath(*native);
}

Status Paths::PrepareOwnFolders() const {
  Result<std::string> user = UserDataNative();
  if (!user.ok()) return user.status().WithContext("the per-user data folder");
  Result<std::optional<std::string>> velotrixHome = VelotrixHome();
  if (!velotrixHome.ok()) return velotrixHome.status();
  // Before the checks: an earlier run may have made these folders and files under a umask that
  // let its group write them. A link or a folder that cannot change is left to the checks. The
  // temporary and documents folders may hold files the user named, which keep their modes.
  (void)TightenFolderTree(PathText::FromNative(*user), NewEntries::kOwnerWritesOnly,
                          Tighten::kFoldersAndFiles);
  if (*velotrixHome) {
    for (const auto& [tree, what] : {std::pair{"/tmp", Tighten::kFolders},
                                     {"/documents", Tighten::kFolders},
                                     {"/machine", Tighten::kFoldersAndFiles}}) {
      (void)TightenFolderTree(PathText::FromNative(**velotrixHome + tree),
                              NewEntries::kOwnerWritesOnly, what);
    }
  }
  Result<std::string> documents = Native(Folder::kDocuments);
  if (!documents.ok()) return documents.status().WithContext("the documents folder");
  Result<std::pair<std::string, bool>> machine = MachineDataNative();
  if (!machine.ok()) return machine.status().WithContext("the machine's data folder");
  struct OwnTree {
    const std::string& folder;
    const char* name;
    NewEntries newFolders;
  };
  std::vector<OwnTree> trees = {
      {*documents, "the documents folder", NewEntries::kOwnerWritesOnly},
      {*user, "the per-user data folder", NewEntries::kPrivate},
  };
  // After the data folder, which may hold it (made 0700 then).
  if (!machine->second) {
    trees.push_back({machine->first, "the machine's data folder", NewEntries::kOwnerWritesOnly});
  }
  // Each is checked before any is made: one that is refused is left as it is, with nothing made
  // in it or beside it.
  for (const OwnTree& tree : trees) {
    if (Status own = CheckOwnTree(tree.folder, *accounts_); !own.ok()) {
      return own.WithContext(tree.name);
    }
  }
  for (const OwnTree& tree : trees) {
    if (Status own = EnsureOwnTree(tree.folder, *accounts_, tree.newFolders); !own.ok()) {
      return own.WithContext(tree.name);
    }
  }
  CloseUserDataFolder(*user);
  if (!*velotrixHome) return Status::Ok();
  return Native(Folder::kTemp).status();
}

Result<std::string> Paths::OwnUserDataNative() const {
  Result<std::string> user = UserDataNative();
  if (!user.ok()) return user;
  Status checked = EnsureOwnTree(*user, *accounts_, NewEntries::kPrivate);
  if (!checked.ok()) return checked.WithContext("per-user data folder");
  return user;
}

Result<std::string> Paths::UsableRuntimeDir() const {
  const std::optional<std::string> value = Env("XDG_RUNTIME_DIR");
  if (!value || value->empty()) return Status::Error("XDG_RUNTIME_DIR is not set");
  if (value->front() != '/') return Status::Error("XDG_RUNTIME_DIR is not an absolute path");
  Result<std::string> folder = FollowOwnLinks(*value);
  if (!folder.ok()) return folder;
  struct stat info {};
  if (::lstat(folder->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return Status::Error("\"" + *folder + "\" is not a folder");
  }
  if (info.st_uid != geteuid()) {
    return Status::Error("\"" + *folder + "\" belongs to another user (uid " +
                         std::to_string(info.st_uid) + ")");
  }
  if ((info.st_mode & 07777) != 0700) return Status::Error("\"" + *folder + "\" is not mode 0700");
  if (Status above = CheckFoldersAbove(*folder, *accounts_); !above.ok()) return above;
  return folder;
}

Result<std::u16string> Paths::PrivateFolderIn(Result<std::string> base,
                                              std::u16string_view name) const {
  Result<std::string> fileName = RuntimeFileName(name);
  if (!fileName.ok()) return fileName.status().WithContext("private folder");
  if (!base.ok()) return base.status();
  const std::string folder = *base + "/" + *fileName;
  Status checked = EnsurePrivateFolder(folder);
  if (!checked.ok()) return checked.WithContext("private folder");
  return WideFromNativePath(folder);
}

Result<std::u16string> Paths::PrivateUserFolder(std::u16string_view name) const {
  return PrivateFolderIn(Native(Folder::kRuntime), name);
}

Result<std::u16string> Paths::PrivateDataFolder(std::u16string_view name) const {
  Result<std::string> base = OwnUserDataNative();
  // Its links followed once, here, each checked to be the user's or root's (a home reached
  // through /home -> /data/home): the callers open every part below without following a link.
  if (base.ok()) {
    Result<std::string> followed = FollowOwnLinks(*base);
    base = followed.ok() ? followed : followed.status().WithContext("per-user data folder");
  }
  return PrivateFolderIn(std::move(base), name);
}

Result<std::string> AbsoluteFromWorkingFolder(std::string_view nativePath) {
  if (nativePath.empty()) return Status::Error("an empty path names no folder");
  std::string path(nativePath);
  if (path.front() != '/') {
    std::vector<char> buffer(4096);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) {
      return detail::ErrnoStatus("cannot read the working folder", errno);
    }
    std::string base(buffer.data());
    while (path.starts_with("./")) path.erase(0, 2);
    if (path == ".") path.clear();
    path = base == "/" ? "/" + path : base + "/" + path;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

Result<std::string> ExecutableDirNative() {
  std::vector<char> buffer(4096);
  ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) {
    return Status::Error("cannot read /proc/self/exe");
  }
  std::string exe(buffer.data(), static_cast<size_t>(length));
  size_t slash = exe.find_last_of('/');
  if (slash == std::string::npos) return Status::Error("executable path has no folder: " + exe);
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

Status EnsurePrivateFolder(const std::string& nativePath) {
  struct stat info {};
  if (Status made = MakePrivateFolderIfMissing(nativePath, &info, ::lstat); !made.ok()) return made;
  // Never followed: the folder it names could be anyone's, or move under the check.
  if (S_ISLNK(info.st_mode)) return Status::Error("\"" + nativePath + "\" is a link");
  if (!S_ISDIR(info.st_mode)) return Status::Error("\"" + nativePath + "\" is not a folder");
  // Checked, and closed when it must be, through one descriptor: what is checked is what changes.
  UniqueFd folder(::open(nativePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.IsValid()) {
    if (errno == ELOOP) return Status::Error("\"" + nativePath + "\" is a link");
    return detail::ErrnoStatus("cannot open", nativePath, errno);
  }
  return detail::MakeOpenFolderPrivate(folder.Get(), nativePath);
}

}  // namespace velotrix::platform
