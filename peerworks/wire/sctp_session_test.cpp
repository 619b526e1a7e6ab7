/*
 * Drives CSCTPSession without a network, checking the chunks it writes, the messages it delivers
 * and when it repeats what was lost. Endpoint replaces the wire with a vector, so a test feeds in
 * hand-built chunks or carries one endpoint's output to another, then compares what comes out.
 * Time moves only when a test advances the manual clock, so time-outs can be checked to the exact
 * millisecond. Input reads chunks, FlushAck sends a held acknowledgement and Pump sends data that
 * the window and the time-outs allow; many tests depend on calling these separately. Near the end,
 * Link joins two endpoints through planned faults to check that delivery stays complete and in
 * order.
 */
#include "peerworks/wire/sctp_session.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/testing/scoped_manual_clock.h"

namespace velotrix {
namespace {

// Writes at most `count` bytes as spaced hex pairs, fewer when the string is shorter. The casts
// matter where char is signed: byte F8 must give digits 15 and 8, while a negative char shifted
// right would index before the digit table.
std::string Hex(const std::string& bytes, size_t count) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < std::min(count, bytes.size()); ++i) {
    if (i > 0) out += ' ';
    out += kDigits[static_cast<uint8_t>(bytes[i]) >> 4];
    out += kDigits[static_cast<uint8_t>(bytes[i]) & 15];
  }
  return out;
}

// A session whose wire is a vector: what it transmits is collected, what it delivers kept.
class Endpoint : public CSCTPSession {
 public:
  // Opens the session at once, so a test can queue or receive straight away.
  explicit Endpoint(size_t limit = kFileMessageLimit) : CSCTPSession(limit) { Open(); }
  // The destructor's body runs before the members are destroyed, so both vectors and both
  // overrides are still usable during Close.
  ~Endpoint() override { Close(); }
  std::vector<std::string> wire;
  std::vector<std::string> messages;

  // One chunk as a receive batch of its own, then the owner's pump.
  void Receive(const std::string& chunk) {
    // The order shows on the wire: answers made while reading come first, then the held
    // acknowledgement, then whatever the pump sends.
    Input(chunk.data(), static_cast<int>(chunk.size()));
    FlushAck();
    Pump();
  }
  // A chunk within a receive batch: nothing flushed, nothing pumped.
  void Take(const std::string& chunk) { Input(chunk.data(), static_cast<int>(chunk.size())); }
  // Swapping leaves `wire` empty, so each call returns only what was sent since the one before.
  // Tests also call it just to discard chunks they do not check.
  std::vector<std::string> TakeWire() {
    std::vector<std::string> out;
    out.swap(wire);
    return out;
  }

 protected:
  // Built from pointer and length, so payloads holding zero bytes are kept whole.
  void OnMessage(const char* data, int length) override { messages.emplace_back(data, length); }
  void TransmitChunk(const char* chunk, int length) override { wire.emplace_back(chunk, length); }
};

// Builds a data chunk by hand: a 12-byte header, then the payload. Bytes 0 and 1 hold the sequence
// number, high byte first (258 gives 01 02), and byte 3 the flags. Byte 2 stays 0, which marks
// data, and bytes 4 to 11 stay 0 as well.
std::string Data(uint16_t sequence, uint8_t flags, const std::string& payload) {
  std::string chunk(12, '\0');
  chunk[0] = static_cast<char>(sequence >> 8);
  chunk[1] = static_cast<char>(sequence);
  chunk[3] = static_cast<char>(flags);
  return chunk + payload;
}

// An acknowledgement as a session writes it: its window is the most five bits carry.
std::string Ack(uint16_t sequence, bool cumulative, uint8_t windowBits = kMaxAdvertisedWindow) {
  std::string chunk(12, '\0');
  chunk[0] = static_cast<char>(sequence >> 8);
  chunk[1] = static_cast<char>(sequence);
  chunk[2] = static_cast<char>(SCTP_CHUNK_ACK | (cumulative ? SCTP_FLAG_CUMULATIVE : 0));
  // The window takes the upper five bits of the byte: 31 becomes F8, 16 becomes 80.
  chunk[3] = static_cast<char>(windowBits << 3);
  return chunk;
}

// A message that fits one chunk both starts and ends there, so that chunk carries both flags.
const uint8_t kWhole = SCTP_FLAG_FIRST | SCTP_FLAG_LAST;

