/*
 * Turns the file index into text and back, and reads the older text of kept messages. Both parsers
 * check the first line against a header, then split each later line at blanks and convert field by
 * field through Number and Text, the inverse of Hex. A record joins its list only once its last
 * field has been read; otherwise the line's number and the reason go to `skipped`. The index's
 * header also decides how the MD5 of every file line after it is read, so it has to come first.
 */
#include "file_index.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/hex_digit.h"
#include "text_lines.h"

namespace velotrix::server {
namespace {

constexpr std::string_view kHeader = "velotrix-server files 2";
// The first form: the same records, the MD5 written as it came.
constexpr std::string_view kFirstHeader = "velotrix-server files 1";
constexpr std::string_view kKeptHeader = "velotrix-server messages 1";

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // An empty text at the end of a line would leave only a trailing blank, which Fields drops, and
  // the record would come out one field short.
  if (bytes.empty()) return "-";
  std::string hex;
  // Unsigned, so that a byte above 0x7F shifts to an index from 0 to 15: 0xE9 gives 14 and 9,
  // "e9".
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0x0F];
  }
  return hex;
}

Result<std::string> FromHex(std::string_view hex) {
  if (hex == "-") return std::string();
  // The even length is also what keeps hex[i + 1] below within the text.
  if (hex.empty() || hex.size() % 2 != 0) return Result<std::string>(Status::Error("bad text"));
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const std::optional<uint8_t> byte = platform::HexByteValue(hex[i], hex[i + 1]);
    if (!byte) return Result<std::string>(Status::Error("bad text"));
    bytes += static_cast<char>(*byte);
  }
  return bytes;
}

// The blank-separated fields of a line.
std::vector<std::string_view> Fields(std::string_view line) {
  // The views point into the caller's text, which has to outlive them. Two blanks in a row give an
  // empty field, a trailing blank gives none, and an empty line gives no fields at all, so callers
  // skip empty lines before they look at the first field.
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const size_t blank = line.find(' ');
    fields.push_back(line.substr(0, blank));
    if (blank == std::string_view::npos) break;
    line.remove_prefix(blank + 1);
  }
  return fields;
}

Status Number(std::string_view field, uint32_t* out) {
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), *out);
  // The whole field must be digits that fit 32 bits: "12x" stops early and 4294967296 is out of
  // range, so both fail.
  if (error != std::errc() || end != field.data() + field.size() || field.empty()) {
    return Status::Error("not a number: " + std::string(field));
  }
  return Status::Ok();
}

Status Text(std::string_view field, std::string* out) {
  Result<std::string> text = FromHex(field);
  if (!text) return text.status();
  *out = std::move(*text);
  return Status::Ok();
}

Status ReadFile(const std::vector<std::string_view>& f, bool md5AsText, FileIndex* index) {
  // Seven with the record's word, which is f[0].
  if (f.size() != 7) return Status::Error("file: 6 fields expected");
  IndexedFile file;
  uint32_t complete = 0;
  Status status = Text(f[1], &file.localName);
  // Each step runs only while the ones before it succeeded, so the status returned names the first
  // bad field.
  if (status) status = Number(f[2], &file.owner);
  if (status) status = Number(f[3], &file.length);
  // The second form holds the MD5's characters in hexadecimal, 3063633137 for "0cc17"; the first
  // holds "0cc17" itself, which Text would refuse or turn into other bytes.
  if (!md5AsText) {
    if (status) status = Text(f[4], &file.md5);
  } else if (f[4] != "-") {
    file.md5 = std::string(f[4]);
  }
  if (status) status = Number(f[5], &complete);
  if (status) status = Text(f[6], &file.name);
  // A stored file needs a local name, and the whole flag is 0 or 1. Testing status first keeps an
  // earlier, more exact message.
  if (status && (file.localName.empty() || complete > 1)) status = Status::Error("file: bad");
  file.complete = complete == 1;
  if (status) index->files.push_back(std::move(file));
  return status;
}

Status ReadOffer(const std::vector<std::string_view>& f, FileIndex* index) {
  if (f.size() != 8) return Status::Error("offer: 7 fields expected");
  OfflineFile offer;
  Status status = Number(f[1], &offer.from);
  if (status) status = Number(f[2], &offer.to);
  if (status) status = Number(f[3], &offer.group);
  if (status) status = Number(f[4], &offer.time);
  if (status) status = Number(f[5], &offer.size);
  if (status) status = Text(f[6], &offer.localName);
  if (status) status = Text(f[7], &offer.name);
  if (status) index->offers.push_back(std::move(offer));
  return status;
}

