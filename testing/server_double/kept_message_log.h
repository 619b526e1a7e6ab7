// The log of the messages the stand-in server keeps for someone ("messages.log" in its data
// folder): every change of what is kept, appended as it happens, so that a restarted or killed
// server still delivers what it had taken. Bytes:
//   "velotrix-server kept messages 2\n"               the header
//   [u32 LE body length][u32 LE CRC-32 of the body][body]   each record
// A body is [u8 change] and that change's fields; numbers are little-endian, a packet is
// [u32 LE length][its C2SPacket::ToText]:
//   1 keep             [u32 to][u32 group, 0 for a chat message][packet]
//   2 hand             [u64 session][u32 message id][u32 to][packet]
//   3 acknowledge      [u64 session][u32 message id]
//   4 fetch            [u64 session][u32 user]
//   5 take for group   [u32 user][u32 group][u32 count]
//   6 close session    [u64 session]
//   7 last fetched     [u64 session][u32 to][packet]
//   8 hand out once    [u32 user]
// Plain functions and a reader over bytes in memory; no threading rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velotrix::server {

// The log's name in the data folder.
inline constexpr char kKeptMessageLogName[] = "messages.log";

// Longest record body written or read. A kept packet is built from one request, whose frame is at
// most 16 MiB (kMaxMessageLength), so every record fits with room to spare; a length above this
// is damage, never a reason to allocate.
inline constexpr uint32_t kMaxKeptRecordLength = 64 * 1024 * 1024;

// What a record changes (its first body byte).
enum class KeptChange : uint8_t {
  kKeep = 1,
  kHand = 2,
  kAcknowledge = 3,
  kFetch = 4,
  kTakeForGroup = 5,
  kCloseSession = 6,
  kLastFetched = 7,
  kHandOutOnce = 8,  // the oldest chat message kept for the user is handed out and forgotten
};

// One record; the fields its change does not carry stay 0 or empty.
struct KeptRecord {
  KeptChange change = KeptChange::kKeep;
  uint64_t session = 0;
  // keep, hand, last fetched: the receiver; fetch, take, hand out once: the user who asks
  uint32_t to = 0;
  uint32_t group = 0;
  uint32_t messageId = 0;
  uint32_t count = 0;
  std::string packetText;
};

// The header every log starts with.
std::string_view KeptLogHeader();

// Appends the record, framed, to *out. False, and nothing appended, when its body would be longer
// than kMaxKeptRecordLength.
bool AppendKeptRecord(const KeptRecord& record, std::string* out);

// Reads the records of a log's bytes one by one. It never trusts a length before checking it
// against kMaxKeptRecordLength and the bytes there are, nor a body before its CRC matched.
// A record whose CRC does not match is skipped when its length leads to the end of the bytes or
// to a record whose CRC matches (over any run of such records): its body or its CRC is damaged,
// not its length. Any other length is never used to find the next record: the reading ends there.
// A record the bytes end inside is cut short (a write a kill cut) when its length is the one its
// own first fields give, or when too few of them are there to tell; when they give another
// length, its length is damaged. `bytes` must outlive the reader.
class KeptLogReader {
 public:
  enum class Kind {
    kRecord,         // *record holds the next record
    kUnreadable,     // a whole record whose body is not one of ours: skipped, *why says why
    kDamagedRecord,  // a record whose body or CRC is damaged: skipped, *why says where
    kEnd,            // the bytes ended after a whole record
    kCutShort,       // the last record is incomplete (a write cut short): the rest is dropped
    kDamagedLength,  // a length no record has, or one past the end that the record's fields
                     // contradict, or one that leads to no record: nothing from offset() on
                     // can be read
    kNotALog,        // the header is not a log's
  };

  explicit KeptLogReader(std::string_view bytes) : bytes_(bytes) {}

  // The next item. After kEnd, kCutShort, kDamagedLength or kNotALog every call returns the
  // same. *why: for every kind but kRecord and kEnd, what is wrong and at which byte of the
  // bytes ("a record cut short at byte 4096").
  Kind Next(KeptRecord* record, std::string* why);

  // Bytes read so far: where the next record starts, or where the reading stopped.
  size_t offset() const { return offset_; }

 private:
  // What the bytes at an offset hold.
  struct Frame {
    enum class Kind { kWhole, kBadCrc, kCutShort, kLengthNoRecordHas, kLengthPastEnd };
    Kind kind = Kind::kWhole;
    uint32_t length = 0;  // the body length it names; 0 when its frame is cut short
  };
  Frame FrameAt(size_t offset) const;
  // Whether the length of the record at `offset`, whose CRC does not match, leads to the end of
  // the bytes or to a record whose CRC matches, over records whose CRC does not match either.
  // `length`: the length it names.
  bool LengthLeadsOn(size_t offset, uint32_t length);

  std::string_view bytes_;
  size_t offset_ = 0;
  bool headerRead_ = false;
  Kind stopped_ = Kind::kRecord;  // kRecord while reading goes on
  std::string stopReason_;
  // Records starting before this offset are known to be where their predecessors' lengths say:
  // a run of damaged records found to lead to a whole one is walked once.
  size_t lengthsCheckedUntil_ = 0;
};

}  // namespace velotrix::server
