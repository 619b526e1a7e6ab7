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

// Takes group and other write away (chmod g-w,o-w) from the folder `folder` and every folder
// below it, for a tree the programs make for themselves that an earlier run made under a loose
// umask. Only folders of the effective user change; files keep their modes; nothing is reached
// through a link, and a link at `folder` itself is refused ("\"...\" is a link") with nothing
// changed (the parts above it are followed: only the user's own folders ever change, and only
// lose bits). Folders more than 32 levels down, and a folder whose mode cannot be changed, stay
// as they are. Ok for a missing folder; errors: a link or no folder at `folder`, or it cannot be
// opened.
VELOTRIX_EXPORT Status TightenFolderTree(const PathText& folder);

}  // namespace velotrix::platform
