#include "kept_message_log.h"

#include <zlib.h>

#include <cstring>
#include <optional>

namespace velotrix::server {
namespace {

constexpr std::string_view kLogHeader = "velotrix-server kept messages 2\n";
// [u32 length][u32 CRC] before each body.
constexpr size_t kRecordFrameLength = 8;

uint32_t Crc32(std::string_view bytes) {
  // Bodies are at most kMaxKeptRecordLength, well within zlib's 32-bit length.
  const uLong empty = crc32(0L, Z_NULL, 0);
  return static_cast<uint32_t>(
      crc32(empty, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

void PutU8(std::string* out, uint8_t value) { out->push_back(static_cast<char>(value)); }

void PutU32LE(std::string* out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<char>(value >> shift));
}

void PutU64LE(std::string* out, uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) out->push_back(static_cast<char>(value >> shift));
}

void PutPacket(std::string* out, std::string_view text) {
  PutU32LE(out, static_cast<uint32_t>(text.size()));
  out->append(text);
}

// Every bounds check of a body: a read past the end yields 0 or nothing and makes the cursor bad
// for good; the caller checks ok() once after its reads.
class ByteCursor {
 public:
  explicit ByteCursor(std::string_view bytes) : bytes_(bytes) {}

  uint8_t ReadU8() {
    std::string_view taken = Take(1);
    return taken.empty() ? 0 : static_cast<uint8_t>(taken[0]);
  }
  uint32_t ReadU32LE() {
    std::string_view taken = Take(4);
    uint32_t value = 0;
    for (size_t i = 0; i < taken.size(); ++i) {
      value |= uint32_t{static_cast<uint8_t>(taken[i])} << (8 * i);
    }
    return value;
  }
  uint64_t ReadU64LE() {
    std::string_view taken = Take(8);
    uint64_t value = 0;
    for (size_t i = 0; i < taken.size(); ++i) {
      value |= uint64_t{static_cast<uint8_t>(taken[i])} << (8 * i);
    }
    return value;
  }
  // A packet's text: its length, then that many bytes.
  std::string_view ReadPacket() { return Take(ReadU32LE()); }

  size_t remaining() const { return bytes_.size(); }
  bool ok() const { return ok_; }

 private:
  std::string_view Take(size_t count) {
    if (!ok_ || bytes_.size() < count) {
      ok_ = false;
      return {};
    }
    std::string_view taken = bytes_.substr(0, count);
    bytes_.remove_prefix(count);
    return taken;
  }

  std::string_view bytes_;
  bool ok_ = true;
};

// The record of a body whose CRC matched; false when it is not one of ours (an unknown change,
// fields missing, bytes left over).
bool ReadBody(std::string_view body, KeptRecord* record) {
  ByteCursor cursor(body);
  *record = KeptRecord();
  record->change = static_cast<KeptChange>(cursor.ReadU8());
  switch (record->change) {
    case KeptChange::kKeep:
      record->to = cursor.ReadU32LE();
      record->group = cursor.ReadU32LE();
      record->packetText = cursor.ReadPacket();
      break;
    case KeptChange::kHand:
      record->session = cursor.ReadU64LE();
      record->messageId = cursor.ReadU32LE();
      record->to = cursor.ReadU32LE();
      record->packetText = cursor.ReadPacket();
      break;
    case KeptChange::kAcknowledge:
      record->session = cursor.ReadU64LE();
      record->messageId = cursor.ReadU32LE();
      break;
    case KeptChange::kFetch:
      record->session = cursor.ReadU64LE();
      record->to = cursor.ReadU32LE();
      break;
    case KeptChange::kTakeForGroup:
      record->to = cursor.ReadU32LE();
      record->group = cursor.ReadU32LE();
      record->count = cursor.ReadU32LE();
      break;
    case KeptChange::kCloseSession:
      record->session = cursor.ReadU64LE();
      break;
    case KeptChange::kLastFetched:
      record->session = cursor.ReadU64LE();
      record->to = cursor.ReadU32LE();
      record->packetText = cursor.ReadPacket();
      break;
    case KeptChange::kHandOutOnce:
      record->to = cursor.ReadU32LE();
      break;
    default:
      return false;
  }
  return cursor.ok() && cursor.remaining() == 0;
}

// The body length that a body's first bytes give: the fields of its change and, for a change
// that carries a packet, that packet's length. nullopt while `prefix` is too short to tell; 0 when
// its first byte is no change of ours. Follows the layout AppendKeptRecord writes.
std::optional<uint64_t> LengthItsFieldsGive(std::string_view prefix) {
  if (prefix.empty()) return std::nullopt;
  size_t fixed = 0;  // the fields before the packet's bytes, or the whole body
  bool carriesPacket = false;
  switch (static_cast<KeptChange>(prefix[0])) {
    case KeptChange::kKeep:
      fixed = 1 + 4 + 4 + 4;
      carriesPacket = true;
      break;
    case KeptChange::kHand:
      fixed = 1 + 8 + 4 + 4 + 4;
      carriesPacket = true;
      break;
    case KeptChange::kAcknowledge:
    case KeptChange::kFetch:
      fixed = 1 + 8 + 4;
      break;
    case KeptChange::kTakeForGroup:
      fixed = 1 + 4 + 4 + 4;
      break;
    case KeptChange::kCloseSession:
      fixed = 1 + 8;
      break;
    case KeptChange::kHandOutOnce:
      fixed = 1 + 4;
      break;
    case KeptChange::kLastFetched:
      fixed = 1 + 8 + 4 + 4;
      carriesPacket = true;
      break;
    default:
      return 0;
  }
  if (!carriesPacket) return fixed;
  if (prefix.size() < fixed) return std::nullopt;
  ByteCursor packetLength(prefix.substr(fixed - 4));
  return fixed + uint64_t{packetLength.ReadU32LE()};
}

}  // namespace

std::string_view KeptLogHeader() { return kLogHeader; }

bool AppendKeptRecord(const KeptRecord& record, std::string* out) {
  std::string body;
  PutU8(&body, static_cast<uint8_t>(record.change));
  switch (record.change) {
    case KeptChange::kKeep:
      PutU32LE(&body, record.to);
      PutU32LE(&body, record.group);
      PutPacket(&body, record.packetText);
      break;
    case KeptChange::kHand:
      PutU64LE(&body, record.session);
      PutU32LE(&body, record.messageId);
      PutU32LE(&body, record.to);
      PutPacket(&body, record.packetText);
      break;
    case KeptChange::kAcknowledge:
      PutU64LE(&body, record.session);
      PutU32LE(&body, record.messageId);
      break;
    case KeptChange::kFetch:
      PutU64LE(&body, record.session);
      PutU32LE(&body, record.to);
      break;
    case KeptChange::kTakeForGroup:
      PutU32LE(&body, record.to);
      PutU32LE(&body, record.group);
      PutU32LE(&body, record.count);
      break;
    case KeptChange::kCloseSession:
      PutU64LE(&body, record.session);
      break;
    case KeptChange::kLastFetched:
      PutU64LE(&body, record.session);
      PutU32LE(&body, record.to);
      PutPacket(&body, record.packetText);
      break;
    case KeptChange::kHandOutOnce:
      PutU32LE(&body, record.to);
      break;
  }
  if (body.size() > kMaxKeptRecordLength) return false;
  PutU32LE(out, static_cast<uint32_t>(body.size()));
  PutU32LE(out, Crc32(body));
  out->append(body);
  return true;
}

KeptLogReader::Frame KeptLogReader::FrameAt(size_t offset) const {
  ByteCursor frame(bytes_.substr(offset));
  const uint32_t length = frame.ReadU32LE();
  const uint32_t crc = frame.ReadU32LE();
  if (!frame.ok()) return {Frame::Kind::kCutShort, 0};
  if (length == 0 || length > kMaxKeptRecordLength)
    return {Frame::Kind::kLengthNoRecordHas, length};
  const std::string_view body = bytes_.substr(offset + kRecordFrameLength, length);
  if (body.size() < length) {
    // A write cut short leaves the length it wrote, true for the body it did not finish.
    const std::optional<uint64_t> given = LengthItsFieldsGive(body);
    const bool contradicted = given.has_value() && *given != length;
    return {contradicted ? Frame::Kind::kLengthPastEnd : Frame::Kind::kCutShort, length};
  }
  return {Crc32(body) == crc ? Frame::Kind::kWhole : Frame::Kind::kBadCrc, length};
}

bool KeptLogReader::LengthLeadsOn(size_t offset, uint32_t length) {
  if (offset < lengthsCheckedUntil_) return true;
  for (;;) {
    // Within the bytes: the CRC of this one was compared.
    const size_t next = offset + kRecordFrameLength + length;
    const Frame following = next < bytes_.size() ? FrameAt(next) : Frame{};
    if (next == bytes_.size() || following.kind == Frame::Kind::kWhole) {
      lengthsCheckedUntil_ = next;
      return true;
    }
    // A damaged length that happens to land on a frame cut short or past the end is not told
    // from a damaged body by anything: the reading stops rather than drop what follows quietly.
    if (following.kind != Frame::Kind::kBadCrc) return false;
    offset = next;
    length = following.length;
  }
}

KeptLogReader::Kind KeptLogReader::Next(KeptRecord* record, std::string* why) {
  auto stop = [&](Kind kind, std::string reason) {
    stopped_ = kind;
    stopReason_ = std::move(reason);
    *why = stopReason_;
    return kind;
  };
  if (stopped_ != Kind::kRecord) {
    *why = stopReason_;
    return stopped_;
  }
  if (!headerRead_) {
    if (!bytes_.starts_with(kLogHeader)) return stop(Kind::kNotALog, "not a log of kept messages");
    headerRead_ = true;
    offset_ = kLogHeader.size();
  }
  if (offset_ == bytes_.size()) return stop(Kind::kEnd, "");
  const std::string at = " at byte " + std::to_string(offset_);
  const Frame frame = FrameAt(offset_);
  const std::string lengthText = " (" + std::to_string(frame.length) + " bytes)";
  switch (frame.kind) {
    case Frame::Kind::kCutShort:
      return stop(Kind::kCutShort, "a record cut short" + at);
    case Frame::Kind::kLengthNoRecordHas:
      return stop(Kind::kDamagedLength,
                  "a record" + at + " of a length no record has" + lengthText);
    case Frame::Kind::kLengthPastEnd:
      return stop(Kind::kDamagedLength, "a record" + at + " whose length" + lengthText +
                                            " reaches past the end, unlike its fields'");
    case Frame::Kind::kBadCrc:
      if (!LengthLeadsOn(offset_, frame.length)) {
        return stop(Kind::kDamagedLength,
                    "a damaged record" + at + " whose length" + lengthText + " leads to no record");
      }
      offset_ += kRecordFrameLength + frame.length;
      *why = "a damaged record" + at + ": its body or its CRC does not match";
      return Kind::kDamagedRecord;
    case Frame::Kind::kWhole:
      break;
  }
  const std::string_view body = bytes_.substr(offset_ + kRecordFrameLength, frame.length);
  offset_ += kRecordFrameLength + frame.length;
  if (!ReadBody(body, record)) {
    *why = "a record that is not one of ours" + at;
    return Kind::kUnreadable;
  }
  return Kind::kRecord;
}

}  // namespace velotrix::server
