/*
 * Pins the wire format and the life of ids from outside. Expected type bytes, lengths and byte
 * strings are written out by hand, so an accidental change of a table or of a byte order shows up
 * here. The id tests work on the process-wide table and release what they claim.
 */
#include "peerworks/wire/datagram.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace velotrix::peerworks {
namespace {

TEST(DatagramTable, TypeBytesOfEveryRowRoundTripPerMediaType) {
  struct Row {
    P2PPacket packet;
    uint8_t audio, video, file;
  };
  // A sample of rows as literals. The loop over all rows further down can only show that the table
  // agrees with itself, not that its values are the right ones.
  const Row rows[] = {
      {P2P_PKT_CONNECT, 0, 9, 57},
      {P2P_PKT_CONNECT_ACK, 1, 10, 58},
      {P2P_PKT_SINK_DATA, 2, 15, 61},
      {P2P_PKT_RECEIVER_DATA, 3, 16, 62},
      {P2P_PKT_START, 4, 11, kNoType},
      {P2P_PKT_PAUSE_ACK, 7, 14, kNoType},
      {P2P_PKT_DISCONNECT, 8, 17, 63},
      {P2P_PKT_FILE_KEEPALIVE, kNoType, kNoType, 59},
      {P2P_PKT_MCU_CONNECT, 18, 27, 64},
      {P2P_PKT_MCU_DISCONNECT, 24, 35, 70},
      {P2P_PKT_MCU_DATA, 25, 33, 66},
      {P2P_PKT_MCU_BACKDATA, 26, 34, 67},
      {P2P_PKT_MCU_FILE_KEEPALIVE_ACK, kNoType, kNoType, 69},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.packet));
    EXPECT_EQ(TypeOf(P2P_MEDIA_AUDIO, row.packet), row.audio);
    EXPECT_EQ(TypeOf(P2P_MEDIA_VIDEO, row.packet), row.video);
    EXPECT_EQ(TypeOf(P2P_MEDIA_FILE, row.packet), row.file);
  }
  for (int media : {P2P_MEDIA_AUDIO, P2P_MEDIA_VIDEO, P2P_MEDIA_FILE}) {
    std::set<uint8_t> seen;
    for (int row = 0; row < kP2PPacketCount; ++row) {
      const uint8_t type = TypeOf(media, static_cast<P2PPacket>(row));
      if (type == kNoType) continue;
      // A type byte used twice within one medium would make PacketOf return the earlier row for
      // both.
      EXPECT_TRUE(seen.insert(type).second) << "type " << int(type) << " twice";
      EXPECT_EQ(PacketOf(media, type), static_cast<P2PPacket>(row));
    }
  }
  // 4 is START for audio but stands in no file row, and 36 is in no row of any medium.
  EXPECT_EQ(PacketOf(P2P_MEDIA_FILE, 4), std::nullopt);
  EXPECT_EQ(PacketOf(P2P_MEDIA_FILE, 36), std::nullopt);
  EXPECT_EQ(TypeOf(3, P2P_PKT_CONNECT), kNoType);
  EXPECT_EQ(KindOf(P2P_MEDIA_FILE), P2P_KIND_FILE);
  EXPECT_EQ(MediaTypeOfKind(P2P_KIND_VIDEO), P2P_MEDIA_VIDEO);
  // A probe is a kind of its own that belongs to no medium.
  EXPECT_EQ(MediaTypeOfKind(P2P_KIND_PROBE), -1);
}

