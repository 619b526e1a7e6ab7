// Every folder of the system comes from one Paths object: VELOTRIX_HOME moves all of them (tests
// point it at a fresh temporary folder); without it the XDG folders are used. A relative
// VELOTRIX_HOME is an error for every folder it would move, never a fall-back to the XDG folders
// (programs make their own --home absolute first). Folders are given as
// native paths or in the system's path forms ("/home/a" reads "\home\a"). A Paths object reads the
// environment it was given on each call; safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/accounts.h"
#include "platform/export.h"
#include "platform/status.h"

namespace velotrix::platform {

enum class Folder {
  // Per-user application data: $VELOTRIX_HOME/user, else $XDG_DATA_HOME/velotrix (default
  // ~/.local/share/velotrix).
  kUserData,
  // Application data shared by all users of the machine: $VELOTRIX_HOME/machine, else
  // $VELOTRIX_MACHINE_DIR, else /var/lib/velotrix when it exists and the user may write it, else
  // the folder "machine" in the per-user folder (an installation for one user).
  kMachineData,
  // The user's documents and pictures: $VELOTRIX_HOME/documents and /pictures, else
  // $XDG_DOCUMENTS_DIR / $XDG_PICTURES_DIR, else ~/Documents and ~/Pictures.
  kDocuments,
  kPictures,
  // The temporary folder: $VELOTRIX_HOME/tmp, else $TMPDIR, else /tmp. Created when missing
  // (under VELOTRIX_HOME with its missing parents, none writable by group or others, once the
  // folders above it that exist passed the checks of kRuntime).
  kTemp,
  // Run-time files (pipes, lock files, volatile registry keys): $VELOTRIX_HOME/run, else
  // $XDG_RUNTIME_DIR/velotrix when $XDG_RUNTIME_DIR is the user's own (UsableRuntimeDir), else
  // the folder "run" in the per-user folder; never a fixed name in a folder other users can
  // write. Created mode 0700 when missing (missing parents with no group or other write), once
  // the folders above it that exist passed the checks below; an error unless it is a real folder
  // (a link is refused as one, never followed) owned by the user that nobody else may write (one
  // that others may only read or enter is closed to them, as EnsurePrivateFolder says), and
  // every folder above it (links on the way followed, each the user's or root's) belongs to the
  // user or to root and is written by nobody else, or is root's and sticky like /tmp (nothing
  // else is tried then). A folder its group may write passes only
  // when that group is the user's primary group and nobody else's (CheckGroupIsTheUsersAlone);
  // the error names the folder, the reason and the chmod that mends it:
  //   "\"/home/u/.local\", on the way to \"/home/u/.local/share/velotrix/run\", may be written
  //   by other users: its group \"staff\" (gid 50) is not the user's own group; mend with: chmod
  //   g-w \"/home/u/.local\""
  kRuntime,
  // The registry hives: the folder "registry" in the per-user folder. Created mode 0700, once the
  // per-user folder passed the checks PrepareOwnFolders makes of it (made 0700 when missing).
  kRegistry,
  // The folder of the running executable (/proc/self/exe).
  kExecutable,
  // Desktop entries: $VELOTRIX_HOME/applications, else $XDG_DATA_HOME/applications (default
  // ~/.local/share/applications).
  kApplications,
};

class VELOTRIX_EXPORT Paths {
 public:
  // Looks an environment variable up; nullopt when it is not set.
  using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

  // Reads the process environment (getenv) at each call.
  static Paths FromEnvironment();
  // `accounts` (null: SystemAccounts()) tells whose a folder's group is; it must outlive the
  // object.
  explicit Paths(EnvLookup env, const AccountDatabase* accounts = nullptr)
      : env_(std::move(env)), accounts_(accounts != nullptr ? accounts : &SystemAccounts()) {}

  // The folder as a native path without a trailing "/". Folders are not created unless the
  // comment of Folder says so.
  Result<std::string> Native(Folder folder) const;
  // The folder as Native names it, but neither made nor checked, for a check that must pass
  // before anything is made: the temporary and registry folders where they would be, the
  // run-time folder in XDG_RUNTIME_DIR when UsableRuntimeDir takes it, else in the data folder.
  Result<std::string> NativeUnmade(Folder folder) const;
  // The folder as UTF-16 path text without a trailing "\", e.g.
  // u"\\home\\a\\.local\\share\\velotrix".
  Result<std::u16string> Wide(Folder folder) const;
  // The folder as GBK path text without a trailing "\"; an error when GBK cannot represent it.
  Result<std::string> Text(Folder folder) const;

