// The handler's run in this process against a scripted messenger: one account opens at once, two
// show the chooser, a group link, the confirm button without a choice, a dropped or closed reply
// pipe, no accounts and no messenger (the messenger is started with the link as one argument).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "hookline/platform_pipe.h"
#include "hookline_app.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/wait_until.h"
#include "platform/window.h"
#include "public/pbGenerated/msg.platform.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"
#include "skinweave/skinweave.h"

namespace velotrix::hookline {
namespace {

using platform::Hwnd;

// The messenger's pipe, served on a thread: each connection's one frame is queued for the test.
class ScriptedMessenger {
 public:
  ScriptedMessenger() {
    listener_ = platform::PipeListener::Create(MessengerPipeName(), 255).value();
    thread_ = std::thread([this] {
      for (;;) {
        Result<platform::PipeConnection> client = listener_.Accept();
        if (!client.ok()) return;
        Result<std::string> frame = client->ReadFrame(64 * 1024);
        if (!frame.ok() || frame->empty()) continue;
        std::lock_guard<std::mutex> guard(lock_);
        frames_.push_back(*frame);
        cv_.notify_all();
      }
    });
  }
  ~ScriptedMessenger() {
    listener_.Shutdown();
    thread_.join();
  }

  // The next request frame (type byte first).
  std::string Next() {
    std::unique_lock<std::mutex> lock(lock_);
    // The limit is WaitUntil's: reached only when the handler hangs.
    if (!cv_.wait_for(lock, testing::kWaitLimit, [&] { return !frames_.empty(); })) {
      ADD_FAILURE() << "no request came";
      return std::string(1, '\0');
    }
    std::string frame = frames_.front();
    frames_.pop_front();
    return frame;
  }
  // Takes the get-user and connects to the reply pipe it names.
  platform::PipeConnection AnswerGetUser() {
    const std::string frame = Next();
    EXPECT_EQ(static_cast<uint8_t>(frame[0]), PIPE_REQ_GET_USER);
    msg::platform::GetUser request;
    EXPECT_TRUE(pb::Parse(std::string_view(frame).substr(1), &request));
    replyPipe = request.reply_pipe();
    return platform::ConnectPipeSocket(GbkOrBig5ToUnicode(replyPipe), 2000).value();
  }
  template <typename M>
  M Expect(uint8_t type) {
    const std::string frame = Next();
    EXPECT_EQ(static_cast<int>(static_cast<uint8_t>(frame[0])), type);
    M message;
    EXPECT_TRUE(pb::Parse(std::string_view(frame).substr(1), &message));
    EXPECT_EQ(message.reply_pipe(), replyPipe);
    return message;
  }

  std::string replyPipe;

 private:
  platform::PipeListener listener_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<std::string> frames_;  // guarded by lock_
};

class ChooseAccountTest : public ::testing::Test {
 protected:
  void SetUp() override { skinweave::SetSkinFolder(VELOTRIX_SKINS); }
  void TearDown() override { skinweave::SetSkinFolder(""); }

  // Runs the handler on a thread of its own, as its user-interface thread.
  std::future<int> Run(const std::string& link) {
    return std::async(std::launch::async, [link] {
      HooklineOptions options;
      options.messengerProgram = VELOTRIX_MESSENGER_DOUBLE;
      return RunHookline({"hookline", link}, options);
    });
  }
  // The chooser window, once its reply pipe exists.
  static Hwnd Chooser() { return skinweave::FindAttachedWindow(u"ChooseAccount_window"); }
  static void WaitUntil(const std::function<bool()>& ready) {
    ASSERT_TRUE(testing::WaitUntil(ready)) << "the handler never got there";
  }
  // The chooser once it is shown with its first item selected (its repaint is the last step).
  static Hwnd ShownChooser() {
    WaitUntil([] { return platform::RedrawCount(Chooser()) > 0; });
    return Chooser();
  }
  static void Send(platform::PipeConnection& reply, const std::string& frame) {
    ASSERT_TRUE(reply.WriteFrame(frame).ok());
  }