TEST(DatagramTable, FixedRowsTakeTheirExactLength) {
  EXPECT_TRUE(IsLengthAllowed(P2P_PKT_CONNECT, 14));
  EXPECT_FALSE(IsLengthAllowed(P2P_PKT_CONNECT, 13));
  EXPECT_FALSE(IsLengthAllowed(P2P_PKT_CONNECT, 15));
  EXPECT_TRUE(IsLengthAllowed(P2P_PKT_CONNECT_ACK, 10));
  EXPECT_FALSE(IsLengthAllowed(P2P_PKT_CONNECT_ACK, 15));
  EXPECT_FALSE(IsLengthAllowed(P2P_PKT_RECEIVER_DATA, 7));
  EXPECT_TRUE(IsLengthAllowed(P2P_PKT_RECEIVER_DATA, 8));
  // The upper bound is the 6 leading bytes plus the largest chunk of 1052; one byte more is
  // refused.
  EXPECT_TRUE(IsLengthAllowed(P2P_PKT_RECEIVER_DATA, 6 + 1052));
  EXPECT_FALSE(IsLengthAllowed(P2P_PKT_RECEIVER_DATA, 6 + 1053));
  EXPECT_TRUE(IsLengthAllowed(P2P_PKT_MCU_BACKDATA, 7));
}

TEST(DatagramCodec, IdsAreBigEndianAndProbeUserIdsLittleEndian) {
  DatagramWriter media(P2P_KIND_FILE, TypeOf(P2P_MEDIA_FILE, P2P_PKT_START));
  EXPECT_EQ(media.length(), 2);  // a file has no START: the type byte says so
  DatagramWriter row(P2P_KIND_AUDIO, 8);
  row.U32BE(0x01020304);
  // The explicit length is needed because the leading zero byte would otherwise end the string at
  // once.
  EXPECT_EQ(row.bytes(), std::string("\x00\x08\x01\x02\x03\x04", 6));
  DatagramWriter probe;
  probe.U8(P2P_KIND_PROBE).U32LE(0x01020304);
  EXPECT_EQ(probe.bytes(), std::string("\x02\x04\x03\x02\x01", 5));

  DatagramReader reader(row.data(), row.length());
  EXPECT_EQ(reader.U8(), 0);
  EXPECT_EQ(reader.U8(), 8);
  EXPECT_EQ(reader.U32BE(), 0x01020304u);
  EXPECT_TRUE(reader.ok());
  // All six bytes are consumed by now, so this read yields 0 and marks the reader as failed, which
  // also leaves Rest empty.
  EXPECT_EQ(reader.U16BE(), 0);
  EXPECT_FALSE(reader.ok());
  EXPECT_EQ(reader.Rest(), "");
}

TEST(LiveIdTest, ClaimedIdsAreDistinctNonZeroAndNotACount) {
  std::vector<uint32_t> ids;
  std::set<uint32_t> distinct;
  // All ids stay held until the end, so every new claim has to differ from all those before it.
  for (int i = 0; i < 10000; ++i) {
    ids.push_back(ClaimId());
    EXPECT_NE(ids.back(), 0u);
    EXPECT_TRUE(distinct.insert(ids.back()).second);
    EXPECT_TRUE(IsIdHeld(ids.back()));
  }
  // A clock reading or a counter climbs; random ids climb about half the time and fill the
  // upper half of the range as often as the lower.
  int climbs = 0;
  int upper = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0 && ids[i] > ids[i - 1]) ++climbs;
    if (ids[i] >= 0x80000000u) ++upper;
  }
  // About 5000 of the 10000 are expected for both counts. The upper count has a standard deviation
  // of 50, so the bounds lie ten deviations away and chance practically never fails the test.
  EXPECT_GT(climbs, 4500);
  EXPECT_LT(climbs, 5500);
  EXPECT_GT(upper, 4500);
  EXPECT_LT(upper, 5500);
  for (uint32_t id : ids) ReleaseId(id);
  for (uint32_t id : ids) EXPECT_FALSE(IsIdHeld(id));
}

// The holder count goes 1, 2, 1, 0, and the id stays held until it reaches 0.
TEST(LiveIdTest, AnIdIsFreeOnlyWhenItsLastHolderReleasesIt) {
  const uint32_t id = ClaimId();
  HoldId(id);  // a copy of its holder
  ReleaseId(id);
  EXPECT_TRUE(IsIdHeld(id));
  ReleaseId(id);
  EXPECT_FALSE(IsIdHeld(id));
  ReleaseId(id);  // once more: nothing
  EXPECT_FALSE(IsIdHeld(id));
}

}  // namespace
}  // namespace velotrix::peerworks
