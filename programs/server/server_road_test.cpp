// velotrix-server with a data folder, killed (SIGKILL) in the middle of a burst and started again
// on the same folder and port: every message it had taken is delivered afterwards, once, in
// order, and what the receiver had acknowledged is not handed over again. A damaged log costs
// what the damage reaches and no more; every file the server makes there is its own under any
// umask. Plain clients of the wire protocol send and receive; each knows how far the server got
// by a request whose answer comes after everything sent before it. Real time, with generous
// limits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/loopback_address.h"
#include "platform/testing/scoped_temp_home.h"
#include "public/block_file_reader.h"
#include "public/md5_checksum.h"
#include "public/string_conversion.h"
#include "server_double/testing/wire_client.h"
#include "uplinker/wire/c2s_frame.h"

namespace velotrix::server {
namespace {

using std::chrono::milliseconds;
using velotrix::testing::ChildProcess;

constexpr milliseconds kWait{30000};

constexpr char kSeed[] = R"(user id=1001 name=alice password=pw1
user id=1002 name=bob password=pw2
group id=5001 name=Partners creator=1001 members=1001,1002
)";

// A request every client may send whose answer says the server handled all sent before it.
constexpr char kMarker[] = "<cmd=GET_MEMBER_LEVEL><src=IM>";
constexpr char kMarkerAnswer[] = "GET_MEMBER_LEVEL";

// Messages of a burst between two markers.
constexpr long kMarkerEvery = 100;

std::string Message(long n) {
  return "<cmd=MESSAGE><src=IM><touid=1002><timeclient=1700000000><msg=b" + std::to_string(n) + ">";
}

// The number of a burst text "b<n>"; 0 for any other.
long NumberOf(const std::string& text) {
  if (text.size() < 2 || text[0] != 'b') return 0;
  return std::strtol(text.c_str() + 1, nullptr, 10);
}

// Packets of `cmd` received so far; call with the client's lock held (in a Wait condition).
size_t CountLocked(const WireClient& client, const std::string& cmd) {
  size_t count = 0;
  for (const C2SPacket& p : client.PacketsLocked()) count += p.GetCmd() == cmd;
  return count;
}

size_t Count(WireClient& client, const std::string& cmd) {
  size_t count = 0;
  client.Wait([&] {
    count = CountLocked(client, cmd);
    return true;
  });
  return count;
}

class ServerRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // CTest names the settings; run by hand, the source tree's are the ones.
    setenv("VELOTRIX_CONF", VELOTRIX_SOURCE_DIR "/velotrix.conf", 0);
    Result<FrameKey> key = FrameKey::FromSettings();
    ASSERT_TRUE(key.ok()) << key.message();
    key_ = *key;
    std::ofstream(home_.Join("seed.txt")) << kSeed;
    std::filesystem::create_directories(home_.Join("files"));
  }

  // velotrix-server on the test's data folder and address; after the first start, on the same
  // port.
  void StartServer() {
    Result<std::unique_ptr<ChildProcess>> server = ChildProcess::Start(
        {VELOTRIX_BUILD_DIR "/bin/velotrix-server", "--address", address_, "--seed",
         home_.Join("seed.txt"), "--files", home_.Join("files"), "--port", port_},
        {.pipeInput = true, .pipeOutput = true, .outputFile = home_.Join("server.log")});
    ASSERT_TRUE(server.ok()) << server.message();
    server_ = std::move(*server);
    std::optional<std::string> line = server_->WaitForLine("listening on", kWait);
    ASSERT_TRUE(line.has_value()) << ServerLog();
    port_ = line->substr(line->rfind(':') + 1);
  }

  // What the server wrote to its standard error.
  std::string ServerLog() const {
    std::ifstream in(home_.Join("server.log"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // A client of `name`, logged in.
  std::unique_ptr<WireClient> LogIn(const std::string& name, const std::string& password) {
    auto client =
        std::make_unique<WireClient>(address_, static_cast<uint16_t>(std::stoi(port_)), key_);
    EXPECT_TRUE(client->WaitForReply());
    client->SendText("<cmd=LOGIN><src=IM><status=1><username=" + name + "><userpass=" + password +
                     ">");
    EXPECT_TRUE(client->Wait([&] { return CountLocked(*client, "LOCAL_USER_INFO") == 1; }, kWait));
    return client;
  }

  // Sends `request` (when not empty) and the marker, and waits for the marker's answer: the
  // server handled everything sent before. The packets that came meanwhile, the answer's
  // included. With no other marker of the client's outstanding.
  static std::vector<C2SPacket> Settle(WireClient& client, const std::string& request = {}) {
    size_t from = 0;
    client.Wait([&] {
      from = client.PacketsLocked().size();
      return true;
    });
    if (!request.empty()) client.SendText(request);
    client.SendText(kMarker);
    std::vector<C2SPacket> came;
    EXPECT_TRUE(client.Wait(
        [&] {
          const std::vector<C2SPacket>& packets = client.PacketsLocked();
          for (size_t i = from; i < packets.size(); ++i) {
            if (packets[i].GetCmd() != kMarkerAnswer) continue;
            came.assign(packets.begin() + from, packets.begin() + i + 1);
            return true;
          }
          return false;
        },
        kWait));
    return came;
  }

  // Bob's kept chat messages fetched one at a time, as the client does, until none is left; the
  // texts in the order they came.
  static std::vector<std::string> FetchAll(WireClient& bob) {
    std::vector<std::string> texts;
    for (;;) {
      bool fetched = false;
      for (const C2SPacket& p : Settle(bob, "<cmd=FETCH_LEAVEWORD><src=IM>")) {
        // None left: the request comes back from Bob to Bob.
        if (p.GetCmd() != "FETCH_LEAVEWORD" || p.GetFromUid() == p.GetToUid()) continue;
        texts.push_back(p.GetString("msg"));
        fetched = true;
      }
      if (!fetched) return texts;
    }
  }

  // Alice's burst of `total` messages to Bob on a thread of its own, a marker after every
  // kMarkerEvery; it stops when the connection does. `mayGoOn` (when given) is asked before each
  // marker with the count sent so far, and may hold the burst back; false stops it.
  std::thread StartBurst(WireClient& alice, long total,
                         std::function<bool(long)> mayGoOn = nullptr) {
    return std::thread([&alice, total, mayGoOn = std::move(mayGoOn)] {
      for (long n = 1; n <= total; ++n) {
        if (!alice.SendText(Message(n))) return;
        if (n % kMarkerEvery != 0) continue;
        if (mayGoOn && !mayGoOn(n)) return;
        if (!alice.SendText(kMarker)) return;
      }
    });
  }

  // Kills the server once it has handled at least `handled` messages of Alice's burst (by her
  // markers answered) and `alsoWhen` (when given) holds; the messages it had certainly handled by
  // then.
  long KillAfter(WireClient& alice, long handled, std::function<bool()> alsoWhen = nullptr) {
    EXPECT_TRUE(alice.Wait(
        [&] {
          return static_cast<long>(CountLocked(alice, kMarkerAnswer)) * kMarkerEvery >= handled;
        },
        kWait));
    if (alsoWhen) {
      EXPECT_TRUE(velotrix::testing::WaitUntil(alsoWhen, kWait));
    }
    server_->KillNow();
    return static_cast<long>(Count(alice, kMarkerAnswer)) * kMarkerEvery;
  }

  // Alice's messages "k1" .. "k`count`" to Bob, who is away: kept for him.
  static void KeepForBob(WireClient& alice, int count) {
    for (int n = 1; n <= count; ++n) {
      alice.SendText("<cmd=MESSAGE><src=IM><touid=1002><timeclient=1700000000><msg=k" +
                     std::to_string(n) + ">");
    }
    (void)Settle(alice);
  }

  std::string LogPath() const { return home_.Join("files/messages.log"); }

  // Flips the bits `mask` of byte `byte` of the log's record `record` (from 0; -1: the last), as
  // a disk might; where that record starts.
  size_t DamageLogRecord(int record, size_t byte, uint8_t mask) {
    std::string log;
    {
      std::ifstream in(LogPath(), std::ios::binary);
      log.assign(std::istreambuf_iterator<char>(in), {});
    }
    // [u32 LE length][u32 CRC][body] after the header line.
    std::vector<size_t> starts;
    for (size_t at = log.find('\n') + 1; at + 8 <= log.size();) {
      starts.push_back(at);
      uint32_t length = 0;
      for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<uint8_t>(log[at + i]);
      at += 8 + length;
    }
    const size_t start = starts.at(record < 0 ? starts.size() - 1 : static_cast<size_t>(record));
    log[start + byte] = static_cast<char>(log[start + byte] ^ mask);
    std::ofstream(LogPath(), std::ios::binary | std::ios::trunc) << log;
    return start;
  }

  testing::ScopedTempHome home_;
  FrameKey key_ = *FrameKey::FromText(std::string(32, 'k'));
  std::unique_ptr<ChildProcess> server_;
  // The test's own loopback address: a restart finds its port free.
  const std::string address_ = ::velotrix::testing::OwnLoopbackAddress();
  std::string port_ = "0";
};

constexpr long kBurst = 30000;

// The burst goes to an absent Bob: every message the server took before the kill is kept for him.
TEST_F(ServerRoad, KillMidBurstLosesNoMessageKeptForAnAbsentUser) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  std::unique_ptr<WireClient> alice = LogIn("alice", "pw1");
  std::thread burst = StartBurst(*alice, kBurst);
  const long handled = KillAfter(*alice, 2000);
  burst.join();
  ASSERT_LT(handled, kBurst) << "the burst ended before the kill";

  ASSERT_NO_FATAL_FAILURE(StartServer());
  // A record the kill cut short may be dropped; nothing before it is damaged.
  EXPECT_EQ(ServerLog().find("damaged"), std::string::npos) << ServerLog();
  std::unique_ptr<WireClient> bob = LogIn("bob", "pw2");
  const std::vector<std::string> texts = FetchAll(*bob);
  // b1 .. bK in order, each once: a gap would be a message lost, a repeat one kept twice.
  ASSERT_GE(static_cast<long>(texts.size()), handled);
  for (size_t i = 0; i < texts.size(); ++i)
    ASSERT_EQ(texts[i], std::string("b").append(std::to_string(i + 1)));
  std::cout << "[ counts ] handled before the kill >= " << handled << ", kept " << texts.size()
            << std::endl;

  // Each fetched and the last one acknowledged by asking again: nothing is kept after another
  // start.
  bob.reset();
  server_->KillNow();
  ASSERT_NO_FATAL_FAILURE(StartServer());
  bob = LogIn("bob", "pw2");
  EXPECT_TRUE(FetchAll(*bob).empty());
}

// The burst goes to Bob online, who acknowledges what he gets: after the kill, what he had not
// acknowledged is kept for him and what he had is never handed over again.
TEST_F(ServerRoad, KillMidBurstKeepsWhatAnOnlineUserHadNotAcknowledged) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  std::unique_ptr<WireClient> bob = LogIn("bob", "pw2");
  std::unique_ptr<WireClient> alice = LogIn("alice", "pw1");
  // Bob acknowledges each message as it comes and, after each round, sends a marker: what he
  // acknowledged before an answered marker the server had handled.
  std::set<long> received;
  std::vector<std::pair<size_t, std::set<long>>> ackedBeforeMarker;  // marker number, acked
  std::atomic<long> shownLive{0};
  std::atomic<bool> stop{false};
  std::thread acknowledger([&] {
    size_t seen = 0;
    std::set<long> acked;
    size_t markers = 0;
    while (!stop.load() && !bob->IsClosed()) {
      std::vector<C2SPacket> packets;
      bob->Wait(
          [&] {
            if (bob->PacketsLocked().size() > seen) {
              packets.assign(bob->PacketsLocked().begin() + seen, bob->PacketsLocked().end());
            }
            return !packets.empty();
          },
          milliseconds(50));
      seen += packets.size();
      bool any = false;
      for (const C2SPacket& p : packets) {
        if (p.GetCmd() != "MESSAGE") continue;
        received.insert(NumberOf(p.GetString("msg")));
        if (!bob->SendText("<cmd=MESSAGE_REPLY><src=IM><messageid=" +
                           std::to_string(p.GetUInt("messageid")) + ">")) {
          return;
        }
        acked.insert(NumberOf(p.GetString("msg")));
        any = true;
      }
      shownLive = static_cast<long>(received.size());
      if (any && bob->SendText(kMarker)) ackedBeforeMarker.emplace_back(++markers, acked);
    }
  });
  // Alice keeps within a few markers of what Bob was shown, so that he acknowledges as she sends.
  std::thread burst = StartBurst(*alice, kBurst, [&](long sent) {
    return velotrix::testing::WaitUntil(
        [&] { return bob->IsClosed() || shownLive.load() + 5 * kMarkerEvery >= sent; }, kWait);
  });
  const long handled = KillAfter(*alice, 2000, [&] { return shownLive.load() >= 1500; });
  burst.join();
  ASSERT_LT(handled, kBurst) << "the burst ended before the kill";
  // Bob's connection is gone with the server.
  ASSERT_TRUE(bob->WaitForClose());
  stop = true;
  acknowledger.join();
  std::set<long> acknowledged;  // acknowledgements the server had handled
  const size_t answered = Count(*bob, kMarkerAnswer);
  for (const auto& [marker, acked] : ackedBeforeMarker) {
    if (marker <= answered) acknowledged = acked;
  }
  ASSERT_FALSE(acknowledged.empty());

  ASSERT_NO_FATAL_FAILURE(StartServer());
  EXPECT_EQ(ServerLog().find("damaged"), std::string::npos) << ServerLog();
  bob = LogIn("bob", "pw2");
  const std::vector<std::string> texts = FetchAll(*bob);
  std::set<long> all = received;
  long previous = 0;
  for (const std::string& text : texts) {
    const long n = NumberOf(text);
    EXPECT_GT(n, previous) << "kept out of order or twice: " << text;
    previous = n;
    EXPECT_EQ(acknowledged.count(n), 0u) << text << " was acknowledged before the kill";
    all.insert(n);
  }
  // b1 .. bK, none missing.
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), static_cast<long>(all.size()));
  EXPECT_GE(static_cast<long>(all.size()), handled);
  std::cout << "[ counts ] handled before the kill >= " << handled << ", shown live "
            << received.size() << " (acknowledged and handled " << acknowledged.size() << "), kept "
            << texts.size() << ", in all " << all.size() << std::endl;
}

