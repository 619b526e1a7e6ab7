// Path texts in the system's forms (GBK bytes or UTF-16, "\" separators, as the code cuts and
// joins them) to native UTF-8 paths and back. Only platform/ touches the file system; it turns
// every path text into a native path here. Pure functions; safe from any thread.
//   NativePathFromText("\\home\\a\\sys.db") -> "/home/a/sys.db"
//   WideFromNativePath("/home/a/")         -> u"\\home\\a\\"
#pragma once

#include <string>
#include <string_view>

#include "platform/export.h"
#include "platform/status.h"

namespace velotrix::platform {

// Longest native path accepted, in bytes (PATH_MAX less its terminating zero).
inline constexpr size_t kMaxNativePathBytes = 4095;

// A GBK (code page 936) path text -> native UTF-8 path: every "\" becomes "/" ("/" stays).
// Errors: empty text, a zero byte, bytes that are not GBK (a truncated double-byte character
// included), a result longer than kMaxNativePathBytes.
VELOTRIX_EXPORT Result<std::string> NativePathFromText(std::string_view gbkPathText);

// A UTF-16 path text -> native UTF-8 path, "\" becoming "/". Errors as above; an unpaired
// surrogate is not UTF-16.
VELOTRIX_EXPORT Result<std::string> NativePathFromWide(std::u16string_view widePathText);

// A native path -> GBK path text, "/" becoming "\". Errors: empty, a zero byte, invalid UTF-8, a
// name holding "\" (it would read as another path), a character that GBK lacks, too long.
VELOTRIX_EXPORT Result<std::string> TextFromNativePath(std::string_view nativePath);

// A native path -> UTF-16 path text, "/" becoming "\". Errors as above, less the GBK one.
VELOTRIX_EXPORT Result<std::u16string> WideFromNativePath(std::string_view nativePath);

// Ok when the UTF-8 text can name one folder (or file) in a path text: not empty, "." or "..",
// holding neither "/" nor "\" nor a zero byte, at most 255 bytes (the longest native name),
// and a text that GBK writes and reads back as it was (so no two names give one GBK name). The
// error says which, without the text:
//   "corp\\alice" -> "the name holds a separator ("/" or "\"), so it would name a folder inside
//   another"
//   "alice" U+E0001 -> "the name holds U+E0001, a character that GBK, the code page of the paths,
//   cannot write"
VELOTRIX_EXPORT Status CheckFolderName(std::string_view utf8Name);

// A path text in one of the system's forms, as a parameter of the file functions: GBK bytes
// (std::string / const char*), UTF-16 (std::u16string / const char16_t*), or a native path made
// explicit with FromNative. It refers to the caller's text, which must outlive it.
class VELOTRIX_EXPORT PathText {
 public:
  PathText(std::string_view gbk) : kind_(Kind::kGbk), narrow_(gbk) {}            // NOLINT: implicit
  PathText(const std::string& gbk) : PathText(std::string_view(gbk)) {}          // NOLINT
  PathText(const char* gbk) : PathText(std::string_view(gbk)) {}                 // NOLINT
  PathText(std::u16string_view wide) : kind_(Kind::kWide), wide_(wide) {}        // NOLINT
  PathText(const std::u16string& wide) : PathText(std::u16string_view(wide)) {}  // NOLINT
  PathText(const char16_t* wide) : PathText(std::u16string_view(wide)) {}        // NOLINT

  static PathText FromNative(std::string_view nativePath) {
    PathText path(nativePath);
    path.kind_ = Kind::kNative;
    return path;
  }

  // The native path, or the conversion's error.
  Result<std::string> ToNative() const;

 private:
  enum class Kind { kGbk, kWide, kNative };
  Kind kind_;
  std::string_view narrow_;
  std::u16string_view wide_;
};

// The path as a user reads it in a message: the native path ("\\home\\a\\x" -> "/home/a/x"),
// never the system's "\" form; for a text that names no native path, the reason in brackets.
VELOTRIX_EXPORT std::string ShownPath(const PathText& path);

}  // namespace velotrix::platform
