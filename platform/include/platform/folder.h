// Folder listings and file copies for installers: listing a folder's entries, copying a file over
// another without a moment where the target is partly written, making a file executable, clearing
// a folder tree and tightening the modes of one without following a link. Path texts in the
// system's forms (platform/path_text.h). Safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/status.h"

namespace velotrix::platform {

struct FolderEntry {
  std::u16string name;  // the entry's name as UTF-16
  bool isFolder = false;
};

// The entries of the folder, "." and ".." left out, ordered by name (UTF-16 code units). A name
// that is not UTF-8 or holds "\" names no path of the system and is left out too. Error: the
// folder cannot be read.
VELOTRIX_EXPORT Result<std::vector<FolderEntry>> ListFolder(const PathText& folder);

// Copies the file `from` to `to`, replacing a file there: the bytes go to a temporary file beside
// `to`, which is flushed and renamed over it, so `to` holds the old content or the new, never a
// part, and a running program at `to` keeps its old image. The copy takes the permission bits of
// the regular file it replaces (an updated program stays runnable whatever mode its download
// had), else `newFileMode` (e.g. 0755); set-ID and sticky bits are never copied. Errors: `from` is
// a link (never followed), not a regular file or cannot be read; `to` is a folder or cannot be
// written.
VELOTRIX_EXPORT Status CopyFileReplacing(const PathText& from, const PathText& to,
                                         uint32_t newFileMode);

// Adds the owner's execute bit to the file's mode.
VELOTRIX_EXPORT Status MarkExecutable(const PathText& path);

// Empties the folder `folder` and removes it, never following a link: the folder is reached one
// part of its path at a time from "/" (or the working folder), and a link in any part, the last
// one included, is refused ("\"<that part>\" is a link") with nothing touched; a part ".." is
// refused too. Every entry is looked at through its folder's open descriptor without following
// it; subfolders are opened the same way and emptied in turn; a link found inside is removed as
// the link it is, whatever it points at. A file (anything but a folder) whose name `keep` (may be
// empty) accepts stays, and so does every folder on its way. Entries that cannot be removed stay
// quietly. Ok for a missing folder; errors: a link on the way, the folder or a part is not a
// folder, or cannot be opened.
//   "tem" holding bin/a.so, bin/kept.so and a link x -> /etc, keep = {"kept.so"}:
//   afterwards tem/bin/kept.so alone, /etc untouched
//   "R/parent/dir" where R/parent -> R/out: refused, R/out/dir untouched
VELOTRIX_EXPORT Status ClearFolderTree(const PathText& folder,
                                       const std::function<bool(std::u16string_view name)>& keep);

// What TightenFolderTree changes: the folders alone (a tree that may hold files the user named,
// which keep the umask), or their files too.
enum class Tighten { kFolders, kFoldersAndFiles };

// Takes from the folder `folder` and every folder below it (and, with kFoldersAndFiles, every
// regular file in them) what `entries` never gives to group and others, for a tree the programs
// make for themselves that an earlier run made under a loose umask: kOwnerWritesOnly their write
// (chmod g-w,o-w), kPrivate every bit (chmod go-rwx: folders 0700, files 0600 at most),
// kSharedAsParent other write, kAsUmask nothing. Only folders and files of the effective user
// change, and only lose bits; a file changes only in a folder nobody else may write any more;
// nothing is reached through a link, and a link at `folder` itself is refused ("\"...\" is a
// link") with nothing changed (the parts above it are followed). Folders more than 32 levels
// down, and what cannot be changed, stay as they are. Ok for a missing folder; errors: a link or
// no folder at `folder`, or it cannot be opened.
//   kPrivate, kFoldersAndFiles: users/1001 0755 holding MsgDB.db 0644 -> 0700 and 0600
VELOTRIX_EXPORT Status TightenFolderTree(const PathText& folder, NewEntries entries, Tighten what);

// Closes the accounts' folders below `accounts` (the folder that holds them, "<message
// folder>users") to everybody else, as an earlier run under a looser rule may have left them:
// `accounts` itself when it is the user's (0700, so nobody lists the accounts), and each folder
// in it of the user's, with everything of the user's in it (TightenFolderTree, kPrivate and
// kFoldersAndFiles: folders 0700, files 0600). Folders of other users there (a message folder
// shared with them) are left as they are, and nothing is reached through a link: `accounts` is
// opened without following one at its end, each folder in it from it. Ok for a missing folder;
// errors as TightenFolderTree's.
//   users 0755 holding 1001/MsgDB.db 0644 and 1002/ of another user -> users and 1001 0700,
//   MsgDB.db 0600, 1002 as it was
VELOTRIX_EXPORT Status CloseAccountFolders(const PathText& accounts);

}  // namespace velotrix::platform
