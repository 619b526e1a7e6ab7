// The version resource of a program file, in place of the system's version functions: the first
// fixed file-information block (the 52-byte record that begins with the signature 0xFEEF04BD and
// the structure version 1.0, little-endian) found in the file's bytes; programs of the system
// carry one. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/export.h"
#include "platform/path_text.h"

namespace velotrix::platform {

struct FileVersion {
  uint32_t mostSignificant = 0;   // major << 16 | minor
  uint32_t leastSignificant = 0;  // build << 16 | revision
};

// Files larger than this are not searched.
inline constexpr uint64_t kMaxVersionedFileBytes = uint64_t{256} << 20;

// The file version of the first block in `bytes`; nullopt when there is none.
VELOTRIX_EXPORT std::optional<FileVersion> FindFileVersion(std::string_view bytes);

// The same for the file at `path`; nullopt when it cannot be read, is larger than
// kMaxVersionedFileBytes or carries no block.
VELOTRIX_EXPORT std::optional<FileVersion> ReadFileVersion(const PathText& path);

// The block as a program embeds it (52 bytes), for the build and for tests.
VELOTRIX_EXPORT std::string FileVersionBlock(const FileVersion& version);

}  // namespace velotrix::platform
