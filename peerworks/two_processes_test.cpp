// Two peers as two processes (peerworks_peer_driver), each using libpeerworks.so's exports with
// the process's caches and bus, the test playing the server and the Switch between them: the
// direct-link exchange, the file offer and acceptance, and the end of both channels.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/wait_until.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "testing/peer_pair.h"

extern char** environ;

namespace velotrix::peerworks::testing {
namespace {

constexpr auto kLimit = std::chrono::seconds(60);

// One driver process: commands in, lines out.
class Driver {
 public:
  Driver(const std::string& home) {
    int in[2];
    int out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (std::string(*variable).rfind("VELOTRIX_HOME=", 0) != 0) environment.push_back(*variable);
    }
    environment.push_back("VELOTRIX_HOME=" + home);
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = VELOTRIX_PEER_DRIVER;
    char* argv[] = {program.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    reader_ = std::thread([this] { Read(); });
  }
  ~Driver() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      // A driver that has not ended after its quit is stopped.
      const auto deadline = std::chrono::steady_clock::now() + kLimit;
      while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    reader_.join();
    ::close(output_);
  }

  // Sends a command and returns the words of its answer after "ok"; fails on anything else.
  std::vector<std::string> Command(const std::string& command) {
    const std::string line = command + "\n";
    EXPECT_EQ(::write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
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
    const std::string line = "quit\n";
    EXPECT_EQ(::write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::string bye;
    EXPECT_TRUE(Next([](const std::string& l) { return l == "ok bye"; }, &bye));
  }

 private:
  // Takes out the first line that `pick` accepts; the others stay for later.
  template <typename Pick>
  bool Next(Pick&& pick, std::string* line) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, kLimit, [&] {
      for (auto it = lines_.begin(); it != lines_.end(); ++it) {
        if (pick(*it)) {
          *line = *it;
          lines_.erase(it);
          return true;
        }
      }
      return false;
    });
  }
  void Read() {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t count = ::read(output_, buffer, sizeof(buffer));
      if (count <= 0) return;
      pending.append(buffer, static_cast<size_t>(count));
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
        changed_.notify_all();
      }
    }
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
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