// "line N: why", for a skipped line.
std::string SkippedLine(size_t lineNumber, const Status& why) {
  return "line " + std::to_string(lineNumber) + ": " + why.message();
}

}  // namespace

Result<KeptMessages> ParseKeptMessages(std::string_view text) {
  KeptMessages kept;
  bool headerSeen = false;
  size_t lineNumber = 0;
  Status status = detail::ForEachLine(text, [&](std::string_view line) -> Status {
    // Counts the header and empty lines too, so the number matches the line in the file.
    ++lineNumber;
    if (!headerSeen) {
      headerSeen = true;
      return line == kKeptHeader ? Status::Ok() : Status::Error("not a file of kept messages");
    }
    if (line.empty()) return Status::Ok();
    const std::vector<std::string_view> f = Fields(line);
    KeptMessage message;
    // Another record word gets this same message, as there is only one kind of record here.
    Status read = f[0] == "message" && f.size() == 4 ? Status::Ok()
                                                     : Status::Error("message: 3 fields expected");
    if (read) read = Number(f[1], &message.to);
    if (read) read = Number(f[2], &message.group);
    if (read) read = Text(f[3], &message.packetText);
    if (read) {
      kept.messages.push_back(std::move(message));
    } else {
      kept.skipped.push_back(SkippedLine(lineNumber, read));
    }
    return Status::Ok();
  });
  if (!status) return Result<KeptMessages>(status);
  return kept;
}

// Writes the second form whichever form was read, and keeps the order of files and offers. The
// `skipped` lines are not written, so they are gone from the text once an index is formatted
// again.
std::string FormatFileIndex(const FileIndex& index) {
  std::string text = std::string(kHeader) + "\n";
  text += "tag " + Hex(index.nameTag) + "\n";
  text += "next " + std::to_string(index.nextFileNumber) + "\n";
  for (const IndexedFile& file : index.files) {
    text += "file " + Hex(file.localName) + " " + std::to_string(file.owner) + " " +
            std::to_string(file.length) + " " + Hex(file.md5) + " " + (file.complete ? "1" : "0") +
            " " + Hex(file.name) + "\n";
  }
  for (const OfflineFile& offer : index.offers) {
    text += "offer " + std::to_string(offer.from) + " " + std::to_string(offer.to) + " " +
            std::to_string(offer.group) + " " + std::to_string(offer.time) + " " +
            std::to_string(offer.size) + " " + Hex(offer.localName) + " " + Hex(offer.name) + "\n";
  }
  return text;
}

Result<FileIndex> ParseFileIndex(std::string_view text) {
  FileIndex index;
  bool headerSeen = false;
  bool md5AsText = false;
  size_t lineNumber = 0;
  Status status = detail::ForEachLine(text, [&](std::string_view line) -> Status {
    ++lineNumber;
    if (!headerSeen) {
      headerSeen = true;
      md5AsText = line == kFirstHeader;
      return line == kHeader || md5AsText ? Status::Ok() : Status::Error("not a file index");
    }
    // Also guards fields[0] below, since an empty line has no fields.
    if (line.empty()) return Status::Ok();
    const std::vector<std::string_view> fields = Fields(line);
    Status read = Status::Ok();
    // A repeated "next" or "tag" line replaces the earlier value, and without one the default
    // stays. With a wrong number of fields either falls through to the unknown record.
    if (fields[0] == "next" && fields.size() == 2) {
      read = Number(fields[1], &index.nextFileNumber);
    } else if (fields[0] == "tag" && fields.size() == 2) {
      read = Text(fields[1], &index.nameTag);
    } else if (fields[0] == "file") {
      read = ReadFile(fields, md5AsText, &index);
    } else if (fields[0] == "offer") {
      read = ReadOffer(fields, &index);
    } else {
      read = Status::Error("unknown record: " + std::string(fields[0]));
    }
    // One bad line (a damaged disk, a hand's edit) must not cost the others.
    if (!read) {
      std::string skipped = "line ";
      skipped += std::to_string(lineNumber);
      skipped += ": ";
      skipped += read.message();
      index.skipped.push_back(std::move(skipped));
    }
    // Ok even after a bad line, as an error status is kept for a wrong header and would fail the
    // whole parse.
    return Status::Ok();
  });
  if (!status) return Result<FileIndex>(status);
  return index;
}

}  // namespace velotrix::server