  testing::ScopedTempHome home_;
  // This test reads the windows and clicks them: it is their user interface.
  platform::UserInterfaceAttachment userInterface_;
};

TEST_F(ChooseAccountTest, OneAccountOpensTheChatAtOnceWithoutShowingTheWindow) {
  ScriptedMessenger messenger;
  auto run = Run("Velotrix:chat/?username=%E4%BD%A0&domain=d.example&domain_user_id=7");
  platform::PipeConnection reply = messenger.AnswerGetUser();
  Send(reply, "\x07garbage");  // not a reply type: ignored
  Send(reply, "\x02/:}acct&Name/:}");
  auto open = messenger.Expect<msg::platform::OpenChatWindow>(PIPE_REQ_OPEN_CHAT);
  EXPECT_EQ(open.account(), "acct");
  EXPECT_EQ(open.username(), "\xC4\xE3");
  EXPECT_EQ(open.domain(), "d.example");
  EXPECT_EQ(open.domain_user_id(), "7");
  EXPECT_EQ(open.product_id(), "");
  EXPECT_FALSE(platform::IsWindowVisible(Chooser()));
  Send(reply, "\x05");  // the messenger closes the handler
  auto exit = messenger.Expect<msg::platform::ProcessExit>(PIPE_REQ_PROCESS_EXIT);
  EXPECT_EQ(exit.number2(), -32767);
  EXPECT_EQ(exit.number3(), -1);
  EXPECT_EQ(exit.number4(), 0);
  EXPECT_EQ(exit.text5(), "0");
  EXPECT_EQ(run.get(), 0);
}

TEST_F(ChooseAccountTest, TwoAccountsShowTheChooserAndSendTheChoice) {
  ScriptedMessenger messenger;
  auto run = Run("Velotrix:chat/?username=u&product_id=p9");
  platform::PipeConnection reply = messenger.AnswerGetUser();
  Send(reply, "\x02/:}a&Alice/:}b&\xC4\xE3/:}");
  const Hwnd window = ShownChooser();
  EXPECT_TRUE(platform::IsWindowVisible(window));
  auto list = skinweave::ReadPlugin(window, u"chooseAccount_control_listboxex");
  EXPECT_EQ(list->itemCount, 2);
  EXPECT_EQ(list->selectedIndex, 0);
  EXPECT_EQ(skinweave::ReadPlugin(window, u"chooseAccount_static_UserName_0")->text, u"Alice");
  EXPECT_EQ(skinweave::ReadPlugin(window, u"chooseAccount_static_UserName_1")->text, u"\u4F60");
  EXPECT_EQ(skinweave::ReadPlugin(window, u"chooseAccount_listboxex_UserName_1")->indexValue, 1);

  ASSERT_TRUE(skinweave::PostClick(window, u"build_btn"));  // confirms the first, selected
  auto open = messenger.Expect<msg::platform::OpenChatWindow>(PIPE_REQ_OPEN_CHAT);
  EXPECT_EQ(open.account(), "a");
  EXPECT_EQ(open.username(), "u");
  EXPECT_EQ(open.product_id(), "p9");
  WaitUntil([&] { return !platform::IsWindowVisible(window); });
  // Choosing an item in the list opens the link with it as well.
  ASSERT_TRUE(skinweave::SelectListItem(window, u"chooseAccount_control_listboxex", 1, true));
  EXPECT_EQ(messenger.Expect<msg::platform::OpenChatWindow>(PIPE_REQ_OPEN_CHAT).account(), "b");
  reply = platform::PipeConnection();  // the messenger drops the reply pipe
  messenger.Expect<msg::platform::ProcessExit>(PIPE_REQ_PROCESS_EXIT);
  EXPECT_EQ(run.get(), 0);
}

TEST_F(ChooseAccountTest, GroupLinkSendsTheGroupWithZeroTexts) {
  ScriptedMessenger messenger;
  auto run = Run("Velotrix:group/?groupid=55&domain=ignored");
  platform::PipeConnection reply = messenger.AnswerGetUser();
  Send(reply, "\x02/:}acct&Name/:}");
  auto open = messenger.Expect<msg::platform::OpenGroupWindow>(PIPE_REQ_OPEN_GROUP);
  EXPECT_EQ(open.account(), "acct");
  EXPECT_EQ(open.groupid(), "55");
  EXPECT_EQ(open.text4(), "0");
  EXPECT_EQ(open.text5(), "0");
  EXPECT_EQ(open.text6(), "0");
  Send(reply, "\x05");
  messenger.Expect<msg::platform::ProcessExit>(PIPE_REQ_PROCESS_EXIT);
  EXPECT_EQ(run.get(), 0);
}

TEST_F(ChooseAccountTest, ConfirmWithoutChoiceShowsTheMessageBoxAndSendsNothing) {
  ScriptedMessenger messenger;
  auto run = Run("Velotrix:chat/?username=u");
  platform::PipeConnection reply = messenger.AnswerGetUser();
  Send(reply, "\x02/:}a&A/:}b&B/:}");
  const Hwnd window = ShownChooser();
  EXPECT_TRUE(platform::IsWindowVisible(window));
  ASSERT_TRUE(skinweave::SelectListItem(window, u"chooseAccount_control_listboxex", -1, false));
  ASSERT_TRUE(skinweave::PostClick(window, u"build_btn"));
  WaitUntil([&] { return !platform::IsWindowEnabled(window); });  // the box is up
  const Hwnd box = skinweave::FindAttachedWindow(u"messagebox_window");
  EXPECT_EQ(platform::GetWindowText(box), u"提示");
  EXPECT_NE(skinweave::ReadPlugin(box, u"messagebox_control_richtext_text")
                ->markup.find(u"请先选择一个账号。"),
            std::u16string::npos);
  ASSERT_TRUE(skinweave::PostClick(box, u"messagebox_control_button_okbtn"));
  WaitUntil([&] { return platform::IsWindowEnabled(window); });
  ASSERT_TRUE(skinweave::PostClick(window, u"quit_btn"));
  // The first request after the accounts is the exit: nothing was opened.
  messenger.Expect<msg::platform::ProcessExit>(PIPE_REQ_PROCESS_EXIT);
  EXPECT_EQ(run.get(), 0);
}

TEST_F(ChooseAccountTest, ClosedReplyPipeEndsTheHandler) {
  ScriptedMessenger messenger;
  auto run = Run("Velotrix:chat/?username=u");
  { platform::PipeConnection reply = messenger.AnswerGetUser(); }  // dropped before any answer
  messenger.Expect<msg::platform::ProcessExit>(PIPE_REQ_PROCESS_EXIT);
  EXPECT_EQ(run.get(), 0);
}

// The messenger started by the handler writes its arguments into this pipe.
class StartedMessenger {
 public:
  explicit StartedMessenger(const std::string& path) : path_(path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    ::setenv("UIHOST_DOUBLE_LOG", path.c_str(), 1);
  }
  ~StartedMessenger() { ::unsetenv("UIHOST_DOUBLE_LOG"); }
  // Blocks until the started program has written and ended.
  std::string Read() {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
    ::close(fd);
    return text;
  }

