// The file service's index in its data folder: the tag and counter of the server's file names,
// the stored files (whole or still being uploaded) and the offers, so that a restarted server
// serves and offers them again and never gives a name out twice. A text, one record per line,
// every text field in hexadecimal ("-" for an empty one), so that whatever a client sent reads
// back as it was:
//   velotrix-server files 2
//   tag 2d3361396330316532
//   next 8
//   file 66372e646174 1001 5000 3063633137... 1 612e62696e
//        (local name, owner, length, MD5, whole?, the sender's name)
//   offer 1001 1002 0 1700000000 5000 66372e646174 612e62696e
//        (from, to, group, time, size, local name, name)
// An index of the first form ("velotrix-server files 1") is read too: its MD5 is the text itself.
// Plain functions; no threading rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "server_double/server_seed.h"

namespace velotrix::server {

// The index's name in the data folder.
inline constexpr char kFileIndexName[] = "files.idx";

struct IndexedFile {
  std::string localName;
  uint32_t owner = 0;
  uint32_t length = 0;
  std::string md5;
  bool complete = false;
  std::string name;
};

struct FileIndex {
  std::string nameTag;  // part of every name: the folder's own, so a new folder's names differ
  uint32_t nextFileNumber = 1;
  std::vector<IndexedFile> files;
  std::vector<OfflineFile> offers;
  // Read only: the lines left out because they could not be read, each as its number and what is
  // wrong with it ("line 4: file: 6 fields expected").
  std::vector<std::string> skipped;
};

std::string FormatFileIndex(const FileIndex& index);
// The index of a text FormatFileIndex wrote (or one of the first form). A line that cannot be
// read (an unknown record, a missing or bad field) costs that line alone: it is left out and
// named in `skipped`. An error only when the first line is not an index's.
Result<FileIndex> ParseFileIndex(std::string_view text);

// The messages kept for users who were not online (chat messages, and group messages for each
// absent member) in the whole-file form that earlier servers rewrote at each change; a start reads
// it once into the log that takes its place (kept_message_log.h). The same text rules:
//   velotrix-server messages 1
//   message 1002 0 3c636d643d...    (to, group: 0 for a chat message, the packet's text)
//   message 1002 5001 3c636d643d... (a message of group 5001 kept for member 1002)
inline constexpr char kKeptMessagesName[] = "messages.idx";

struct KeptMessage {
  uint32_t to = 0;
  uint32_t group = 0;      // 0: a chat message
  std::string packetText;  // C2SPacket::ToText of the packet it is delivered as
};

struct KeptMessages {
  std::vector<KeptMessage> messages;  // oldest first
  std::vector<std::string> skipped;   // as FileIndex::skipped
};

// The messages of a text of that form; a line that cannot be read is left out and named in
// `skipped`. An error only when the first line is not the header.
Result<KeptMessages> ParseKeptMessages(std::string_view text);

}  // namespace velotrix::server
