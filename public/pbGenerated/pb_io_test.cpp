// The serialize/parse helper: incomplete messages serialize, a failed parse keeps what it read,
// dropped fields stay dropped; and the producer form of msg.ui.Message that writes any number.
#include "public/pbGenerated/pb_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/msg.ui.raw.pb.h"
#include "public/pbGenerated/testing/hex_test_util.h"

namespace velotrix::pb {
namespace {

using test_util::FromHex;
using test_util::ToHex;

// Parses as M; stores what the message kept, serialized again.
using ParseFn = bool (*)(const std::string& bytes, std::string* kept);

// Gives a call to Parse for one message class the plain signature of ParseFn, so that a single
// table can mix cases for different classes.
template <typename M>
bool ParseAs(const std::string& bytes, std::string* kept) {
  M message;
  // `kept` is filled whatever the result, since the cases also look at what a failed parse leaves
  // behind.
  const bool ok = Parse(bytes, &message);
  *kept = Serialize(message);
  return ok;
}

// Sets fields 1 to `fields` of a chat message (msg::ui::Message or its producer form
// msg::ui::raw::Message): userid 10001, msg "hi", fontface "F", timeclient 1, fontcolor 0,
// fontflag 0, fontsize 9, piccount 0, picname " ", then `messagetype`.
void FillChatFields(auto& m, int fields, int32_t messagetype) {
  using Type = std::remove_cvref_t<decltype(m.messagetype())>;
  // Listed in field-number order, so entry i sets field i + 1 and the first n entries give a
  // message with fields 1 to n. The cast goes to whatever type messagetype() has in the message at
  // hand, which lets one list serve both declarations.
  const std::function<void()> setters[] = {
      [&] { m.set_userid(10001); }, [&] { m.set_msg("hi"); },
      [&] { m.set_fontface("F"); }, [&] { m.set_timeclient(1); },
      [&] { m.set_fontcolor(0); },  [&] { m.set_fontflag(0); },
      [&] { m.set_fontsize(9); },   [&] { m.set_piccount(0); },
      [&] { m.set_picname(" "); },  [&] { m.set_messagetype(static_cast<Type>(messagetype)); },
  };
  // `fields` must lie between 0 and 10, the number of setters.
  for (int i = 0; i < fields; ++i) setters[i]();
}

// A number outside the enum belongs with the raw message only; the generated setter of an enum
// field expects a listed value.
void FillChat(auto& m, int32_t messagetype) { FillChatFields(m, 10, messagetype); }

// Fields 1 to 9 as FillChatFields sets them, serialized.
constexpr char kChatFields[] =
    "08 91 4E 12 02 68 69 1A 01 46 20 01 28 00 30 00 38 09 40 00 4A 01 20";

// Appends tag and value of field 10 as hex; its tag is 50, that is 10 * 8 + 0 for a varint.
std::string ChatWith(const char* field10Hex) { return std::string(kChatFields) + " " + field10Hex; }

TEST(PbIo, MessageMissingRequiredFieldsSerializesWhatItHas) {
  msg::ui::MyGroupAddGroupMember m;  // every field required
  m.set_userid(5);
  ASSERT_FALSE(m.IsInitialized());
  // Tag 20 is field 4 as a varint (4 * 8 + 0), followed by the value 5; the unset required fields
  // leave no trace.
  EXPECT_EQ(ToHex(Serialize(m)), "20 05");
  EXPECT_EQ(Serialize(cache::Msg()), "");
}

// Covers three outcomes: malformed bytes, well-formed bytes that lack a required field, and
// complete messages with extra fields to drop. In "string cut short", 08 05 sets the type, then 12
// 05 announces five bytes where one is left, so just 08 05 is kept.
TEST(PbIo, ParseReportsFaultsAndKeepsWhatItRead) {
  // `kept` holds the expected bytes after parsing and serializing again. A dropped enum value
  // makes the result false when its field is required, although the bytes themselves are well
  // formed.
  const struct {
    const char* name;
    ParseFn parse;
    std::string input;
    bool result;
    std::string kept;
  } cases[] = {
      {"empty bytes: type absent", ParseAs<cache::Msg>, "", false, ""},
      {"only data", ParseAs<cache::Msg>, "12 02 68 69", false, "12 02 68 69"},
      {"one required field of two", ParseAs<msg::ui::Group>, "12 01 61", false, "12 01 61"},
      {"never-sent field still required", ParseAs<msg::ui::MyGroupAddGroupMember>,
       "08 AC 02 18 01 20 02 2A 00", false, "08 AC 02 18 01 20 02 2A 00"},
      {"complete", ParseAs<cache::Msg>, "08 05 12 00", true, "08 05 12 00"},
      {"later occurrence overwrites", ParseAs<cache::Msg>, "08 05 08 06", true, "08 06"},
      {"string cut short", ParseAs<cache::Msg>, "08 05 12 05 61", false, "08 05"},
      {"varint cut short", ParseAs<cache::Msg>, "12 01 61 08 FF", false, "12 01 61"},
      {"length beyond the end", ParseAs<cache::Msg>, "08 05 12 FF FF FF FF 0F 61", false, "08 05"},
      {"varint of eleven bytes", ParseAs<cache::Msg>, "12 00 08 FF FF FF FF FF FF FF FF FF FF 01",
       false, "12 00"},
      {"field number 0", ParseAs<cache::Msg>, "08 05 00", false, "08 05"},
      {"invalid wire type", ParseAs<cache::Msg>, "08 05 0F 12 00", false, "08 05"},
      {"end-group tag without its start", ParseAs<cache::Msg>, "08 05 0C 12 00", false, "08 05"},
      {"unknown varint field dropped", ParseAs<cache::Msg>, "08 05 12 00 18 07", true,
       "08 05 12 00"},
      {"unknown string field dropped", ParseAs<cache::Msg>, "08 05 7A 02 61 62 12 00", true,
       "08 05 12 00"},
      {"unknown field dropped from a failed parse", ParseAs<cache::Msg>, "12 00 18 07", false,
       "12 00"},
      {"known number with another wire type dropped", ParseAs<cache::Msg>, "08 05 10 07", true,
       "08 05"},
      {"chat message type in range", ParseAs<msg::ui::Message>, ChatWith("50 06"), true,
       ChatWith("50 06")},
      {"chat message type 7 dropped", ParseAs<msg::ui::Message>, ChatWith("50 07"), false,
       kChatFields},
      {"chat message type -1 dropped", ParseAs<msg::ui::Message>,
       ChatWith("50 FF FF FF FF FF FF FF FF FF 01"), false, kChatFields},
      {"handle type 8 taken", ParseAs<msg::ui::filemsg>, "08 08 30 07", true, "08 08 30 07"},
      {"handle type 9 dropped", ParseAs<msg::ui::filemsg>, "08 09 30 07", false, "30 07"},
      {"handle type 4 dropped, later fields read", ParseAs<msg::ui::AvMsg>, "08 04 10 05 18 07",
       false, "10 05 18 07"},
      {"handle type -1 dropped, later fields read", ParseAs<msg::ui::AvMsg>,
       "08 FF FF FF FF FF FF FF FF FF 01 18 07", false, "18 07"},
      {"optional field may be absent", ParseAs<msg::ui::AvMsg>, "08 03 18 07", true, "08 03 18 07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string kept;
    EXPECT_EQ(c.parse(FromHex(c.input), &kept), c.result);
    // Passing the expected text through FromHex and back settles spacing and letter case, and a
    // typing error in the table shows up as the bytes of "<bad hex>".
    EXPECT_EQ(ToHex(kept), ToHex(FromHex(c.kept)));
  }
}

// Cuts a complete message at each possible length and checks that the field under the cut vanishes
// while those before it stay.
TEST(PbIo, EveryCutOfAMessageKeepsExactlyTheFieldsBeforeTheCut) {
  msg::ui::Message full;
  FillChat(full, msg::ui::Message::CHATMSG_SHAKE);
  const std::string bytes = Serialize(full);
  // Field boundaries: the serialized length with fields 1..n set, for n = 0..10.
  std::vector<size_t> boundaries;
  // Measured rather than written down: the list starts 0, 3, 7, 10, because userid takes 3 bytes,
  // msg 4 and fontface 3.
  for (int fields = 0; fields <= 10; ++fields) {
    msg::ui::Message partial;
    FillChatFields(partial, fields, msg::ui::Message::CHATMSG_SHAKE);
    boundaries.push_back(Serialize(partial).size());
  }
  // Guards the method: with all ten fields the partial message must be as long as the full one, or
  // the boundaries would not fit the bytes being cut.
  ASSERT_EQ(boundaries.back(), bytes.size());

  // Stops one short of the full length, so at least the last field, messagetype, is incomplete and
  // Parse must return false.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    // Finds the largest boundary not above the cut. A cut at 5 gives 3, so userid alone survives;
    // a cut at 7 gives 7, as both fields are whole. Boundary 0 comes first, so there is always an
    // element to step back to.
    const size_t complete = *(std::upper_bound(boundaries.begin(), boundaries.end(), cut) - 1);
    msg::ui::Message m;
    EXPECT_FALSE(Parse(std::string_view(bytes).substr(0, cut), &m));
    EXPECT_EQ(ToHex(Serialize(m)), ToHex(bytes.substr(0, complete)));
  }
}

// Whatever Parse leaves in a message after random input must serialize to bytes that read back as
// the same message.
TEST(PbIo, RandomBytesNeverLeaveAMessageThatFailsToReadBack) {
  // Fixed, and the output of mt19937 is set by the C++ standard, so a failing round can be
  // repeated; the trace prints seed, round and bytes.
  const uint32_t seed = 20240611;
  std::mt19937 random(seed);
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 47 bytes, so the empty input comes up as well.
    std::string bytes(random() % 48, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    SCOPED_TRACE(::testing::Message()
                 << "seed " << seed << " round " << round << ": " << ToHex(bytes));
    msg::ui::Message m;
    (void)Parse(bytes, &m);
    const std::string kept = Serialize(m);
    msg::ui::Message again;
    // The kept bytes are well formed, so the second result depends only on whether the required
    // fields are there, which is what the first message reports.
    EXPECT_EQ(Parse(kept, &again), m.IsInitialized());
    EXPECT_EQ(ToHex(Serialize(again)), ToHex(kept));
  }
}

// The input has data but no type. Were the old type 7 still there, the required field would count
// as set and Parse would wrongly return true.
TEST(PbIo, ParseClearsTheMessageFirst) {
  cache::Msg m;
  m.set_type(7);
  m.set_data("old");
  EXPECT_FALSE(Parse(FromHex("12 01 61"), &m));
  EXPECT_FALSE(m.has_type());
  // An absent field reads as its default, so has_type() is needed to tell it from a 0 that was
  // sent.
  EXPECT_EQ(m.type(), 0);
  EXPECT_EQ(m.data(), "a");
}

// Producers that copy an unchecked "messagetype" build msg::ui::raw::Message; consumers parse the
// bytes as msg::ui::Message.
TEST(PbIo, RawChatMessageWritesAnyTypeAndTheConsumerDropsTheOutOfRangeOnes) {
  // A negative number is sign-extended to 64 bits and takes ten varint bytes, while INT32_MAX
  // needs five: four times seven bits and three more.
  const struct {
    int32_t messagetype;
    const char* field10;
    bool inRange;
  } cases[] = {
      {0, "50 00", true},
      {6, "50 06", true},
      {7, "50 07", false},
      {-1, "50 FF FF FF FF FF FF FF FF FF 01", false},
      {INT32_MAX, "50 FF FF FF FF 07", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.messagetype);
    msg::ui::raw::Message produced;
    FillChat(produced, c.messagetype);
    const std::string bytes = Serialize(produced);
    // The producer side writes the number unchanged, in range or not; dropping is left to the
    // consumer.
    EXPECT_EQ(ToHex(bytes), ToHex(FromHex(ChatWith(c.field10))));

    msg::ui::Message consumed;
    // An out-of-range type is dropped like an unknown field, which leaves a required field absent
    // and makes Parse return false.
    EXPECT_EQ(Parse(bytes, &consumed), c.inRange);
    EXPECT_EQ(consumed.has_messagetype(), c.inRange);
    // After the drop the getter gives the default, CHATMSG_TEXT, so a consumer that ignores the
    // result of Parse sees a text message with its other fields intact.
    EXPECT_EQ(consumed.messagetype(), c.inRange ? c.messagetype : msg::ui::Message::CHATMSG_TEXT);
    EXPECT_EQ(consumed.userid(), 10001);
    EXPECT_EQ(consumed.picname(), " ");
    if (c.inRange) {
      msg::ui::Message same;  // the two declarations must stay byte-identical
      FillChat(same, c.messagetype);
      EXPECT_EQ(ToHex(Serialize(same)), ToHex(bytes));
    }
  }
}

}  // namespace
}  // namespace velotrix::pb
