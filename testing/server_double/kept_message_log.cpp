#include "kept_message_log.h"

#include <zlib.h>

#include <cstring>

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
    default:
      return false;
  }
  return cursor.ok() && cursor.remaining() == 0;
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
  }
  if (body.size() > kMaxKeptRecordLength) return false;
  PutU32LE(out, static_cast<uint32_t>(body.size()));
  PutU32LE(out, Crc32(body));
  out->append(body);
  return true;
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
  const size_t start = offset_;
  auto at = [start] { return " at byte " + std::to_string(start); };
  ByteCursor frame(bytes_.substr(offset_));
  if (frame.remaining() == 0) return stop(Kind::kEnd, "");
  const uint32_t length = frame.ReadU32LE();
  const uint32_t crc = frame.ReadU32LE();
  if (!frame.ok()) return stop(Kind::kCutShort, "a record cut short" + at());
  if (length == 0 || length > kMaxKeptRecordLength) {
    return stop(Kind::kDamaged, "a record of a length no record has" + at());
  }
  if (frame.remaining() < length) return stop(Kind::kCutShort, "a record cut short" + at());
  const std::string_view body = bytes_.substr(offset_ + kRecordFrameLength, length);
  if (Crc32(body) != crc) {
    // The last record written may have been cut inside its body; anywhere else it is damage.
    const bool last = frame.remaining() == length;
    return stop(last ? Kind::kCutShort : Kind::kDamaged,
                std::string(last ? "a record cut short" : "a damaged record") + at());
  }
  offset_ += kRecordFrameLength + length;
  if (!ReadBody(body, record)) {
    *why = "a record that is not one of ours" + at();
    return Kind::kUnreadable;
  }
  return Kind::kRecord;
}

}  // namespace velotrix::server
