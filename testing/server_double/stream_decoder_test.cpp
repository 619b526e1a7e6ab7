/*
 * Feeds the decoder streams built with ControlMessage and StreamMessage and checks the split, the
 * caps and the sticky failure.
 */
#include "stream_decoder.h"

#include <gtest/gtest.h>

namespace velotrix::server {
namespace {

using Kind = StreamDecoder::Kind;

TEST(StreamDecoder, ControlThenMessagesEvenWhenBytesComeOneAtATime) {
  // The 70000-byte message is over the 65536-byte cap of the control body, so it passes only if
  // the larger message cap applies after the opening.
  const std::string stream = ControlMessage(7, "hi") + StreamMessage("abc") + StreamMessage("") +
                             StreamMessage(std::string(70000, 'x'));
  StreamDecoder decoder;
  std::vector<StreamDecoder::Item> items;
  for (char c : stream) {
    decoder.Append(&c, 1);
    for (StreamDecoder::Item item = decoder.Next(); item.kind != Kind::kNeedMore;
         item = decoder.Next()) {
      items.push_back(item);
    }
  }
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].kind, Kind::kControl);
  EXPECT_EQ(items[0].code, 7u);
  EXPECT_EQ(items[0].bytes, "hi");
  EXPECT_EQ(items[1].kind, Kind::kMessage);
  EXPECT_EQ(items[1].bytes, "abc");
  EXPECT_EQ(items[2].bytes, "");
  EXPECT_EQ(items[3].bytes, std::string(70000, 'x'));
}

TEST(StreamDecoder, LengthAboveCapIsBadAndStaysBad) {
  const struct {
    const char* name;
    std::string stream;
  } cases[] = {
      {"control body", std::string("\0\0\0\0\0\1\0\1", 8)},
      {"message", ControlMessage(0, "") + std::string("\1\0\0\1", 4)},
      {"message of 2^32 - 1", ControlMessage(0, "") + std::string("\xff\xff\xff\xff", 4)},
  };
  // The first two lengths are one above their caps: 0x00010001 is 65537 and 0x01000001 is
  // 16777217.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamDecoder decoder;
    decoder.Append(c.stream.data(), c.stream.size());
    StreamDecoder::Item item = decoder.Next();
    // The message cases start with a valid opening, which has to be taken before the bad length is
    // reached.
    if (item.kind == Kind::kControl) item = decoder.Next();
    EXPECT_EQ(item.kind, Kind::kBad);
    const std::string more = StreamMessage("ok");
    decoder.Append(more.data(), more.size());
    EXPECT_EQ(decoder.Next().kind, Kind::kBad);
  }
}

TEST(StreamDecoder, MessagesAtTheCapPass) {
  StreamDecoder decoder;
  // The control body is exactly 65536 bytes long. It passes because the decoder rejects lengths
  // above the cap, not those equal to it.
  const std::string stream =
      ControlMessage(0, std::string(kMaxControlBodyLength, 'c')) + StreamMessage("z");
  decoder.Append(stream.data(), stream.size());
  EXPECT_EQ(decoder.Next().kind, Kind::kControl);
  EXPECT_EQ(decoder.Next().bytes, "z");
  EXPECT_EQ(decoder.Next().kind, Kind::kNeedMore);
}

}  // namespace
}  // namespace velotrix::server