// Group messages kept for an absent member go out 20 per answer, oldest first, and those not yet
// sent outlive a kill; those sent before it are not sent again.
TEST_F(ServerRoad, KeptGroupMessagesGoOutTwentyPerAnswerAcrossAKill) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  std::unique_ptr<WireClient> alice = LogIn("alice", "pw1");
  for (int i = 1; i <= 45; ++i) {
    alice->SendText("<cmd=GROUP_MSG><src=GROUP><groupid=5001><msg=g" + std::to_string(i) + ">");
  }
  (void)Settle(*alice);
  std::unique_ptr<WireClient> bob = LogIn("bob", "pw2");
  // One answer as the client asks for it; its texts, once its END came.
  auto fetch = [&](WireClient& client) {
    const size_t ends = Count(client, "GET_LEAVE_WORD_GROUP_END");
    const size_t before = client.Packets().size();
    client.SendText("<cmd=GET_LEAVE_WORD_GROUP><src=GROUP><groupid=5001><limit=20>");
    EXPECT_TRUE(
        client.Wait([&] { return CountLocked(client, "GET_LEAVE_WORD_GROUP_END") > ends; }, kWait));
    std::vector<std::string> texts;
    const std::vector<C2SPacket> packets = client.Packets();
    for (size_t i = before; i < packets.size(); ++i) {
      if (packets[i].GetCmd() == "GET_LEAVE_WORD_GROUP")
        texts.push_back(packets[i].GetString("msg"));
    }
    return texts;
  };
  auto range = [](int first, int last) {
    std::vector<std::string> texts;
    for (int i = first; i <= last; ++i) texts.push_back(std::string("g").append(std::to_string(i)));
    return texts;
  };
  EXPECT_EQ(fetch(*bob), range(1, 20));
  server_->KillNow();
  bob.reset();
  alice.reset();

  ASSERT_NO_FATAL_FAILURE(StartServer());
  bob = LogIn("bob", "pw2");
  EXPECT_EQ(fetch(*bob), range(21, 40));
  EXPECT_EQ(fetch(*bob), range(41, 45));
  EXPECT_TRUE(fetch(*bob).empty());
}

