// The kept messages' log as bytes: every change reads back as written, a record cut short at the
// end is dropped whatever byte the cut falls on, a damaged body or CRC costs its record alone, a
// damaged length ends the reading at its record, and a whole record that is not one of ours
// costs itself alone.
#include "kept_message_log.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

// A namespace of its own: the test files are compiled as one unit.
namespace velotrix::server::kept_log_test {
namespace {

using Kind = KeptLogReader::Kind;

// One record of every change, with fields that a wrong width or byte order would spoil.
std::vector<KeptRecord> EveryChange() {
  const std::string text = std::string("<msg=a\0b>", 9) + "\xFF\n";
  return {
      {.change = KeptChange::kKeep, .to = 0x01020304, .packetText = text},
      {.change = KeptChange::kKeep, .to = 1002, .group = 0xA0B0C0D0, .packetText = ""},
      {.change = KeptChange::kHand,
       .session = 0x1122334455667788,
       .to = 1002,
       .messageId = 0xFFFFFFFF,
       .packetText = text},
      {.change = KeptChange::kAcknowledge, .session = 7, .messageId = 9},
      {.change = KeptChange::kFetch, .session = 8, .to = 1003},
      {.change = KeptChange::kTakeForGroup, .to = 1002, .group = 5001, .count = 20},
      {.change = KeptChange::kCloseSession, .session = uint64_t{1} << 63},
      {.change = KeptChange::kLastFetched, .session = 3, .to = 1001, .packetText = text},
      {.change = KeptChange::kHandOutOnce, .to = 1004},
  };
}

std::string LogOf(const std::vector<KeptRecord>& records) {
  std::string bytes(KeptLogHeader());
  for (const KeptRecord& record : records) EXPECT_TRUE(AppendKeptRecord(record, &bytes));
  return bytes;
}

// The records read from `bytes` until the reader stops, and how it stopped.
struct Reading {
  std::vector<KeptRecord> records;
  int unreadable = 0;
  std::vector<std::string> damaged;  // why each damaged record was skipped
  Kind end = Kind::kEnd;
  std::string why;
  size_t offset = 0;  // the reader's, once it stopped
};

Reading Read(const std::string& bytes) {
  Reading reading;
  KeptLogReader reader(bytes);
  for (;;) {
    KeptRecord record;
    const Kind kind = reader.Next(&record, &reading.why);
    if (kind == Kind::kRecord) {
      reading.records.push_back(record);
    } else if (kind == Kind::kUnreadable) {
      ++reading.unreadable;
    } else if (kind == Kind::kDamagedRecord) {
      reading.damaged.push_back(reading.why);
    } else {
      reading.end = kind;
      reading.offset = reader.offset();
      return reading;
    }
  }
}

void ExpectSame(const KeptRecord& read, const KeptRecord& written) {
  EXPECT_EQ(read.change, written.change);
  EXPECT_EQ(read.session, written.session);
  EXPECT_EQ(read.to, written.to);
  EXPECT_EQ(read.group, written.group);
  EXPECT_EQ(read.messageId, written.messageId);
  EXPECT_EQ(read.count, written.count);
  EXPECT_EQ(read.packetText, written.packetText);
}

TEST(KeptMessageLog, EveryChangeReadsBackAsWritten) {
  const std::vector<KeptRecord> written = EveryChange();
  const Reading reading = Read(LogOf(written));
  EXPECT_EQ(reading.end, Kind::kEnd);
  EXPECT_EQ(reading.unreadable, 0);
  ASSERT_EQ(reading.records.size(), written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectSame(reading.records[i], written[i]);
  }
  // Little-endian, as the format says: the first record's length, then "to" after the change.
  const std::string bytes = LogOf({written[0]});
  const size_t body = KeptLogHeader().size() + 8;
  EXPECT_EQ(bytes.substr(body, 5), std::string("\x01\x04\x03\x02\x01", 5));
}

// A server killed in the middle of a write leaves its last record short by any number of bytes,
// whichever change it holds: the whole ones before it are read, the short one never, and its
// length is never taken for damage.
TEST(KeptMessageLog, RecordCutShortAtAnyByteIsDropped) {
  const std::vector<KeptRecord> written = EveryChange();
  for (const KeptRecord& last : written) {
    SCOPED_TRACE(static_cast<int>(last.change));
    const std::string whole = LogOf({written[0], last});
    const size_t lastStart = LogOf({written[0]}).size();
    for (size_t cut = lastStart; cut < whole.size(); ++cut) {
      SCOPED_TRACE(cut);
      const Reading reading = Read(whole.substr(0, cut));
      const bool nothingOfIt = cut == lastStart;
      EXPECT_EQ(reading.end, nothingOfIt ? Kind::kEnd : Kind::kCutShort) << reading.why;
      ASSERT_EQ(reading.records.size(), 1u);
      ExpectSame(reading.records[0], written[0]);
    }
  }
}

// A damaged body or CRC costs that record alone, as long as its length leads to the end or to a
// whole record; a length that cannot be trusted ends the reading at its record, whose offset the
// reader gives.
TEST(KeptMessageLog, DamagedRecordIsSkippedDamagedLengthEndsTheReading) {
  const std::vector<KeptRecord> written = EveryChange();
  const std::string whole = LogOf(written);
  const size_t second = LogOf({written[0]}).size();
  const size_t third = LogOf({written[0], written[1]}).size();
  const size_t last = LogOf({written.begin(), written.end() - 1}).size();
  auto flipped = [&](std::vector<size_t> at) {
    std::string bytes = whole;
    for (size_t i : at) bytes[i] = static_cast<char>(bytes[i] ^ 0x40);
    return bytes;
  };
  auto withLength = [&](size_t at, uint32_t length) {
    std::string bytes = whole;
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(length >> (8 * i));
    return bytes;
  };
  const size_t all = written.size();
  const struct {
    const char* name;
    std::string bytes;
    size_t records;
    size_t skipped;
    Kind end;
    size_t stoppedAt;  // the offset named, where the reading went on or stopped
  } cases[] = {
      {"a body byte of the second record", flipped({second + 9}), all - 1, 1, Kind::kEnd, second},
      {"the change of the second record", flipped({second + 8}), all - 1, 1, Kind::kEnd, second},
      {"the CRC of the second record", flipped({second + 5}), all - 1, 1, Kind::kEnd, second},
      {"the bodies of the second and the third", flipped({second + 9, third + 9}), all - 2, 2,
       Kind::kEnd, third},
      {"a body byte of the last record", flipped({whole.size() - 1}), all - 1, 1, Kind::kEnd, last},
      {"a length far above the cap", withLength(second, 0xFFFFFFF0u), 1, 0, Kind::kDamagedLength,
       second},
      {"a length just above the cap", withLength(second, kMaxKeptRecordLength + 1), 1, 0,
       Kind::kDamagedLength, second},
      {"a length of 0", withLength(second, 0), 1, 0, Kind::kDamagedLength, second},
      {"a length one longer", withLength(second, 14), 1, 0, Kind::kDamagedLength, second},
      {"a length one shorter", withLength(second, 12), 1, 0, Kind::kDamagedLength, second},
      {"a length past the end", withLength(second, 100000), 1, 0, Kind::kDamagedLength, second},
      // Its fields give another length: not a write cut short.
      {"the last record's length past the end", withLength(last, 1000), all - 1, 0,
       Kind::kDamagedLength, last},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reading reading = Read(c.bytes);
    EXPECT_EQ(reading.records.size(), c.records);
    EXPECT_EQ(reading.damaged.size(), c.skipped);
    EXPECT_EQ(reading.end, c.end) << reading.why;
    const std::string at = std::string("at byte ").append(std::to_string(c.stoppedAt));
    if (c.end == Kind::kDamagedLength) {
      EXPECT_EQ(reading.offset, c.stoppedAt);
      EXPECT_NE(reading.why.find(at), std::string::npos) << reading.why;
    } else {
      ASSERT_FALSE(reading.damaged.empty());
      EXPECT_NE(reading.damaged.back().find(at), std::string::npos) << reading.damaged.back();
      // Nothing after the damage is lost: the last record read is the last one written.
      ExpectSame(reading.records.back(), written[c.stoppedAt == last ? all - 2 : all - 1]);
    }
  }
  for (const std::string& bytes :
       {"velotrix-server kept messages 3\n" + whole.substr(32), std::string()}) {
    EXPECT_EQ(Read(bytes).end, Kind::kNotALog);
  }
}

// `body` framed as a record, its CRC computed here.
std::string Framed(const std::string& body) {
  std::string bytes;
  const uint32_t crc =
      static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(body.data()),
                                  static_cast<uInt>(body.size())));
  for (uint32_t value : {static_cast<uint32_t>(body.size()), crc}) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(value >> (8 * i));
  }
  return bytes + body;
}

