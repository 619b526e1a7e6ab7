// Turning a file name that comes from outside (the server, a peer) into a local path. Such a name
// never leaves the folder it is meant for: only a plain base name is accepted, and the joined path
// is checked to lie directly inside the folder. Files a user or a group receives never overwrite
// what is there (UniqueFilePath); chat pictures keep their exact name (SafeFilePath), because
// messages refer to pictures by name and a picture already present counts as received.
// Texts are UTF-8 path texts with "\" separators, as the caches hand out folders. Every function
// is safe from any thread; the two path functions look at the file system.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace velotrix {

// Longest accepted name, in bytes (the common file-system limit of one name).
inline constexpr size_t kMaxSafeFileNameBytes = 255;
// Unique names tried before UniqueFilePath gives up: "a.txt", "a (1).txt" .. "a (999).txt".
inline constexpr int kMaxUniqueNameTries = 1000;

// True when `name` is a plain base name that is safe to create in any folder:
//   - not empty, at most kMaxSafeFileNameBytes bytes, valid UTF-8;
//   - no "\" or "/", no ":" (a drive or a stream), no control character (below 0x20, or 0x7F);
//   - not "." or "..", and not ending in "." or " " (names the other platform cuts silently);
//   - not a device name of the other platform (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9), with or
//     without an extension, in any case ("nul.txt", "Com1").
//   "photo 1.jpg" -> true;  "..\\a.exe", "a/b", "..", "", "CON.txt", "a\x01" -> false.
bool IsSafeFileName(std::string_view name);

// True when the name ends in ".exe", in any case: "Setup.EXE" -> true, "exe" -> false.
bool IsExecutableName(std::string_view name);

// `folder` + "\" + `name` (one "\" between them, `folder` may end with one). An error when the
// name is not IsSafeFileName, the folder is empty, or the joined path does not resolve to an
// entry directly inside the folder. Whatever already exists at the path is the caller's to judge.
//   ("\\home\\a\\image\\", "p.jpg") -> "\\home\\a\\image\\p.jpg"
Result<std::string> SafeFilePath(std::string_view folder, std::string_view name);

// The n-th numbered form of a file name, as UniqueFilePath tries them: n 0 is the name itself,
// else "stem (n).ext" ("a.tar.gz", 1 -> "a.tar (1).gz"; "README", 2 -> "README (2)"; a leading
// dot starts a hidden name, not an extension: ".profile", 1 -> ".profile (1)").
std::string NumberedFileName(std::string_view name, int n);

// SafeFilePath, and when something exists at that path, the first free one of "stem (1).ext",
// "stem (2).ext", ... ("a.tar.gz" -> "a.tar (1).gz"; "README" -> "README (1)"). An error for an
// unsafe name or when kMaxUniqueNameTries names are taken. Another process may still create the
// file between this answer and the caller's write; callers create without replacing.
Result<std::string> UniqueFilePath(std::string_view folder, std::string_view name);
// The same, where a path also counts as taken when `isTaken(path)` is true (a transfer under way
// to it that has not created it yet). `isTaken` runs on the calling thread.
Result<std::string> UniqueFilePath(std::string_view folder, std::string_view name,
                                   const std::function<bool(const std::string&)>& isTaken);

}  // namespace velotrix
