// Whether a file can be offered to a peer (sent peer to peer or uploaded): an existing regular
// file that this process can open for reading, below 4 GiB, since block positions travel as 32
// bits. Reads the file system through the platform layer; safe from any thread.
#pragma once

#include <cstdint>

#include "platform/path_text.h"

namespace velotrix {

enum class FileOffer {
  kOfferable,
  kMissing,     // nothing at the path
  kFolder,      // a folder
  kNotAFile,    // something else that is not a regular file: a device, a pipe, a socket
  kUnreadable,  // a regular file this process cannot open for reading
  kTooLarge,    // 4 GiB or more
};

// The largest size that can be offered, in bytes: 4 GiB - 1.
inline constexpr uint64_t kMaxOfferableBytes = (uint64_t{1} << 32) - 1;

// "\home\a\notes.txt" of a readable 10-byte file -> kOfferable; of a folder -> kFolder.
FileOffer CheckOfferableFile(const platform::PathText& path);

// What a user is told: "missing", "a folder", "not a regular file", "unreadable",
// "4 GiB or more"; "offerable".
const char* FileOfferText(FileOffer offer);

}  // namespace velotrix