 private:
  std::string path_;
};

TEST_F(ChooseAccountTest, NoAccountsStartTheMessengerWithTheLinkAsOneArgument) {
  StartedMessenger started(home_.Join("started.fifo"));
  ScriptedMessenger messenger;
  auto run = Run("Velotrix:chat/?username=a+b%22%3B+rm+-rf+~&domain=d");
  platform::PipeConnection reply = messenger.AnswerGetUser();
  Send(reply, "\x03");  // decide with no account known
  EXPECT_EQ(started.Read(), "started 1\narg Velotrix:chat/?username=a b\"; rm -rf ~&domain=d\n");
  messenger.Expect<msg::platform::ProcessExit>(PIPE_REQ_PROCESS_EXIT);
  EXPECT_EQ(run.get(), 0);
}

TEST_F(ChooseAccountTest, NoMessengerStartsItWithTheLink) {
  StartedMessenger started(home_.Join("started.fifo"));
  auto run = Run("Velotrix:group/?groupid=55");
  EXPECT_EQ(started.Read(), "started 1\narg Velotrix:group/?groupid=55\n");
  EXPECT_EQ(run.get(), 0);
}

TEST_F(ChooseAccountTest, RefusedLinkDoesNothing) {
  StartedMessenger started(home_.Join("started.fifo"));
  ScriptedMessenger messenger;
  EXPECT_EQ(Run("-x:chat/?username=u").get(), 0);
  EXPECT_EQ(Run("Velotrix:chat/?username=%0A").get(), 0);
  EXPECT_EQ(Run("").get(), 0);
  // Nothing was started and nothing sent: the next request is the one made now.
  auto run = Run("Velotrix:chat/?username=u");
  platform::PipeConnection reply = messenger.AnswerGetUser();
  Send(reply, "\x05");
  messenger.Expect<msg::platform::ProcessExit>(PIPE_REQ_PROCESS_EXIT);
  EXPECT_EQ(run.get(), 0);
}

}  // namespace
}  // namespace velotrix::hookline
