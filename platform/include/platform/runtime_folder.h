// Run-time files of the system (pipes, lock files, window properties) live in private subfolders of
// the run-time folder (platform/paths.h): "<run>/pipe", "<run>/locks", "<run>/props/<property>".
// This file turns a name the system gives (UTF-16) into a file name there, and holds the file
// descriptor owner they share. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/export.h"
#include "platform/status.h"

namespace velotrix::platform {

// Longest file name accepted for a run-time entry, in UTF-8 bytes.
inline constexpr size_t kMaxRuntimeNameBytes = 200;

// `name` as a UTF-8 file name. Errors: empty, longer than kMaxRuntimeNameBytes, "." or "..", or
// holding "/", "\" or a zero character (a name never reaches another folder), not UTF-16.
//   u"Velotrix_chinese" -> "Velotrix_chinese";  u"a/b" -> error
VELOTRIX_EXPORT Result<std::string> RuntimeFileName(std::u16string_view name);

// The native path of the run-time subfolder `relative` ("pipe", "props/X"), created mode 0700 when
// missing and checked as EnsurePrivateFolder does.
VELOTRIX_EXPORT Result<std::string> RuntimeSubfolder(std::string_view relative);

// Owns one file descriptor; closes it when destroyed. Move-only.
class VELOTRIX_EXPORT UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool IsValid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and holds `fd`.
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

}  // namespace velotrix::platform
