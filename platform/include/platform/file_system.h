// Files and folders, taking path texts in the system's forms (GBK or UTF-16 with "\", or an
// explicit native path; see PathText in platform/path_text.h). POSIX underneath. Every function
// is safe from any thread; a File object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/export.h"
#include "platform/path_text.h"
#include "platform/status.h"

namespace velotrix::platform {

// Whether something exists at the path (a file, a folder, anything). False when the path text
// cannot be converted.
VELOTRIX_EXPORT bool PathExists(const PathText& path);
VELOTRIX_EXPORT bool IsRegularFile(const PathText& path);
VELOTRIX_EXPORT bool IsDirectory(const PathText& path);
// Whether the path names a symbolic link itself (whatever it points at, or nothing).
VELOTRIX_EXPORT bool IsLink(const PathText& path);

// The size in bytes of the file at the path.
VELOTRIX_EXPORT Result<uint64_t> FileSize(const PathText& path);

// The whole content of a file; an error when it is larger than `maxBytes`.
VELOTRIX_EXPORT Result<std::string> ReadWholeFile(const PathText& path,
                                                  uint64_t maxBytes = uint64_t{1} << 30);

// Who may write the folders and files a call makes. Every call that makes one names it: the
// rule for what the programs make for a user is written in platform/README.md.
enum class NewEntries {
  // Folders 0777 and files 0666, less the umask: what the user names and may share as the umask
  // says (download targets and the folders made for them, the temporary folder $TMPDIR).
  kAsUmask,
  // Folders 0755 and files 0644, less the umask, so that neither group nor others may write them
  // whatever the umask: the programs' own data, documents, run-time and account trees, and the
  // parents made for them.
  kOwnerWritesOnly,
  // Folders 0700 (the parents made for one as kOwnerWritesOnly) and files exactly 0600: what
  // nobody else may even read.
  kPrivate,
  // Shares what the folder it is made in shares, whatever the umask: in a folder that is
  // set-group-ID and that its group may write (an administrator's folder shared among the
  // machine's users), group write too (folders 02775, files 0664; the kernel gives it that
  // group); in a folder of the user's that group and others cannot enter (an account's folder),
  // nothing for them (folders 0700, files 0600); elsewhere as kOwnerWritesOnly. Never other
  // write. Each folder made looks at the one it is made in.
  kSharedAsParent,
};

// Creates or truncates the file and writes `bytes`; a new file gets the mode `newFile` gives.
VELOTRIX_EXPORT Status WriteWholeFile(const PathText& path, std::string_view bytes,
                                      NewEntries newFile);

// Writes `bytes` to a temporary file beside the target, flushes it to disk and renames it over
// the target, so that a reader sees the old content or the new one, never a part. The new
// content gets the mode `newFile` gives (whatever mode the file had).
VELOTRIX_EXPORT Status ReplaceFileAtomically(const PathText& path, std::string_view bytes,
                                             NewEntries newFile);
// As ReplaceFileAtomically, the new content getting exactly `mode` whatever the umask and the
// mode the file had (0644 for a file other programs read and only the user writes).
VELOTRIX_EXPORT Status ReplaceFileWithMode(const PathText& path, std::string_view bytes,
                                           uint32_t mode);
// Deletes the temporary files that ReplaceFileAtomically leaves beside `path` when the process
// ends between writing one and renaming it ("<name>.tmp" and six letters or digits, regular
// files of the effective user); every other file stays. For the one owner of `path`, before it
// writes. The count deleted; an error when the
// folder cannot be listed or such a file cannot be deleted.
VELOTRIX_EXPORT Result<size_t> RemoveStaleTemporarySiblings(const PathText& path);

// Deletes a file (not a folder); an error when nothing is there.
VELOTRIX_EXPORT Status RemoveFile(const PathText& path);

// Deletes an empty folder.
VELOTRIX_EXPORT Status RemoveEmptyDirectory(const PathText& path);

struct MoveOptions {
  bool replaceExisting = false;  // MOVEFILE_REPLACE_EXISTING: else an existing target fails
  bool copyAllowed = false;      // MOVEFILE_COPY_ALLOWED: across file systems copy, then unlink
};
// Renames `from` to `to`. When they lie on different file systems and copying is allowed, the
// content is copied to a temporary file beside the target, renamed into place and `from` is
// removed; on failure `from` stays and no partial target is left.
VELOTRIX_EXPORT Status MoveFile(const PathText& from, const PathText& to, MoveOptions options);

// Creates the folder and every missing parent, with the modes `newFolders` gives (a trailing
// separator names the same folder); folders that exist keep theirs. Success when it exists.
VELOTRIX_EXPORT Status CreateDirectories(const PathText& path, NewEntries newFolders);

// Bytes free for an unprivileged user on the file system holding the path.
VELOTRIX_EXPORT Result<uint64_t> FreeSpaceAvailable(const PathText& path);

// A stable 32-bit number of the file system holding the path (the volume serial number):
// its statfs id folded to 32 bits, or the device id where the file system reports none.
VELOTRIX_EXPORT Result<uint32_t> VolumeSerialNumber(const PathText& path);

// An open regular file: Open refuses anything else, never blocking. Move-only; closes itself.
class VELOTRIX_EXPORT File {
 public:
  enum class Mode {
    kReadExisting,       // read; the file must exist
    kReadWriteExisting,  // read and write; the file must exist
  };
  enum class Creation {
    kWriteCreateNew,      // write; creates the file, fails when it exists
    kWriteCreateAlways,   // write; creates the file or truncates the existing one
    kReadWriteOpenAlways  // read and write; opens the file or creates it
  };

  // Whether a symbolic link at the path itself is followed. Folders on the way are followed
  // either way.
  enum class Links {
    kFollow,
    kRefuse,  // a link there is an error ("... is a link"), and nothing is opened or made
  };

  // Opens an existing file.
  static Result<File> Open(const PathText& path, Mode mode, Links links = Links::kFollow);
  // Opens or creates the file as `creation` says; a file it creates gets the mode `newFile`
  // gives, one that was there keeps its own.
  static Result<File> Create(const PathText& path, Creation creation, NewEntries newFile,
                             Links links = Links::kFollow);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  bool IsOpen() const { return fd_ >= 0; }
  // Reads up to `count` bytes at the current position; 0 at the end of the file.
  Result<size_t> Read(void* buffer, size_t count);
  // Writes all `count` bytes at the current position.
  Status Write(const void* data, size_t count);
  // Writes all `count` bytes at `offset` from the start, in one call where the system allows
  // (pwrite); the current position stays. Safe beside other WriteAt calls on other threads.
  Status WriteAt(uint64_t offset, const void* data, size_t count);
  // Moves the current position to `offset` from the start (beyond the end is allowed).
  Status Seek(uint64_t offset);
  Result<uint64_t> Size() const;
  // Makes written data durable (fsync).
  Status Flush();
  // Closes the file; a second Close does nothing. Reports a failed close.
  Status Close();

 private:
  File(int fd, std::string nativePath) : fd_(fd), nativePath_(std::move(nativePath)) {}
  // The file open at `descriptor` (taken over, closed on error), when it is a regular one: its
  // blocking mode back.
  static Result<File> FromDescriptor(int descriptor, const std::string& native);
  int fd_ = -1;
  std::string nativePath_;  // for error messages
};

}  // namespace velotrix::platform
