// velotrix-host's peer-to-peer files and calls end to end on loopback: files offered, accepted,
// refused, withdrawn or failing, and audio and video calls with what they carried and the records
// they leave. Real time is waited for, with generous limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host_road.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/testing/wait_until.h"
#include "stowbase/cache_data.h"
#include "stowbase/chat_record.h"
#include "stowbase/friend_info.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_records.h"
#include "stowbase/testing/factory.h"

namespace velotrix::road {
namespace {

TEST_F(HostRoad, FileTravelsPeerToPeerOrIsRejectedOrCancelled) {
  StartServer({}, /*relay=*/true);
  std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
  std::unique_ptr<Host> bob = StartLoggedIn("bob", "bob", "pw2");
  ASSERT_TRUE(alice && bob);
  // Several blocks and a short last one.
  std::string content;
  for (uint32_t i = 0; content.size() < 300 * 1024 + 17; ++i) content += std::to_string(i * 7919);
  const std::string source = home_.Join("samples.bin");
  std::ofstream(source, std::ios::binary) << content;

  // Offered, accepted into a target, received whole by the direct path.
  ASSERT_NO_FATAL_FAILURE(WaitUntilOnline(*alice, "1002"));
  alice->Command("sendfile 1002 " + source);
  const std::string channel = ChannelIn(alice->WaitFor("  offered channel="));
  ASSERT_FALSE(channel.empty());
  EXPECT_EQ(ChannelIn(bob->WaitFor("UICODE_FILE_REQUEST")), channel);
  EXPECT_TRUE(bob->WaitFor("  offer \"samples.bin\" " + std::to_string(content.size()) + " bytes")
                  .has_value());
  const std::string target = home_.Join("bob-samples.bin");
  bob->Command("accept 1001 " + channel + " " + target);
  EXPECT_TRUE(alice->WaitFor("UICODE_FILE_ACCEPT channel=" + channel).has_value());
  EXPECT_TRUE(bob->WaitFor("UICODE_FILE_RECEIVED channel=" + channel).has_value());
  EXPECT_TRUE(bob->WaitFor("  route direct").has_value());
  EXPECT_TRUE(alice->WaitFor("UICODE_FILE_SENT channel=" + channel).has_value());
  Result<std::string> received = platform::ReadWholeFile(platform::PathText::FromNative(target));
  ASSERT_TRUE(received.ok()) << received.message();
  EXPECT_TRUE(*received == content) << received->size() << " bytes received";

  // Refused by the receiver: the sender is told.
  alice->Command("sendfile 1002 " + source);
  const std::string refused = ChannelIn(alice->WaitFor("  offered channel="));
  EXPECT_EQ(ChannelIn(bob->WaitFor("UICODE_FILE_REQUEST")), refused);
  bob->Command("reject 1001 " + refused);
  EXPECT_TRUE(alice->WaitFor("UICODE_FILE_REJECT channel=" + refused).has_value());

  // Withdrawn by the sender before an answer: the receiver is told.
  alice->Command("sendfile 1002 " + source);
  const std::string withdrawn = ChannelIn(alice->WaitFor("  offered channel="));
  EXPECT_EQ(ChannelIn(bob->WaitFor("UICODE_FILE_REQUEST")), withdrawn);
  alice->Command("cancel 1002 " + withdrawn);
  EXPECT_TRUE(bob->WaitFor("UICODE_FILE_CANCEL channel=" + withdrawn).has_value());

  EXPECT_EQ(alice->Quit(), 0);
  EXPECT_EQ(bob->Quit(), 0);
}

TEST_F(HostRoad, PeerFileThatCannotBeOfferedOrWrittenIsReportedAsFailed) {
  StartServer({}, /*relay=*/true);
  std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
  std::unique_ptr<Host> bob = StartLoggedIn("bob", "bob", "pw2");
  ASSERT_TRUE(alice && bob);

  // Nothing there: not offered, and the user is told why at once.
  const std::string missing = home_.Join("missing.bin");
  ASSERT_NO_FATAL_FAILURE(WaitUntilOnline(*alice, "1002"));
  EXPECT_EQ(
      alice->Run("sendfile 1002 " + missing),
      std::vector<std::string>{"error: sendfile: \"" + missing + "\" cannot be sent: missing"});
  EXPECT_EQ(alice->Seen().find("UICODE_FILE_OFFER_FAILED"), std::string::npos) << alice->Seen();

  // Accepted under a name whose data file ("<name>.bak") is longer than a file name may be: the
  // receiver's side fails, the sender's is cancelled; neither reports the file as moved.
  const std::string source = home_.Join("samples.bin");
  std::ofstream(source, std::ios::binary) << std::string(100 * 1024, 's');
  alice->Command("sendfile 1002 " + source);
  const std::string channel = ChannelIn(alice->WaitFor("  offered channel="));
  ASSERT_EQ(ChannelIn(bob->WaitFor("UICODE_FILE_REQUEST")), channel);
  bob->Command("accept 1001 " + channel + " " + home_.Join(std::string(250, 'n') + ".bin"));
  std::optional<std::string> failed = bob->WaitFor("UICODE_FILE_RECV_FAILED channel=" + channel);
  ASSERT_TRUE(failed.has_value());
  EXPECT_NE(failed->find("reason=\"the target cannot be written\""), std::string::npos) << *failed;
  // The file he accepted failed: his accept failed, told late.
  EXPECT_TRUE(bob->WaitFor("error: accept: the file of channel " + channel +
                           " from 1001 failed: the target cannot be written")
                  .has_value());
  // The cancel posted beside the failure, for a user interface of the known codes, gets no line
  // of its own here: the failure's line, with its reason, tells both.
  bob->Command("wait FILE_CANCEL");
  bob->Command("wait FILE_RECV_FAILED");
  EXPECT_TRUE(bob->WaitFor("> wait FILE_RECV_FAILED").has_value());
  EXPECT_EQ(bob->Seen().find("UICODE_FILE_CANCEL"), std::string::npos) << bob->Seen();
  EXPECT_TRUE(alice->WaitFor("UICODE_FILE_CANCEL channel=" + channel).has_value());
  for (Host* host : {alice.get(), bob.get()}) {
    EXPECT_EQ(host->Seen().find("UICODE_FILE_RECEIVED"), std::string::npos) << host->Seen();
    EXPECT_EQ(host->Seen().find("UICODE_FILE_SENT"), std::string::npos) << host->Seen();
  }
  EXPECT_EQ(alice->Quit(), 1);  // the refused sendfile, and Run's marker line
  EXPECT_EQ(bob->Quit(), 1);    // the failed accept
}

// Once the connection to the server is lost (found at once, long before the server's own notice
// of it), a call or a file offered to a contact the list still shows online is refused with one
// error line that says so, and nothing is offered.
TEST_F(HostRoad, CallOrFileOfferedWhileTheLinkIsDownIsRefused) {
  auto [alice, bob] = StartAliceAndBob();
  ASSERT_TRUE(alice && bob);
  const std::string source = home_.Join("offer.bin");
  std::ofstream(source, std::ios::binary) << "offer";
  server_->KillNow();
  // The loss is found: a message typed now waits for the connection.
  ASSERT_TRUE(testing::WaitUntil([&] {
    for (const std::string& line : alice->Run("send 1002 are you there?")) {
      if (line.starts_with("queued: ")) return true;
    }
    return false;
  })) << alice->Seen();
  for (const std::string& line :
       std::vector<std::string>{"call 1002 audio", "call 1002 video", "sendfile 1002 " + source}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(ErrorsIn(alice->Run(line)),
              std::vector<std::string>{"error: " + line.substr(0, line.find(' ')) +
                                       ": the connection to the server is down (try again once "
                                       "it is back)"});
  }
  EXPECT_EQ(alice->Seen().find("  calling"), std::string::npos) << alice->Seen();
  EXPECT_EQ(alice->Seen().find("  offered"), std::string::npos) << alice->Seen();
  EXPECT_EQ(alice->Quit(), 1);
}

TEST_F(HostRoad, ContactThatVanishesEndsItsCallAndItsTransfersOnTheOtherSide) {
  StartServer({}, /*relay=*/true);
  std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
  std::unique_ptr<Host> bob = StartLoggedIn("bob", "bob", "pw2");
  ASSERT_TRUE(alice && bob);
  ASSERT_NO_FATAL_FAILURE(CallUpAudio(*alice, *bob));
  const std::string source = home_.Join("offer.bin");
  std::ofstream(source, std::ios::binary) << std::string(64 * 1024, 'o');
  alice->Command("sendfile 1002 " + source);
  const std::string channel = ChannelIn(alice->WaitFor("  offered channel="));
  ASSERT_EQ(ChannelIn(bob->WaitFor("UICODE_FILE_REQUEST")), channel);

  // Bob's process dies without a word: the server tells alice he went offline, and that ends
  // the call as his hang-up would and the offer as a failure, each on one line.
  bob->Crash();
  EXPECT_TRUE(alice->WaitFor("UICODE_AUDIO_CALL_HANGUP \"1002\"").has_value());
  std::optional<std::string> failed = alice->WaitFor("UICODE_FILE_SEND_FAILED channel=" + channel);
  ASSERT_TRUE(failed.has_value());
  EXPECT_NE(failed->find("reason=\"the contact went offline\""), std::string::npos) << *failed;
  // The call's end is an outcome; the offer's failure is the failure of her sendfile.
  EXPECT_TRUE(alice
                  ->WaitFor("error: sendfile: the file of channel " + channel +
                            " to 1002 failed: the contact went offline")
                  .has_value());
  EXPECT_TRUE(alice->WaitFor("  call 1002 ended after").has_value());

  // Bob comes back and can be called again.
  bob = StartLoggedIn("bob", "bob", "pw2");
  ASSERT_TRUE(bob);
  ASSERT_NO_FATAL_FAILURE(WaitUntilOnline(*alice, "1002"));
  alice->Command("call 1002 audio");
  ASSERT_TRUE(bob->WaitFor("  call from 1001 (audio)").has_value());
  bob->Command("answer 1001");
  EXPECT_TRUE(alice->WaitFor("  call 1002: audio playing").has_value());
  alice->Command("hangup 1002");
  EXPECT_TRUE(bob->WaitFor("UICODE_AUDIO_CALL_HANGUP \"1001\"").has_value());
  EXPECT_EQ(alice->Seen().find("UICODE_FILE_CANCEL"), std::string::npos) << alice->Seen();
  EXPECT_EQ(alice->Quit(), 1);  // the failed offer
  EXPECT_EQ(bob->Quit(), 0);
}

TEST_F(HostRoad, CallsCarryMediaBothWaysEndFromEitherSideAndLeaveTheirRecords) {
  StartServer({}, /*relay=*/true);
  // Alice's data folder is the test's own, so the test reads her call records afterwards.
  std::unique_ptr<Host> alice = StartLoggedIn("", "alice", "pw1");
  std::unique_ptr<Host> bob = StartLoggedIn("bob", "bob", "pw2");
  ASSERT_TRUE(alice && bob);

  // Audio and video: both sides play both streams; alice's hang-up ends the call on both.
  ASSERT_NO_FATAL_FAILURE(WaitUntilOnline(*alice, "1002"));
  alice->Command("call 1002 video");
  ASSERT_TRUE(bob->WaitFor("  call from 1001 (audio and video)").has_value());
  bob->Command("answer 1001");
  for (const auto& [host, peer] : {std::pair{alice.get(), "1002"}, std::pair{bob.get(), "1001"}}) {
    // Audio and video playing, in either order.
    EXPECT_TRUE(host->WaitFor(std::string("  call ") + peer + ": ").has_value());
    EXPECT_TRUE(host->WaitFor(std::string("  call ") + peer + ": ").has_value());
  }
  // The peer's video is switched off and on again while the call runs: both before alice's
  // hang-up can reach bob, so that the call still runs for them.
  bob->Command("media 1001 remote video off");
  bob->Command("media 1001 remote video on");
  EXPECT_TRUE(bob->WaitFor("> media 1001 remote video on").has_value());
  alice->Command("hangup 1002");
  const std::optional<std::string> aliceVideo = alice->WaitFor("  call 1002 ended after");
  EXPECT_TRUE(bob->WaitFor("UICODE_HANGUP_AVCALL \"1001\"").has_value());
  const std::optional<std::string> bobVideo = bob->WaitFor("  call 1001 ended after");
  for (const auto* line : {&aliceVideo, &bobVideo}) {
    EXPECT_GT(NumberAfter(*line, "audio played="), 0) << line->value_or("");
    EXPECT_GT(NumberAfter(*line, "video played="), 0) << line->value_or("");
  }

  // Audio only, declined: the caller is told and the call is over.
  alice->Command("call 1002 audio");
  ASSERT_TRUE(bob->WaitFor("  call from 1001 (audio)").has_value());
  bob->Command("decline 1001");
  EXPECT_TRUE(alice->WaitFor("  call 1002 declined").has_value());

  // Audio only, answered; bob's hang-up ends it on both sides.
  alice->Command("call 1002 audio");
  ASSERT_TRUE(bob->WaitFor("  call from 1001 (audio)").has_value());
  bob->Command("answer 1001");
  EXPECT_TRUE(alice->WaitFor("  call 1002: audio playing").has_value());
  EXPECT_TRUE(bob->WaitFor("  call 1001: audio playing").has_value());
  bob->Command("hangup 1001");
  const std::optional<std::string> bobAudio = bob->WaitFor("  call 1001 ended after");
  EXPECT_TRUE(alice->WaitFor("UICODE_AUDIO_CALL_HANGUP \"1002\"").has_value());
  const std::optional<std::string> aliceAudio = alice->WaitFor("  call 1002 ended after");
  for (const auto* line : {&aliceAudio, &bobAudio}) {
    EXPECT_GT(NumberAfter(*line, "audio played="), 0) << line->value_or("");
    EXPECT_EQ(line->value_or("").find("video"), std::string::npos) << line->value_or("");
  }
  EXPECT_EQ(alice->Quit(), 0);
  EXPECT_EQ(bob->Quit(), 0);

  // Alice's records: the video call she ended, the audio call bob declined and the one he ended.
  const std::unique_ptr<ICacheData> root = testing::NewCacheRoot();
  LoginUserRecord account;
  account.userNum = "1001";
  account.userName = "alice";
  root->GetLoginUserCache()->SetLoginUser(account);
  FriendInfo self;
  self.userId = 1001;
  self.userNum = "1001";
  root->GetLoginUserCache()->SetSelfInfo(self);
  root->BuildUserDataDir();
  std::vector<ChatMsgInfo> records;
  root->GetChatRecord()->GetContactChatMessages(1002, records);
  std::vector<std::pair<int32_t, ChatHandleType>> calls;  // (kind, handling)
  for (const ChatMsgInfo& record : records) {
    if (record.msgType == CHATMSG_AVCALL || record.msgType == CHATMSG_P2P_CALL) {
      calls.emplace_back(record.msgType, record.handleType);
    }
  }
  // Records of one second have no order among them.
  std::sort(calls.begin(), calls.end());
  const std::vector<std::pair<int32_t, ChatHandleType>> expected = {
      {CHATMSG_AVCALL, ChatHandleType::kEndedAfterStart},
      {CHATMSG_P2P_CALL, ChatHandleType::kRejected},
      {CHATMSG_P2P_CALL, ChatHandleType::kEndedAfterStart}};
  EXPECT_EQ(calls, expected);
}

}  // namespace
}  // namespace velotrix::road