// A damaged record of the log costs its message alone; a damaged length ends the reading there
// and the bytes from it on are kept aside. Each is one line on the standard error naming the log
// and the byte.
TEST_F(ServerRoad, DamagedLogCostsWhatTheDamageReachesAndIsSaid) {
  const struct {
    const char* name;
    size_t byteInRecord;  // the byte of the fourth record flipped
    std::vector<int> delivered;
    std::string said;  // after the log's path, before " at byte <the fourth record's start>"
    bool keptAside;
  } cases[] = {
      {"a body byte", 20, {1, 2, 3, 5, 6, 7, 8, 9, 10}, "a damaged record", false},
      {"the length's top byte", 3, {1, 2, 3}, "a record", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home_.Join("files"));
    std::filesystem::create_directories(home_.Join("files"));
    port_ = "0";
    ASSERT_NO_FATAL_FAILURE(StartServer());
    std::unique_ptr<WireClient> alice = LogIn("alice", "pw1");
    KeepForBob(*alice, 10);
    alice.reset();
    server_->KillNow();
    const size_t fourth = DamageLogRecord(3, c.byteInRecord, 0x40);

    // Any free port: another program may have taken the one just left.
    port_ = "0";
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const std::string said =
        "velotrix-server: " + LogPath() + ": " + c.said + " at byte " + std::to_string(fourth);
    EXPECT_NE(ServerLog().find(said), std::string::npos) << ServerLog();
    std::unique_ptr<WireClient> bob = LogIn("bob", "pw2");
    std::vector<std::string> expected;
    for (int n : c.delivered) expected.push_back(std::string("k").append(std::to_string(n)));
    EXPECT_EQ(FetchAll(*bob), expected);
    EXPECT_EQ(std::filesystem::exists(LogPath() + ".damaged.1"), c.keptAside);
    bob.reset();
    server_->KillNow();
  }
}