  // This user's private folder `name` in the run-time folder, for small files that one program
  // of the user leaves for another (the updater's settings file), as UTF-16 path text. Created
  // mode 0700, then checked as EnsurePrivateFolder does. Errors: a name RuntimeFileName refuses;
  // the run-time folder is refused; the folder cannot be made, or it belongs to another user or
  // is open to others (then it is left as it is).
  //   name u"QZ2012Renewdate_chinese", XDG_RUNTIME_DIR=/run/user/1000 ->
  //   u"\\run\\user\\1000\\velotrix\\QZ2012Renewdate_chinese"
  Result<std::u16string> PrivateUserFolder(std::u16string_view name) const;
  // The same in the per-user data folder, for large files (a staged update), which the run-time
  // folder, usually a small memory file system, may not hold. The per-user data folder must be
  // the user's own (created mode 0700 when missing). The links on the way to it are followed
  // (each must be the user's or root's, as for kRuntime), so that the path returned holds none
  // and its users can open every part without following one (ClearFolderTree).
  //   name u"QZ2012Renewdate_chinese", no VELOTRIX_HOME or XDG_DATA_HOME, HOME=/home/a ->
  //   u"\\home\\a\\.local\\share\\velotrix\\QZ2012Renewdate_chinese"
  //   the same where /home -> /data/home -> u"\\data\\home\\a\\...\\QZ2012Renewdate_chinese"
  Result<std::u16string> PrivateDataFolder(std::u16string_view name) const;

  // Makes and checks the folders that hold the user's files, for a messenger's start: the
  // documents folder that holds the accounts' folders, and the per-user machine folder when the
  // machine's data is not shared (MachineDataShared) are each made when missing (no group or
  // other write) and must be folders of the user (links on the way followed, each the user's or
  // root's) that nobody else may write, as every folder above them (as for kRuntime); then the
  // per-user data folder is made (mode 0700 when missing; links followed) and checked the same
  // way, and, under VELOTRIX_HOME, the temporary folder. A folder is made only once the folders
  // above it that exist passed these checks. The trees the programs make for themselves (the
  // per-user data folder, and under VELOTRIX_HOME the temporary, documents and machine folders)
  // are tightened first where an earlier run left their folders writable by group or others
  // (TightenFolderTree), and the files of the per-user data and machine folders with them, and a
  // per-user data folder that others may enter is closed (0700, as a new one is made); a
  // documents folder of the user's own keeps its modes.
  // Errors name the folder refused, its reason and the chmod that mends it:
  //   "the documents folder: \"/home/u/Documents\" may be written by other users: its group
  //   \"staff\" (gid 50) is not the user's own group; mend with: chmod g-w \"/home/u/Documents\""
  // ("the machine's data folder: ...", "the per-user data folder: ...", the temporary folder's).
  Status PrepareOwnFolders() const;

  // Whether the machine's data folder (kMachineData) is the one every user of the machine shares
  // ($VELOTRIX_MACHINE_DIR, /var/lib/velotrix), whose folders and files keep the sharing it gives
  // (NewEntries::kSharedAsParent); false for a folder of the user's own ($VELOTRIX_HOME/machine,
  // the folder "machine" in the per-user data folder), and when it cannot be had.
  bool MachineDataShared() const;

  // $XDG_RUNTIME_DIR with its links followed, when it may hold the run-time folder: an absolute
  // path that leads, through links owned by the user (or by the system, uid 0) only, to a folder
  // owned by the user with mode 0700, below folders that only the user or root may write (or
  // root's sticky ones, as kRuntime says). Otherwise an error saying why (unset, relative,
  // missing, a link or the folder of another user, open to others, below a folder others may
  // write).
  Result<std::string> UsableRuntimeDir() const;

 private:
  std::optional<std::string> Env(const char* name) const;
  Result<std::string> HomeDir() const;
  // $VELOTRIX_HOME without a trailing "/"; nullopt when unset or empty; an error when relative.
  Result<std::optional<std::string>> VelotrixHome() const;
  Result<std::string> UserDataNative() const;
  // The machine's data folder, and whether it is shared (MachineDataShared).
  Result<std::pair<std::string, bool>> MachineDataNative() const;
  // The per-user data folder, created mode 0700 when missing; an error unless it is a folder of
  // the user that others cannot write.
  Result<std::string> OwnUserDataNative() const;
  // `name` (checked as RuntimeFileName checks it) in `base`, made and checked private.
  Result<std::u16string> PrivateFolderIn(Result<std::string> base, std::u16string_view name) const;
  EnvLookup env_;
  const AccountDatabase* accounts_;  // never null; outlives the object
};

// `nativePath` made absolute against the working folder, without a trailing "/"; an absolute
// one as it is. Lexical: nothing is resolved or looked up but the working folder.
//   "data/alice/" in /home/a -> "/home/a/data/alice"; "." -> "/home/a"
VELOTRIX_EXPORT Result<std::string> AbsoluteFromWorkingFolder(std::string_view nativePath);

// The folder of the running executable as a native path, without a trailing "/".
VELOTRIX_EXPORT Result<std::string> ExecutableDirNative();

// Creates `nativePath` mode 0700 when it is missing (and its parents), then checks that it is a
// folder (a link is refused, "... is a link", never followed), owned by the effective user, that
// nobody else may write. One that others may only read or enter, an earlier run's under a loose
// umask, is closed (0700) through the folder opened without following a link, unless it holds an
// entry of another user; the errors are those of a folder of another user, one others may write,
// or one open to others that holds another user's entry:
//   "\"/r/run\" may be written by other users (mode 0775); it must be mode 0700"
VELOTRIX_EXPORT Status EnsurePrivateFolder(const std::string& nativePath);

}  // namespace velotrix::platform
