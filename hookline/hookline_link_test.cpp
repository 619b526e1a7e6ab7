// The messenger's side of the pipes: a get-user is answered with the account list on the
// handler's reply pipe, an open request is reported and the handler told to close, and a reply
// pipe that is not a handler's is never connected to.
#include "hookline/hookline_link.h"

#include <gtest/gtest.h>

#include <future>

#include "hookline/platform_pipe.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/wait_until.h"
#include "public/pbGenerated/msg.platform.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"

namespace velotrix::hookline {
namespace {

// Only a guard against a hang: requests arrive long before it.
constexpr uint32_t kGuardMs = static_cast<uint32_t>(testing::kWaitLimit.count());

class HooklineLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HooklineLink::Options options;
    options.accounts = [] { return std::vector<LinkAccount>{{"a", "A"}, {"b", "\xC4\xE3"}}; };
    Result<std::unique_ptr<HooklineLink>> link = HooklineLink::Start(options);
    ASSERT_TRUE(link.ok()) << link.message();
    link_ = std::move(link).value();
  }

  // Sends a get-user naming `replyPipe` and returns the first frame that arrives on it.
  std::string GetUserReply(const std::u16string& replyPipe) {
    PipeEndpoint endpoint;
    EXPECT_TRUE(CreatePipeServer(replyPipe, endpoint, 1));
    msg::platform::GetUser request;
    request.set_reply_pipe(UnicodeToGbk(replyPipe));
    EXPECT_TRUE(SendPlatformFrame(pb::Serialize(request), PIPE_REQ_GET_USER));
    EXPECT_TRUE(WaitPipeClient(endpoint));
    std::string frame;
    EXPECT_TRUE(ReadPipeFrame(endpoint, &frame));
    reply_ = std::move(endpoint.connection);
    return frame;
  }

  testing::ScopedTempHome home_;
  std::unique_ptr<HooklineLink> link_;
  platform::PipeConnection reply_;
};

TEST_F(HooklineLinkTest, GetUserIsAnsweredWithTheAccountsAndOpenChatClosesTheHandler) {
  const std::u16string replyPipe = NewReplyPipeName();
  EXPECT_EQ(GetUserReply(replyPipe), "\x02/:}a&A/:}b&\xC4\xE3/:}");
  EXPECT_EQ(link_->WaitRequest(kGuardMs)->kind, LinkRequest::Kind::kGetUser);

  msg::platform::OpenChatWindow open;
  open.set_reply_pipe(UnicodeToGbk(replyPipe));
  open.set_account("b");
  open.set_domain("d\x1B[2J\\");  // what a terminal would act on, and the escapes' backslash
  open.set_domain_user_id("7");
  open.set_username("\xC4\xE3");
  open.set_product_id("");
  ASSERT_TRUE(SendPlatformFrame(pb::Serialize(open), PIPE_REQ_OPEN_CHAT));
  EXPECT_EQ(reply_.ReadFrame(kReplyFrameBytes).value(), "\x05");
  EXPECT_FALSE(reply_.ReadFrame(kReplyFrameBytes).ok());  // and the reply pipe is dropped
  std::optional<LinkRequest> request = link_->WaitRequest(kGuardMs);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->Describe(),
            "open-chat account=b domain=d\\x1B[2J\\\\ domain_user_id=7 username=\xE4\xBD\xA0 "
            "product_id=");
}

TEST_F(HooklineLinkTest, OnlyAHandlersReplyPipeIsAnswered) {
  PipeEndpoint other;
  ASSERT_TRUE(CreatePipeServer(u"\\\\.\\pipe\\SomethingElse", other, 1));
  msg::platform::GetUser request;
  request.set_reply_pipe("\\\\.\\pipe\\SomethingElse");
  ASSERT_TRUE(SendPlatformFrame(pb::Serialize(request), PIPE_REQ_GET_USER));
  msg::platform::ProcessExit exit;
  exit.set_reply_pipe("x");
  exit.set_number2(-32767);
  exit.set_number3(-1);
  exit.set_number4(0);
  exit.set_text5("0");
  ASSERT_TRUE(SendPlatformFrame(pb::Serialize(exit), PIPE_REQ_PROCESS_EXIT));
  // The refused get-user is not reported; the process exit after it is.
  EXPECT_EQ(link_->WaitRequest(kGuardMs)->kind, LinkRequest::Kind::kProcessExit);
  auto accepted = std::async(std::launch::async, [&] { return WaitPipeClient(other); });
  StopPipe(other);
  EXPECT_FALSE(accepted.get());  // nobody connected to it
}

TEST_F(HooklineLinkTest, MalformedFramesAreDropped) {
  ASSERT_TRUE(SendPlatformFrame("\xFF\xFF", PIPE_REQ_OPEN_GROUP));
  ASSERT_TRUE(SendPlatformFrame("", 99));
  msg::platform::OpenGroupWindow group;
  group.set_reply_pipe("r");
  group.set_account("a");
  group.set_groupid("55");
  group.set_text4("0");
  group.set_text5("0");
  group.set_text6("0");
  ASSERT_TRUE(SendPlatformFrame(pb::Serialize(group), PIPE_REQ_OPEN_GROUP));
  EXPECT_EQ(link_->WaitRequest(kGuardMs)->Describe(), "open-group account=a groupid=55");
}

TEST_F(HooklineLinkTest, SilentClientDoesNotHoldTheStopUp) {
  Result<platform::PipeConnection> silent = platform::ConnectPipeSocket(MessengerPipeName(), 0);
  ASSERT_TRUE(silent.ok());
  link_->Stop();  // returns although the client never wrote its frame
  EXPECT_FALSE(link_->WaitRequest(0).has_value());
}

TEST_F(HooklineLinkTest, SecondMessengerOfTheEditionCannotServe) {
  EXPECT_FALSE(HooklineLink::Start({}).ok());
  link_->Stop();
  EXPECT_TRUE(HooklineLink::Start({}).ok());
}

}  // namespace
}  // namespace velotrix::hookline