// A record whose CRC matches but whose body is not one of ours is skipped alone: its length was
// checked, so the next record is where it says.
TEST(KeptMessageLog, WholeRecordThatIsNotOursCostsItselfAlone) {
  const std::vector<KeptRecord> written = EveryChange();
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"an unknown change", std::string("\x63\x07\0\0\0", 5)},
      {"a field missing", std::string("\x03\x07\0\0\0\0\0\0\0", 9)},
      {"bytes left over", std::string("\x06\x07\0\0\0\0\0\0\0x", 10)},
      {"a packet longer than its record", std::string("\x01\0\0\0\0\0\0\0\0\x05\0\0\0ab", 15)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = LogOf({written[0]}) + Framed(c.body);
    ASSERT_TRUE(AppendKeptRecord(written[2], &bytes));
    const Reading reading = Read(bytes);
    EXPECT_EQ(reading.unreadable, 1);
    EXPECT_EQ(reading.end, Kind::kEnd);
    ASSERT_EQ(reading.records.size(), 2u);
    ExpectSame(reading.records[1], written[2]);
  }
  // The same body framed by AppendKeptRecord reads back: the cases differ from it only in what
  // they break.
  std::string bytes = LogOf({});
  bytes += Framed(std::string("\x03\x07\0\0\0\0\0\0\0\x09\0\0\0", 13));
  const Reading reading = Read(bytes);
  ASSERT_EQ(reading.records.size(), 1u);
  ExpectSame(reading.records[0], written[3]);
}

}  // namespace
}  // namespace velotrix::server::kept_log_test