class SctpSessionTest : public ::testing::Test {
 protected:
  testing::ScopedManualClock clock_;
};

TEST_F(SctpSessionTest, MessagesAreCutIntoChunksWithFirstAndLastFlags) {
  struct Case {
    int length;
    std::vector<int> chunkLengths;
    std::vector<uint8_t> flags;
  };
  // A chunk carries up to 1040 payload bytes behind its 12-byte header, hence 1052. 1041 bytes
  // leave one for a second chunk (13), and 4104 leave 984 after three full ones (996). An exact
  // multiple such as 2080 ends with a full chunk, not with an empty one after it.
  const Case cases[] = {
      {1, {13}, {kWhole}},
      {1040, {1052}, {kWhole}},
      {1041, {1052, 13}, {SCTP_FLAG_FIRST, SCTP_FLAG_LAST}},
      {2080, {1052, 1052}, {SCTP_FLAG_FIRST, SCTP_FLAG_LAST}},
      {4104, {1052, 1052, 1052, 996}, {SCTP_FLAG_FIRST, 0, 0, SCTP_FLAG_LAST}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Endpoint sender;
    std::string message(c.length, 'x');
    // The pattern repeats every 256 bytes, and 1040 is not a multiple of 256, so neighbouring
    // chunks start at different points of it (byte 0, then byte 112). Chunks swapped or cut in the
    // wrong place would therefore spoil `joined`.
    for (int i = 0; i < c.length; ++i) message[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(sender.QueueMessage(message.data(), c.length));
    // Two pumps more than there are chunks: with the clock standing still, the extra ones must
    // send nothing.
    for (size_t i = 0; i < c.chunkLengths.size() + 2; ++i) sender.Pump();
    const std::vector<std::string> chunks = sender.TakeWire();
    ASSERT_EQ(chunks.size(), c.chunkLengths.size());
    std::string joined;
    for (size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(static_cast<int>(chunks[i].size()), c.chunkLengths[i]);
      EXPECT_EQ(static_cast<uint8_t>(chunks[i][0]), 0);
      EXPECT_EQ(static_cast<uint8_t>(chunks[i][1]), i);
      EXPECT_EQ(chunks[i][2], SCTP_CHUNK_DATA);
      EXPECT_EQ(static_cast<uint8_t>(chunks[i][3]), c.flags[i]);
      EXPECT_EQ(chunks[i].substr(4, 8), std::string(8, '\0'));
      joined += chunks[i].substr(12);
    }
    EXPECT_EQ(joined, message);
  }
}

TEST_F(SctpSessionTest, EmptyOrNullMessagesAreRefused) {
  Endpoint sender;
  EXPECT_FALSE(sender.QueueMessage(nullptr, 5));
  EXPECT_FALSE(sender.QueueMessage("x", 0));
  EXPECT_FALSE(sender.QueueMessage("x", -1));
  // A refused message must leave nothing queued, or the session would never become idle.
  EXPECT_TRUE(sender.IsIdle());
}

TEST_F(SctpSessionTest, EarlyChunksWaitForSequenceZeroAndAreAcknowledgedOneByOne) {
  Endpoint receiver;
  receiver.Receive(Data(1, 0, "b"));
  receiver.Receive(Data(2, SCTP_FLAG_LAST, "c"));
  EXPECT_TRUE(receiver.messages.empty());
  EXPECT_EQ(receiver.TakeWire(), (std::vector<std::string>{Ack(1, false), Ack(2, false)}));

  receiver.Receive(Data(0, SCTP_FLAG_FIRST, "a"));
  EXPECT_EQ(receiver.messages, std::vector<std::string>{"abc"});
  // One cumulative acknowledgement of the last delivered covers all three.
  const std::vector<std::string> acks = receiver.TakeWire();
  ASSERT_EQ(acks.size(), 1u);
  // Checked as literal bytes, independent of the Ack helper: sequence 2, then 21 for an
  // acknowledgement with the cumulative flag, then 31 << 3 = F8.
  EXPECT_EQ(Hex(acks[0], 12), "00 02 21 F8 00 00 00 00 00 00 00 00");  // window 31
}

TEST_F(SctpSessionTest, RepeatedChunksAreAnsweredWithoutSecondDelivery) {
  Endpoint receiver;
  receiver.Receive(Data(0, kWhole, "a"));
  receiver.Receive(Data(2, kWhole, "c"));
  receiver.TakeWire();
  receiver.Receive(Data(0, kWhole, "a"));  // delivered already
  receiver.Receive(Data(2, kWhole, "c"));  // buffered already
  // Repeats still need an answer, since the first acknowledgement may have been lost and the
  // sender would otherwise go on repeating. Chunk 2 gets a plain one because 1 is still missing; a
  // cumulative one would wrongly release 1 at the sender.
  EXPECT_EQ(receiver.TakeWire(), (std::vector<std::string>{Ack(0, true), Ack(2, false)}));
  EXPECT_EQ(receiver.messages, std::vector<std::string>{"a"});
  receiver.Receive(Data(1, kWhole, "b"));
  EXPECT_EQ(receiver.messages, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(SctpSessionTest, CumulativeAckReleasesEverythingUpToItPlainAckOnlyMarks) {
  Endpoint sender;
  for (int i = 0; i < 8; ++i) sender.QueueMessage("m", 1);
  sender.Pump();  // the whole window in one pump
  ASSERT_EQ(sender.TakeWire().size(), 8u);

  sender.Receive(Ack(5, false));
  EXPECT_FALSE(sender.IsIdle());
  clock_.AdvanceMs(200);
  sender.Pump();
  // Every chunk but 5 is due again, all in one pump.
  std::vector<std::string> repeated = sender.TakeWire();
  ASSERT_EQ(repeated.size(), 7u);
  EXPECT_EQ(repeated[0][1], 0);
  EXPECT_EQ(repeated[4][1], 4);
  EXPECT_EQ(repeated[5][1], 6);  // 5 is marked and never sent again

  // Releases 0 to 4. With 5 marked earlier, only 6 and 7 remain, and their plain acknowledgements
  // may come in either order.
  sender.Receive(Ack(4, true));
  sender.Receive(Ack(7, false));
  sender.Receive(Ack(6, false));
  EXPECT_TRUE(sender.IsIdle());
}

TEST_F(SctpSessionTest, RetransmissionBacksOffToOneSecond) {
  Endpoint sender;
  sender.QueueMessage("m", 1);
  std::vector<uint64_t> sentAtMs;
  for (uint64_t ms = 0; ms <= 5000; ms += 10) {
    sender.Pump();
    if (!sender.TakeWire().empty()) sentAtMs.push_back(ms);
    clock_.AdvanceMs(10);
  }
  // The gaps are 200, 400 and 800 ms, then 1000 ms, where another doubling would give 1600. The
  // next sending would fall at 5400, after the loop ends.
  EXPECT_EQ(sentAtMs, (std::vector<uint64_t>{0, 200, 600, 1400, 2400, 3400, 4400}));
}

TEST_F(SctpSessionTest, AckWindowIsFiveBitsClampedToSixteen) {
  struct Case {
    uint8_t bits;
    uint32_t window;
  };
  for (const Case& c : {Case{0, 16}, Case{3, 16}, Case{16, 16}, Case{31, 31}}) {
    Endpoint sender;
    // Nothing has been sent yet, so this also shows that the window is taken from an
    // acknowledgement that releases no chunk.
    sender.Receive(Ack(0, true, c.bits));
    EXPECT_EQ(sender.GetSendWindow(), c.window) << int(c.bits);
  }
  Endpoint sender;
  EXPECT_EQ(sender.GetSendWindow(), 16u);  // the least any peer reads, until it says
  // Advertised as meant: 31 by default, never outside 16..31 (160 would travel as 0).
  sender.Receive(Data(0, kWhole, "a"));
  EXPECT_EQ(static_cast<uint8_t>(sender.TakeWire().back()[3]), 31 << 3);
  struct Set {
    uint8_t asked;
    uint8_t advertised;
  };
  // Goes on from 1 because chunk 0 was delivered above. Each chunk must be in order to draw a
  // fresh cumulative acknowledgement carrying the window just set.
  uint16_t sequence = 1;
  for (const Set& set : {Set{20, 20}, Set{160, 31}, Set{5, 16}}) {
    sender.SetAdvertisedWindow(set.asked);
    sender.Receive(Data(sequence++, kWhole, "b"));
    EXPECT_EQ(static_cast<uint8_t>(sender.TakeWire().back()[3]), set.advertised << 3)
        << int(set.asked);
  }
}

TEST_F(SctpSessionTest, WholeWindowGoesInOnePumpAndFollowsTheWindowTheFarEndReads) {
  Endpoint sender;
  // The three bursts below use 48 messages, so 60 keep the queue from running dry and the window
  // alone sets each count.
  for (int i = 0; i < 60; ++i) sender.QueueMessage("m", 1);
  sender.Pump();
  EXPECT_EQ(sender.TakeWire().size(), 16u);
  sender.Pump();
  EXPECT_TRUE(sender.TakeWire().empty());
  // The far end reads 31: the acknowledgement frees one place and opens fifteen more.
  sender.Receive(Ack(0, true, 31));
  // Chunks 1 to 15 are still unacknowledged, so a window of 31 has room for 31 - 15 = 16 more,
  // numbers 16 to 31.
  EXPECT_EQ(sender.TakeWire().size(), 16u);
  sender.Receive(Ack(31, true, 0));  // a peer that writes 0 is read as 16
  EXPECT_EQ(sender.TakeWire().size(), 16u);
}

TEST_F(SctpSessionTest, ChunkPassedOverByThreeLaterAcknowledgementsGoesAgainAtOnce) {
  Endpoint sender;
  for (int i = 0; i < 8; ++i) sender.QueueMessage("m", 1);
  sender.Pump();
  sender.TakeWire();
  sender.Receive(Ack(0, true));
  // 1 was lost on the way; 2, 3 and 4 arrive.
  sender.Receive(Ack(2, false));
  sender.Receive(Ack(3, false));
  EXPECT_TRUE(sender.TakeWire().empty());
  // The third report of a chunk sent after 1 is the one that triggers the repeat; two were not
  // enough, as they could come from mere reordering.
  sender.Receive(Ack(4, false));
  std::vector<std::string> repeated = sender.TakeWire();
  ASSERT_EQ(repeated.size(), 1u);
  EXPECT_EQ(repeated[0][1], 1);
  // Once only: a repeat that is lost again waits for its time-out.
  sender.Receive(Ack(5, false));
  // Chunks 5 to 7 left in the first pump, before the repeat of 1. Their arrival says nothing about
  // whether the repeat was lost, so these reports do not count against it.
  sender.Receive(Ack(6, false));
  sender.Receive(Ack(7, false));
  EXPECT_TRUE(sender.TakeWire().empty());
  clock_.AdvanceMs(200);
  sender.Pump();
  repeated = sender.TakeWire();
  ASSERT_EQ(repeated.size(), 1u);
  EXPECT_EQ(repeated[0][1], 1);
  sender.Receive(Ack(7, true));
  EXPECT_TRUE(sender.IsIdle());
}

TEST_F(SctpSessionTest, RepeatPassedOverByChunksSentAfterItGoesAgainWithoutWaiting) {
  Endpoint sender;
  for (int i = 0; i < 5; ++i) sender.QueueMessage("m", 1);
  sender.Pump();
  sender.TakeWire();
  sender.Receive(Ack(0, true));
  for (uint16_t later = 2; later <= 4; ++later) sender.Receive(Ack(later, false));
  ASSERT_EQ(sender.TakeWire().size(), 1u);  // 1, passed over three times
  // The repeat is lost too; chunks sent after it arrive: it goes again, long before any time-out.
  for (int i = 0; i < 3; ++i) sender.QueueMessage("m", 1);
  sender.Pump();
  // Chunks 5 to 7 go out after the repeat of 1, so their acknowledgements, unlike those of chunks
  // sent before it, are evidence that the repeat was lost.
  ASSERT_EQ(sender.TakeWire().size(), 3u);
  sender.Receive(Ack(5, false));
  sender.Receive(Ack(6, false));
  EXPECT_TRUE(sender.TakeWire().empty());
  sender.Receive(Ack(7, false));
  std::vector<std::string> repeated = sender.TakeWire();
  // The clock has not moved in this test, so only the reports can have caused this sending.
  ASSERT_EQ(repeated.size(), 1u);
  EXPECT_EQ(repeated[0][1], 1);
  sender.Receive(Ack(7, true));
  EXPECT_TRUE(sender.IsIdle());
}

// A message of three chunks: each row loses one and acknowledges what arrives, and says whether
// the lost one goes again at once, passed over by every chunk sent after it, or waits for its
// time-out because nothing went after it.
TEST_F(SctpSessionTest, LostChunkOfAShortMessageNeedsOnlyTheReportsThatCanCome) {
  const struct {
    uint16_t lost;
    std::vector<std::string> acks;
    bool isAtOnce;
  } kRows[] = {
      {0, {Ack(1, false), Ack(2, false)}, true},
      {1, {Ack(0, true), Ack(2, false)}, true},
      {2, {Ack(1, true)}, false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.lost);
    Endpoint sender;
    // Exactly three full chunks, 0 to 2, well within the first window. Losing 1 leaves only chunk
    // 2 to report it, so a fixed demand for three reports would always end in a time-out.
    const std::string message(3 * kChunkPayloadLength, 'x');
    sender.QueueMessage(message.data(), static_cast<int>(message.size()));
    sender.Pump();
    ASSERT_EQ(sender.TakeWire().size(), 3u);
    for (const std::string& ack : row.acks) sender.Receive(ack);
    std::vector<std::string> repeated = sender.TakeWire();
    if (!row.isAtOnce) {
      EXPECT_TRUE(repeated.empty());
      clock_.AdvanceMs(kInitialRetransmitMs);
      sender.Pump();
      repeated = sender.TakeWire();
    }
    ASSERT_EQ(repeated.size(), 1u);
    EXPECT_EQ(repeated[0][1], static_cast<char>(row.lost));
  }
}

TEST_F(SctpSessionTest, InOrderChunksOfABatchShareOneCumulativeAckAtItsEnd) {
  Endpoint receiver;
  const std::string block(4104, 'b');
  // One 4104-byte block: four chunks, delivered as they come, acknowledged once.
  for (uint16_t sequence = 0; sequence < 4; ++sequence) {
    const uint8_t flags = sequence == 0 ? SCTP_FLAG_FIRST : (sequence == 3 ? SCTP_FLAG_LAST : 0);
    // The last chunk starts at 3 * 1040 = 3120, leaving 4104 - 3120 = 984 bytes.
    const size_t at = sequence * 1040u;
    receiver.Take(Data(sequence, flags, block.substr(at, std::min<size_t>(1040, 4104 - at))));
  }
  EXPECT_EQ(receiver.messages, std::vector<std::string>{block});
  EXPECT_TRUE(receiver.TakeWire().empty());
  receiver.FlushAck();
  EXPECT_EQ(receiver.TakeWire(), std::vector<std::string>{Ack(3, true)});
  // Nothing is held after the first flush, so a second one must not repeat the acknowledgement.
  receiver.FlushAck();
  EXPECT_TRUE(receiver.TakeWire().empty());
  // A run as long as half the least window a sender reads goes without waiting for the end.
  for (uint16_t sequence = 4; sequence < 4 + kAckRunChunks; ++sequence) {
    receiver.Take(Data(sequence, kWhole, "m"));
  }
  // The acknowledgement went out with no FlushAck. That there is just one, naming the last chunk,
  // also shows that the run was counted afresh after the flush above.
  EXPECT_EQ(receiver.TakeWire(), std::vector<std::string>{Ack(3 + kAckRunChunks, true)});
}

TEST_F(SctpSessionTest, OutOfOrderAndRepeatedChunksAreAnsweredAtOnceAfterTheHeldAck) {
  Endpoint receiver;
  receiver.Take(Data(0, kWhole, "a"));
  receiver.Take(Data(1, kWhole, "b"));
  // A gap: the held acknowledgement goes first, then the early chunk's own.
  receiver.Take(Data(3, kWhole, "d"));
  EXPECT_EQ(receiver.TakeWire(), (std::vector<std::string>{Ack(1, true), Ack(3, false)}));
  receiver.Take(Data(3, kWhole, "d"));  // kept already
  receiver.Take(Data(0, kWhole, "a"));  // delivered already
  // The answer to a delivered chunk names that chunk, not the last one delivered (1). It can still
  // be cumulative, since everything up to 0 has been delivered.
  EXPECT_EQ(receiver.TakeWire(), (std::vector<std::string>{Ack(3, false), Ack(0, true)}));
  // The missing chunk delivers both; one cumulative acknowledgement of the last, at the end.
  receiver.Take(Data(2, kWhole, "c"));
  EXPECT_TRUE(receiver.TakeWire().empty());
  receiver.FlushAck();
  EXPECT_EQ(receiver.TakeWire(), std::vector<std::string>{Ack(3, true)});
  EXPECT_EQ(receiver.messages, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(SctpSessionTest, AcknowledgementsMakeRoomButOnlyThePumpSends) {
  Endpoint sender;
  for (int i = 0; i < 40; ++i) sender.QueueMessage("m", 1);
  sender.Pump();
  EXPECT_EQ(sender.TakeWire().size(), 16u);
  // A batch of acknowledgements: nothing goes while it is read, one pump sends what they allow.
  sender.Take(Ack(3, true, 16));
  sender.Take(Ack(7, true, 16));
  EXPECT_TRUE(sender.TakeWire().empty());
  sender.Pump();
  // The two acknowledgements release 0 to 7, leaving 8 in flight, so a window of 16 has 8 places.
  // The window is given as 16 because the helper's default of 31 would open 23.
  EXPECT_EQ(sender.TakeWire().size(), 8u);
}

TEST_F(SctpSessionTest, RetransmissionTimeOutFollowsTheMeasuredRoundTrip) {
  Endpoint sender;
  EXPECT_EQ(sender.GetRetransmitMs(), 200u);
  uint16_t sequence = 0;
  // Times one chunk from sending to acknowledgement. `sequence` is captured by reference, so each
  // call acknowledges the chunk it has just sent.
  auto roundTrip = [&](uint64_t ms) {
    sender.QueueMessage("m", 1);
    sender.Pump();
    sender.TakeWire();
    clock_.AdvanceMs(ms);
    // Receive reads the acknowledgement before it pumps. Even after 1500 ms, when the chunk is
    // overdue, it is released first and never sent again, so the round trip still counts as a
    // sample.
    sender.Receive(Ack(sequence++, true));
  };
  roundTrip(40);
  EXPECT_EQ(sender.GetRetransmitMs(), 120u);  // 40 + 4 x 20
  for (int i = 0; i < 30; ++i) roundTrip(2);
  EXPECT_EQ(sender.GetRetransmitMs(), kMinRetransmitMs);
  for (int i = 0; i < 30; ++i) roundTrip(1500);
  EXPECT_EQ(sender.GetRetransmitMs(), kMaxRetransmitMs);
  for (int i = 0; i < 100; ++i) roundTrip(100);
  const uint32_t settled = sender.GetRetransmitMs();
  EXPECT_GE(settled, 100u);
  EXPECT_LT(settled, 200u);
  // A chunk sent twice tells no round trip: its acknowledgement may answer either sending.
  sender.QueueMessage("m", 1);
  sender.Pump();
  // Exactly the time-out in force, so the next pump sends the chunk a second time.
  clock_.AdvanceMs(settled);
  sender.Pump();
  ASSERT_EQ(sender.TakeWire().size(), 2u);
  clock_.AdvanceMs(1);
  sender.Receive(Ack(sequence++, true));
  // Taken as a sample, the acknowledgement could mean 1 ms or `settled` + 1 ms. The equality also
  // shows that the back-off of one chunk leaves the session's own time-out alone.
  EXPECT_EQ(sender.GetRetransmitMs(), settled);
}

TEST_F(SctpSessionTest, CorruptChunksAreIgnoredWithoutAnswer) {
  Endpoint receiver;
  // Each bad chunk breaks one rule: 11 bytes is one short of a header, byte 2 has an unexpected
  // bit or type, and 1041 payload bytes is one above the most a chunk may carry.
  std::string badBits = Data(0, kWhole, "a");
  badBits[2] = static_cast<char>(0x40);
  std::string unknownType = Data(0, kWhole, "a");
  unknownType[2] = 5;
  for (const std::string& chunk :
       {std::string(11, '\0'), badBits, unknownType, Data(0, kWhole, std::string(1041, 'x'))}) {
    receiver.Receive(chunk);
  }
  EXPECT_TRUE(receiver.wire.empty());
  EXPECT_TRUE(receiver.messages.empty());
}

TEST_F(SctpSessionTest, ChunksBeyondTheWindowAreNeitherKeptNorAcknowledged) {
  Endpoint receiver;  // advertises 31, counted from the last delivered (none yet: 0xffff)
  // Distance is counted in 16 bits: from ffff to 31 is 32 steps, one beyond the window of 31,
  // while 30 is exactly 31 steps away.
  receiver.Receive(Data(31, kWhole, "far"));
  EXPECT_TRUE(receiver.TakeWire().empty());
  receiver.Receive(Data(30, kWhole, "near"));
  EXPECT_EQ(receiver.TakeWire(), std::vector<std::string>{Ack(30, false)});
  receiver.Receive(Data(0, kWhole, "a"));
  receiver.Receive(Data(32, kWhole, "far"));  // 32 past the last delivered (0)
  const std::vector<std::string> acks = receiver.TakeWire();
  // Only chunk 0 is answered. Acknowledging 32 without keeping it would make the sender drop a
  // chunk that was never delivered.
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0], Ack(0, true));
}

TEST_F(SctpSessionTest, MessageAboveTheLimitKillsTheSession) {
  Endpoint receiver(100);
  receiver.Receive(Data(0, SCTP_FLAG_FIRST, std::string(60, 'a')));
  EXPECT_FALSE(receiver.IsDead());
  receiver.TakeWire();
  // 60 + 60 = 120 bytes pass the limit of 100 while the message is still incomplete, so the
  // session dies without waiting for the last chunk.
  receiver.Receive(Data(1, 0, std::string(60, 'b')));
  EXPECT_TRUE(receiver.IsDead());
  EXPECT_TRUE(receiver.TakeWire().empty());  // the chunk that broke the bound is not acknowledged
  receiver.Receive(Data(2, SCTP_FLAG_LAST, "c"));
  EXPECT_TRUE(receiver.TakeWire().empty());
  EXPECT_TRUE(receiver.messages.empty());
  // Opening again is what brings a dead session back to use.
  ASSERT_TRUE(receiver.Open());
  EXPECT_FALSE(receiver.IsDead());
}

TEST_F(SctpSessionTest, SequenceNumbersWrapWithoutLosingOrder) {
  Endpoint sender(16);
  Endpoint receiver(16);
  // Every message is one chunk, so numbers run to 65535, wrap to 0 and go on to 39. The limit of
  // 16 bytes is enough for texts of at most five digits.
  const int kMessages = 65536 + 40;
  int queued = 0;
  while (static_cast<int>(receiver.messages.size()) < kMessages) {
    while (queued < kMessages && sender.PendingCount() < 8) {
      const std::string text = std::to_string(queued++);
      sender.QueueMessage(text.data(), static_cast<int>(text.size()));
    }
    sender.Pump();
    for (const std::string& chunk : sender.TakeWire()) receiver.Receive(chunk);
    for (const std::string& chunk : receiver.TakeWire()) sender.Receive(chunk);
  }
  // ASSERT stops at the first mismatch, where EXPECT could report tens of thousands.
  for (int i = 0; i < kMessages; ++i) ASSERT_EQ(receiver.messages[i], std::to_string(i));
}

// Faults the in-memory link applies to the n-th datagram of one direction.
enum class Fault { kPass, kDrop, kDuplicate, kHold };

// Two sessions joined by vectors; each direction's datagrams go through its fault table. A held
// datagram goes after the next one that passes.
class Link {
 public:
  using Plan = std::function<Fault(size_t index)>;
  // The link keeps references, so both endpoints must outlive it.
  Link(Endpoint& a, Endpoint& b, Plan ab, Plan ba)
      : a_(a), b_(b), ab_{std::move(ab)}, ba_{std::move(ba)} {}

  void Step() {
    a_.Pump();
    b_.Pump();
    // Delivery makes the receiving side answer and pump, which fills the wires again. Four rounds
    // bound that exchange within one step; whatever is left waits on the wire for the next step,
    // after the caller has moved the clock.
    for (int round = 0; round < 4 && (!a_.wire.empty() || !b_.wire.empty()); ++round) {
      Carry(a_, b_, ab_);
      Carry(b_, a_, ba_);
    }
  }

 private:
  struct Direction {
    Plan plan;
    // Counts every datagram of the direction, acknowledgements as well as data, and keeps counting
    // across steps. A plan's index refers to this count, not to a sequence number.
    size_t count = 0;
    std::vector<std::string> held;
  };
  void Carry(Endpoint& from, Endpoint& to, Direction& direction) {
    for (const std::string& datagram : from.TakeWire()) {
      switch (direction.plan(direction.count++)) {
        case Fault::kDrop:
          // `continue` moves on to the next datagram and skips the release of held ones below;
          // only the `break` of a passing datagram reaches it.
          continue;
        case Fault::kHold:
          direction.held.push_back(datagram);
          continue;
        case Fault::kDuplicate:
          to.Receive(datagram);
          [[fallthrough]];
        case Fault::kPass:
          to.Receive(datagram);
          break;
      }
      std::vector<std::string> held;
      // Delivers held datagrams in the order they were held. With the plan H, P, H, H, P the order
      // of arrival is 1, 0, 4, 2, 3. One held with nothing passing after it stays here, and the
      // sender must make up for it by repeating.
      held.swap(direction.held);
      for (const std::string& late : held) to.Receive(late);
    }
  }
  Endpoint& a_;
  Endpoint& b_;
  Direction ab_;
  Direction ba_;
};

Link::Plan Table(std::vector<Fault> table) {
  // Datagrams beyond the table pass, so each table disturbs only the start of the traffic.
  return [table](size_t index) { return index < table.size() ? table[index] : Fault::kPass; };
}

Link::Plan Random(uint32_t seed, int dropPercent, int duplicatePercent, int holdPercent) {
  // The engine is shared because the lambda's captures are const and std::function copies it;
  // every copy then draws from one sequence. A given seed yields the same faults on each run.
  auto engine = std::make_shared<std::mt19937>(seed);
  return [=](size_t) {
    const int roll = static_cast<int>((*engine)() % 100);
    // The percentages stack up on one roll from 0 to 99: with 10, 10 and 10, rolls 0 to 9 drop, 10
    // to 19 duplicate, 20 to 29 hold and the rest pass.
    if (roll < dropPercent) return Fault::kDrop;
    if (roll < dropPercent + duplicatePercent) return Fault::kDuplicate;
    if (roll < dropPercent + duplicatePercent + holdPercent) return Fault::kHold;
    return Fault::kPass;
  };
}

std::vector<std::string> MakeMessages(size_t count, uint32_t seed) {
  std::mt19937 engine(seed);
  std::vector<std::string> messages;
  for (size_t i = 0; i < count; ++i) {
    // Lengths run from 1 to 4104: never empty, which QueueMessage would refuse, and at most four
    // chunks.
    std::string message(1 + engine() % 4104, '\0');
    for (char& c : message) c = static_cast<char>(engine());
    messages.push_back(std::move(message));
  }
  return messages;
}

TEST_F(SctpSessionTest, EveryMessageArrivesOnceAndInOrderThroughLossDuplicationAndReordering) {
  const Fault P = Fault::kPass, D = Fault::kDrop, U = Fault::kDuplicate, H = Fault::kHold;
  struct Case {
    const char* name;
    Link::Plan forward;
    Link::Plan back;
  };
  const Case cases[] = {
      {"clean", Table({}), Table({})},
      {"first chunk lost", Table({D}), Table({})},
      {"every ack of a round lost", Table({}), Table({D, D, D, D, D, D})},
      {"duplicates", Table({U, P, U, U, P, U}), Table({U, U})},
      {"reordered", Table({H, P, H, H, P, P, H}), Table({H, P})},
      {"mixed", Table({P, H, D, U, P, D, H, U, D}), Table({D, H, U, P, D})},
      {"random 10% each", Random(7, 10, 10, 10), Random(8, 10, 10, 10)},
      {"random 30% loss", Random(11, 30, 0, 5), Random(12, 30, 0, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Endpoint a;
    Endpoint b;
    Link link(a, b, c.forward, c.back);
    const std::vector<std::string> toB = MakeMessages(40, 1);
    const std::vector<std::string> toA = MakeMessages(10, 2);
    for (const std::string& m : toB) a.QueueMessage(m.data(), static_cast<int>(m.size()));
    for (const std::string& m : toA) b.QueueMessage(m.data(), static_cast<int>(m.size()));
    // Delivery alone does not end the loop: the last acknowledgements may be lost, so both sides
    // must also become idle. The bound, 20000 steps of 10 ms or 200 seconds of manual time, turns
    // a stalled session into a failed check instead of a hang.
    for (int step = 0;
         step < 20000 && (b.messages.size() < toB.size() || a.messages.size() < toA.size() ||
                          !a.IsIdle() || !b.IsIdle());
         ++step) {
      link.Step();
      // Without this no time-out would ever fall due, and a lost final chunk, with nothing sent
      // after it to report it, would never be repeated.
      clock_.AdvanceMs(10);
    }
    // Comparing whole vectors catches a missing, doubled, reordered or damaged message at once.
    EXPECT_EQ(b.messages, toB);
    EXPECT_EQ(a.messages, toA);
    EXPECT_TRUE(a.IsIdle());
    EXPECT_TRUE(b.IsIdle());
  }
}

}  // namespace
}  // namespace velotrix
