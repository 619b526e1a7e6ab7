// Structured-storage (compound) files, in place of the system's storage functions: just enough
// to tell whether a file is a compound file whose root storage holds a stream of a given name.
// The file's bytes are outside input: every sector number, chain and directory entry is checked
// before use. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/export.h"
#include "platform/path_text.h"
#include "platform/status.h"

namespace velotrix::platform {

// Files larger than this are not read (their streams count as missing).
inline constexpr uint64_t kMaxCompoundFileBytes = uint64_t{64} << 20;

// Whether `bytes` form a compound file (version 3 or 4) whose root storage holds a stream named
// `streamName` (names compare without case for ASCII letters, as the format asks). An error for
// bytes that are not a well-formed compound file.
VELOTRIX_EXPORT Result<bool> CompoundBytesHaveStream(std::string_view bytes,
                                                     std::u16string_view streamName);

// The same for the file at `path`; an error when it cannot be read or is larger than
// kMaxCompoundFileBytes.
VELOTRIX_EXPORT Result<bool> CompoundFileHasStream(const PathText& path,
                                                   std::u16string_view streamName);

}  // namespace velotrix::platform
