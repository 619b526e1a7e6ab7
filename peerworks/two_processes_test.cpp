// Two peers as two processes (peerworks_peer_driver), each using libpeerworks.so's exports with
// the process's caches and bus, the test playing the server and the Switch between them: the
// direct-link exchange, the file offer and acceptance, and the end of both channels.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "peerworks/testing/peer_pair.h"
#include "platform/testing/child_process.h"
#include "platform/testing/wait_until.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/pb_io.h"

namespace velotrix::peerworks::testing {
namespace {

constexpr auto kLimit = std::chrono::seconds(60);

// One driver process: commands in, lines out.
class Driver {
 public:
  Driver(const std::string& home) {
    auto started = velotrix::testing::ChildProcess::Start(
        {VELOTRIX_PEER_DRIVER},
        {.environment = {{"VELOTRIX_HOME", home}}, .pipeInput = true, .pipeOutput = true});
    EXPECT_TRUE(started.ok()) << started.message();
    if (started.ok()) process_ = std::move(*started);
  }
  // A driver that has not ended after its quit is stopped.
  ~Driver() {
    if (process_) process_->Finish(kLimit);
  }

  // Sends a command and returns the words of its answer after "ok"; fails on anything else.
  std::vector<std::string> Command(const std::string& command) {
    EXPECT_TRUE(Send(command)) << command;
    std::string answer;
    EXPECT_TRUE(
        Next([](const std::string& l) { return l.rfind("ok", 0) == 0 || l.rfind("error", 0) == 0; },
             &answer))
        << command;
    EXPECT_EQ(answer.rfind("ok", 0), 0u) << command << ": " << answer;
    std::istringstream words(answer);
    std::vector<std::string> out;
    std::string word;
    words >> word;
    while (words >> word) out.push_back(word);
    return out;
  }
  // The next event of `type` (its data), waiting up to the limit.
  bool Event(int type, std::string* data) {
    std::string line;
    const std::string prefix = "event " + std::to_string(type) + " ";
    if (!Next([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, &line)) return false;
    const std::string hex = line.substr(prefix.size());
    data->clear();
    for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2) {
      data->push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return true;
  }
  void Quit() {
    EXPECT_TRUE(Send("quit"));
    std::string bye;
    EXPECT_TRUE(Next([](const std::string& l) { return l == "ok bye"; }, &bye));
  }

 private:
  bool Send(const std::string& command) { return process_ && process_->Write(command + "\n"); }
  // Takes out the first line that `pick` accepts, reading more as they come (each within the
  // limit); the others stay for later.
  template <typename Pick>
  bool Next(Pick&& pick, std::string* line) {
    for (auto it = lines_.begin(); it != lines_.end(); ++it) {
      if (pick(*it)) {
        *line = *it;
        lines_.erase(it);
        return true;
      }
    }
    while (std::optional<std::string> next = process_ ? process_->ReadLine(kLimit) : std::nullopt) {
      if (pick(*next)) {
        *line = std::move(*next);
        return true;
      }
      lines_.push_back(std::move(*next));
    }
    return false;
  }

  std::unique_ptr<velotrix::testing::ChildProcess> process_;  // null when it could not start
  std::deque<std::string> lines_;                             // read but not yet taken, in order
};

TEST(TwoProcesses, FileTravelsDirectlyBetweenTwoDriverProcesses) {
  velotrix::testing::ScopedTempHome home;
  const std::string source = home.Path() + "/source";
  const std::string target = home.Path() + "/target";
  WritePatternFile(source, 300 * 1024 + 3, 91);
  Driver sender(home.Path() + "/sender");
  Driver receiver(home.Path() + "/receiver");
  sender.Command("user 5");
  receiver.Command("user 77");
  const std::string senderPort = sender.Command("hub").at(0);
  const std::string receiverPort = receiver.Command("hub").at(0);

  const std::vector<std::string> offer = sender.Command("send 77 " + SystemPath(source));
  ASSERT_EQ(offer.size(), 2u);
  const std::string channel = offer[0];
  receiver.Command("accept 5 " + channel + " " + offer[1] + " source " + SystemPath(target));
  sender.Command("connect 77 " + channel);

  // The receiver asks for a direct link; the server carries the exchange, each step probing.
  std::string data;
  ASSERT_TRUE(receiver.Event(P2PEVT_P2P_START, &data));
  EXPECT_EQ(data, "5");
  sender.Command("link 77 127.0.0.1 " + receiverPort);
  sender.Command("probe 77");
  receiver.Command("link 5 127.0.0.1 " + senderPort);
  receiver.Command("probe 5");
  // Probes of loopback arrive; the Switch's later steps only repeat while the link is pending.
  ASSERT_TRUE(
      velotrix::testing::WaitUntil([&] { return receiver.Command("reached 5").at(0) == "1"; }));

  ASSERT_TRUE(receiver.Event(P2PEVT_FILE_RECV_DONE, &data));
  msg::p2p::FileChannelKey key;
  ASSERT_TRUE(pb::Parse(data, &key));
  EXPECT_EQ(std::to_string(key.filechannelid()), channel);
  EXPECT_EQ(key.userid(), 5);
  receiver.Command("removeremote 5 " + channel);
  ASSERT_TRUE(sender.Event(P2PEVT_FILE_SEND_DONE, &data));
  sender.Command("removelocal 77 " + channel);
  ASSERT_TRUE(sender.Event(P2PEVT_PEER_FREE, &data));
  sender.Quit();
  receiver.Quit();
  EXPECT_EQ(FileMd5(target), FileMd5(source));
}

}  // namespace
}  // namespace velotrix::peerworks::testing