// Under umask 000 the server still makes every file of its folder 0600: the index, the log, a
// stored file, the bytes kept aside after a damaged length, and the temporaries of each.
TEST_F(ServerRoad, FilesItMakesAreItsOwnUnderUmaskZero) {
  std::filesystem::permissions(home_.Join("files"), std::filesystem::perms::owner_all);
  // The server started from here inherits it.
  struct UmaskZero {
    const mode_t before = ::umask(0);
    ~UmaskZero() { ::umask(before); }
  };
  std::optional<UmaskZero> umaskZero(std::in_place);
  ASSERT_NO_FATAL_FAILURE(StartServer());
  std::unique_ptr<WireClient> alice = LogIn("alice", "pw1");
  KeepForBob(*alice, 2);
  const std::string content(5000, 'f');
  const std::string md5 = UnicodeToUtf8(GetBufferMD5(content.data(), content.size()));
  const std::string keys = "<channelid=7><dstid=1002><src=FS_UF><userid=1002>";
  alice->SendText("<cmd=UPLOAD_REQ>" + keys + "<filename=a.bin><filelength=" +
                  std::to_string(content.size()) + "><filemd5=" + md5 + ">");
  // Each block as the server asks for it, until the file is whole.
  size_t answered = 0;
  std::string localName;
  while (localName.empty()) {
    std::vector<C2SPacket> asks;
    ASSERT_TRUE(alice->Wait(
        [&] {
          const std::vector<C2SPacket>& packets = alice->PacketsLocked();
          for (; answered < packets.size(); ++answered) {
            if (packets[answered].GetCmd() == "UPLOAD_OVER") {
              localName = packets[answered].GetString("localfilename");
            }
            if (packets[answered].GetCmd() == "UPLOAD_DATA") asks.push_back(packets[answered]);
          }
          return !asks.empty() || !localName.empty();
        },
        kWait));
    for (const C2SPacket& ask : asks) {
      size_t length = 0;
      const char* header = ask.GetAttachment(&length);
      ASSERT_EQ(length, kBlockHeaderLength);
      Result<BlockHeader> block = ReadBlockHeader(reinterpret_cast<const uint8_t*>(header), length);
      ASSERT_TRUE(block.ok());
      const std::string bytes =
          std::string(header, length) + content.substr(block->position, block->length);
      C2SPacket data;
      data.ParseText("<cmd=UPLOAD_DATA>" + keys);
      data.SetAttachment(bytes.data(), bytes.size());
      alice->Send(data);
    }
  }
  alice->SendText("<cmd=ADD_OFFLINE_FILE><src=IM><touid=1002><localfilename=" + localName + ">");
  (void)Settle(*alice);
  alice.reset();
  server_->KillNow();
  // A damaged length: the next start keeps the rest aside.
  (void)DamageLogRecord(-1, 3, 0x40);
  port_ = "0";
  ASSERT_NO_FATAL_FAILURE(StartServer());
  server_->KillNow();
  umaskZero.reset();

  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.Join("files"))) {
    const std::string name = entry.path().filename();
    names.insert(name);
    struct stat info {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
  }
  EXPECT_EQ(names, (std::set<std::string>{"files.idx", "messages.log", "messages.log.damaged.1",
                                          localName}));
}

}  // namespace
}  // namespace velotrix::server
