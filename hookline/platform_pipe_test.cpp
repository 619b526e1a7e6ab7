// The handler's side of the pipes: names, the account list text, reply frames, and whole frames
// to the messenger.
#include "hookline/platform_pipe.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/testing/scoped_temp_home.h"

namespace velotrix::hookline {
namespace {

TEST(PipeNames, EditionSuffixAndBracedGuid) {
  EXPECT_EQ(MessengerPipeName(), u"\\\\.\\pipe\\Velotrix_chinese");
  EXPECT_EQ(MessengerWindowProperty(), u"BB5A674C-DDA3-4e78-9A0E-F2E1E6145270_chinese");
  const std::u16string reply = NewReplyPipeName();
  const std::u16string stem = u"\\\\.\\pipe\\QZ2012_Hooklnie_chinese";
  // The 38 characters are the 36 of the GUID text and its two braces.
  ASSERT_EQ(reply.size(), stem.size() + 38);
  EXPECT_EQ(reply.substr(0, stem.size()), stem);
  EXPECT_EQ(reply[stem.size()], u'{');
  EXPECT_EQ(reply.back(), u'}');
  // A second call must give another name, so that two replies do not share a pipe.
  EXPECT_NE(NewReplyPipeName(), reply);
}

// Runs each text through both the count and the entry lookup, which must agree on where entries
// begin and end.
TEST(AccountList, EntriesBetweenSeparators) {
  const struct {
    std::u16string text;
    std::vector<std::pair<std::u16string, std::u16string>> entries;
  } kCases[] = {
      {u"/:}a&A/:}b&B/:}", {{u"a", u"A"}, {u"b", u"B"}}},
      {u"lead/:}a&A/:}", {{u"a", u"A"}}},
      {u"a&A", {}},
      {u"/:}a&A", {}},  // one separator: no entry
      {u"/:}x/:}a&b&c/:}", {{u"", u"x"}, {u"a", u"b&c"}}},
      {u"/:}/:}", {{u"", u""}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    ASSERT_EQ(CountAccountEntries(c.text), static_cast<int>(c.entries.size()));
    for (size_t i = 0; i < c.entries.size(); ++i) {
      // No expected value is "?", so an output that GetAccountEntry failed to write shows up even
      // where an empty string is expected.
      std::u16string account = u"?";
      std::u16string name = u"?";
      ASSERT_TRUE(GetAccountEntry(c.text, static_cast<int>(i), &account, &name));
      EXPECT_EQ(account, c.entries[i].first);
      EXPECT_EQ(name, c.entries[i].second);
    }
    std::u16string account, name;
    // The count itself is the first index out of range; for "a&A" that is already 0.
    EXPECT_FALSE(GetAccountEntry(c.text, static_cast<int>(c.entries.size()), &account, &name));
  }
}

TEST(ReplyFrames, PayloadEndsAtTheFirstZeroByte) {
  // The length 6 is given because the text would otherwise end at its inner zero. The literal is
  // split after "\x02" since "a" and "b" would be read as further hex digits.
  EXPECT_EQ(FramePayloadText(std::string("\x02"
                                         "ab\0cd",
                                         6)),
            "ab");
  EXPECT_EQ(FramePayloadText("\x03"), "");
  EXPECT_EQ(FramePayloadText(""), "");
}

class SendFrameTest : public ::testing::Test {
 protected:
  testing::ScopedTempHome home_;
};

TEST_F(SendFrameTest, FrameGoesWholeWithItsZeroBytes) {
  PipeEndpoint messenger;
  // The pipe must exist before the send below, which could otherwise find nothing to connect to.
  ASSERT_TRUE(CreatePipeServer(MessengerPipeName(), messenger, 255));
  auto received = std::async(std::launch::async, [&] {
    std::string frame;
    // The condition is both calls together: the frame if both succeed, else "failed".
    return WaitPipeClient(messenger) && ReadPipeFrame(messenger, &frame) ? frame : "failed";
  });
  // Eight bytes with a zero in the middle, so the length has to be explicit; the type byte makes
  // the received frame nine.
  const std::string payload("\x0a\x01p\x20\x00\x2a\x01\x30", 8);
  ASSERT_TRUE(SendPlatformFrame(payload, PIPE_REQ_PROCESS_EXIT));
  EXPECT_EQ(received.get(), "\x06" + payload);
}

TEST_F(SendFrameTest, NoMessengerFailsWithoutWaiting) {
  EXPECT_FALSE(SendPlatformFrame("x", PIPE_REQ_GET_USER));
}

TEST_F(SendFrameTest, StopEndsAWaitingServer) {
  PipeEndpoint reply;
  ASSERT_TRUE(CreatePipeServer(NewReplyPipeName(), reply, 255));
  auto waited = std::async(std::launch::async, [&] { return WaitPipeClient(reply); });
  // The stop may come before or after the other thread starts to accept, and the wait must fail
  // either way.
  StopPipe(reply);
  EXPECT_FALSE(waited.get());
  EXPECT_FALSE(CreatePipeServer(reply.name, reply, 1));  // stopped for good
}

}  // namespace
}  // namespace velotrix::hookline
