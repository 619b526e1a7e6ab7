// velotrix-host's rooms against a bus and caches of the test's own: what the user is told at
// once of an offer that cannot reach its peer, and the time-out of a call nobody answers, on the
// process clock.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "call_room.h"
#include "chat_room.h"
#include "history_room.h"
#include "host_commands.h"
#include "host_core.h"
#include "login_room.h"
#include "offline_file_room.h"
#include "peer_file_room.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/scoped_temp_home.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/message_pump.h"
#include "stowbase/message_records.h"
#include "stowbase/net_status_cache.h"
#include "stowbase/testing/null_cache_data.h"
#include "stowbase/testing/null_cache_friend.h"
#include "stowbase/testing/null_login_user_cache.h"
#include "update_room.h"

namespace velotrix::host {
namespace {

constexpr uint32_t kOwnId = 1001;
constexpr uint32_t kOnline = 1002;
constexpr uint32_t kOffline = 1003;
constexpr uint32_t kUnknown = 1009;

// Requests posted, as "code:data"; results handed to the host as the Switch would post them.
class FakeBus final : public IMessagePump {
 public:
  void PostToUI(int type, const std::string& data) override {
    cache::Msg result;
    result.set_type(type);
    result.set_data(data);
    results_.push_back(pb::Serialize(result));
  }
  void PostNumber(int type, uint32_t value) override { Post(type, std::to_string(value)); }
  void Post(int type, const std::string& data) override {
    requests.push_back(std::to_string(type) + ":" + data);
  }
  bool PopUI(std::string* out) override {
    if (results_.empty()) return false;
    *out = std::move(results_.front());
    results_.pop_front();
    return true;
  }
  bool Pop(std::string*) override { return false; }
  void Release() override {}

  std::vector<std::string> requests;

 private:
  std::deque<std::string> results_;
};

class LoggedIn final : public NullLoginUserCache {
 public:
  int GetUserID() override { return kOwnId; }
};

class Contacts final : public NullCacheFriend {
 public:
  Contacts() {
    for (auto [id, status] : {std::pair{kOnline, 1}, std::pair{kOffline, 0}}) {
      FriendInfo user;
      user.userId = static_cast<int32_t>(id);
      user.groupId = 0;
      user.isDeleted = false;
      user.onlineStatus = status;
      users_[user.userId] = user;
    }
  }
  bool IsKnown(int userId) override { return users_.count(userId) != 0; }
  std::map<int, FriendInfo> GetFriendMap() override { return users_; }
  FriendInfo GetFriendInfo(int userId) override {
    auto found = users_.find(userId);
    return found != users_.end() ? found->second : FriendInfo{};
  }

 private:
  std::map<int, FriendInfo> users_;
};

class NetStatus final : public INetStatusCache {
 public:
  int GetNetStatus() override { return status; }
  void SetNetStatus(const int& value) override { status = value; }
  int status = kNetStatusConnected;
};

class Caches final : public NullCacheData {
 public:
  ILoginUserCache* GetLoginUserCache() override { return &loginUser_; }
  ICacheFriend* GetCacheFriend() override { return &friends_; }
  INetStatusCache* GetNetStatusCache() override { return &netStatus; }

  NetStatus netStatus;

 private:
  LoggedIn loginUser_;
  Contacts friends_;
};

class NoFollower final : public LoginFollower {
 public:
  void OnLoginCompleting() override {}
  void OnLoggedIn() override {}
};

// The rooms of a session that is logged in as kOwnId, with the lines it printed.
class HostRoomsTest : public ::testing::Test {
 protected:
  HostRoomsTest() {
    core_.Attach(&bus_, &caches_);
    for (HostRoom* room : std::initializer_list<HostRoom*>{&login_, &offline_, &peer_, &call_}) {
      core_.AddRoom(room);
    }
  }
  ~HostRoomsTest() override { core_.Detach(); }

  // Carries out one command line; the lines it printed, each without its time.
  std::vector<std::string> Run(const std::string& line) {
    Result<std::optional<Command>> command = ParseCommand(line);
    EXPECT_TRUE(command.ok() && command->has_value()) << line;
    if (!command.ok() || !command->has_value()) return {};
    (*command)->row->handle(rooms_, **command);
    return TakeLines();
  }
  std::vector<std::string> TakeLines() {
    std::vector<std::string> lines;
    std::istringstream printed(out_.str());
    out_.str("");
    for (std::string line; std::getline(printed, line);) {
      lines.push_back(line.size() > 13 ? line.substr(13) : line);  // "HH:MM:SS.mmm "
    }
    return lines;
  }
  std::vector<std::string> TakeRequests() { return std::exchange(bus_.requests, {}); }

  velotrix::testing::ScopedTempHome home_;
  std::ostringstream out_;
  HostCore core_{out_, out_};
  FakeBus bus_;
  Caches caches_;
  NoFollower follower_;
  LoginRoom login_{core_, follower_};
  ChatRoom chat_{core_};
  HistoryRoom history_{core_};
  OfflineFileRoom offline_{core_};
  PeerFileRoom peer_{core_};
  CallRoom call_{core_};
  UpdateRoom update_{core_};
  HostRooms rooms_{core_, login_, chat_, history_, offline_, peer_, call_, update_};
};

// A file or call that could reach nobody (a contact offline or unknown, the connection closed by
// the user or lost) is refused with one error line that says why, and nothing goes to the Switch;
// the same offer to a contact who is online goes.
TEST_F(HostRoomsTest, OfferThatCannotReachItsPeerIsRefusedAtOnce) {
  const std::string file = home_.Join("price list.pdf");
  ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(file), "pdf").ok());
  const std::string offline = std::to_string(kOffline);
  const std::string unknown = std::to_string(kUnknown);
  const struct {
    std::string line;
    std::string error;
  } kCases[] = {
      {"sendfile " + offline + " " + file,
       "error: sendfile: " + offline + " is offline: use fsend to leave the file on the server"},
      {"sendfile " + unknown + " " + file,
       "error: sendfile: no user " + unknown + " is known here (contacts lists them)"},
      {"call " + offline + " audio", "error: call: " + offline + " is offline"},
      {"call " + unknown + " video",
       "error: call: no user " + unknown + " is known here (contacts lists them)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Run(c.line), std::vector<std::string>{c.error});
    EXPECT_EQ(TakeRequests(), std::vector<std::string>{});
  }

  // Offline by the user's own choice: nothing is offered until a status opens the connection.
  Run("offline");
  ASSERT_EQ(TakeRequests(), std::vector<std::string>{std::to_string(UIREQ_GO_OFFLINE) + ":"});
  const std::string closed =
      ": offline: the connection is closed (a status from 1 to 4 opens it "
      "again)";
  const std::string online = std::to_string(kOnline);
  for (const std::string& verb : {"sendfile " + online + " " + file, "call " + online + " audio",
                                  "fsend " + online + " " + file}) {
    SCOPED_TRACE(verb);
    EXPECT_EQ(Run(verb),
              std::vector<std::string>{"error: " + verb.substr(0, verb.find(' ')) + closed});
    EXPECT_EQ(TakeRequests(), std::vector<std::string>{});
  }
  // A message waits for the connection instead, as one sent while the link is lost does.
  const auto queuedSend = [&] {
    EXPECT_EQ(
        Run("send " + online + " hello"),
        std::vector<std::string>{"queued: the message to " + online + " waits for the connection"});
    const std::vector<std::string> queued = TakeRequests();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_TRUE(queued[0].starts_with(std::to_string(UIREQ_SEND_MESSAGE) + ":")) << queued[0];
  };
  queuedSend();
  Run("status 1");
  TakeRequests();
  const std::vector<std::string> offered = Run("sendfile " + online + " " + file);
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_TRUE(offered[0].starts_with("  offered channel=")) << offered[0];
  const std::vector<std::string> requests = TakeRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with(std::to_string(UIREQ_SEND_FILE) + ":")) << requests[0];
  EXPECT_EQ(Run("send " + online + " hello"), std::vector<std::string>{});
  const std::vector<std::string> sent = TakeRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].starts_with(std::to_string(UIREQ_SEND_MESSAGE) + ":")) << sent[0];
  // The link lost (the Switch's net status drops at once): queued again, and no offer is made
  // until it is back, whatever the contact's last known presence.
  caches_.netStatus.status = kNetStatusReconnecting;
  queuedSend();
  const std::string down = ": the connection to the server is down (try again once it is back)";
  for (const std::string& verb : {"sendfile " + online + " " + file, "call " + online + " audio",
                                  "fsend " + online + " " + file}) {
    SCOPED_TRACE(verb);
    EXPECT_EQ(Run(verb),
              std::vector<std::string>{"error: " + verb.substr(0, verb.find(' ')) + down});
    EXPECT_EQ(TakeRequests(), std::vector<std::string>{});
  }
  caches_.netStatus.status = kNetStatusConnected;
  Run("call " + online + " audio");
  EXPECT_EQ(TakeRequests(),
            std::vector<std::string>{std::to_string(UIREQ_AUDIO_CALL_REQUEST) + ":" + online});
  EXPECT_EQ(core_.ErrorCount(), 10);
}

// A call nobody answers is withdrawn after kUnansweredCallMs of the process clock with the
// hang-up of its kind, which ends it on the callee's side too; an answered call runs on.
TEST_F(HostRoomsTest, CallNobodyAnswersIsHungUpAfterTheTimeOut) {
  velotrix::testing::ScopedManualClock clock;
  const std::string peer = std::to_string(kOnline);
  const struct {
    const char* kind;
    int request;
    int hangUp;
  } kCases[] = {
      {"audio", UIREQ_AUDIO_CALL_REQUEST, UIREQ_AUDIO_CALL_HANGUP},
      {"video", UIREQ_PUT_AVCALL, UIREQ_HANGUP_AVCALL},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.kind);
    Run("call " + peer + " " + c.kind);
    EXPECT_EQ(TakeRequests(), std::vector<std::string>{std::to_string(c.request) + ":" + peer});
    clock.AdvanceMs(kUnansweredCallMs - 1);
    core_.Pump();
    EXPECT_EQ(TakeRequests(), std::vector<std::string>{});
    TakeLines();
    clock.AdvanceMs(1);
    core_.Pump();
    EXPECT_EQ(TakeRequests(), std::vector<std::string>{std::to_string(c.hangUp) + ":" + peer});
    const std::vector<std::string> lines = TakeLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "  call " + peer + " not answered within 60 s: hung up");
    // The call is over: the contact may be called again.
    core_.Pump();
    EXPECT_EQ(TakeRequests(), std::vector<std::string>{});
  }

  Run("call " + peer + " audio");
  TakeRequests();
  bus_.PostToUI(UICODE_AUDIO_CALL_ACCEPT, peer);
  core_.Pump();
  clock.AdvanceMs(2 * kUnansweredCallMs);
  core_.Pump();
  EXPECT_EQ(TakeRequests(), std::vector<std::string>{});
  EXPECT_EQ(core_.ErrorCount(), 0);
}

// A contact's hang-up that comes while the own call to them waits for an answer is of an earlier
// call (one they ended on coming back): the new call goes on and is answered. A hang-up of the call
// they took ends it.
TEST_F(HostRoomsTest, HangUpOfAnEarlierCallLeavesTheCallPlacedSince) {
  const std::string peer = std::to_string(kOnline);
  Run("call " + peer + " audio");
  TakeRequests();
  bus_.PostToUI(UICODE_AUDIO_CALL_HANGUP, peer);
  core_.Pump();
  TakeLines();
  Run("call " + peer + " audio");  // still under way
  EXPECT_EQ(core_.ErrorCount(), 1);
  EXPECT_EQ(TakeRequests(), std::vector<std::string>{});
  bus_.PostToUI(UICODE_AUDIO_CALL_ACCEPT, peer);
  core_.Pump();
  bus_.PostToUI(UICODE_AUDIO_CALL_HANGUP, peer);
  core_.Pump();
  TakeLines();
  Run("call " + peer + " audio");  // ended: the contact may be called again
  EXPECT_EQ(core_.ErrorCount(), 1);
  EXPECT_EQ(TakeRequests(),
            std::vector<std::string>{std::to_string(UIREQ_AUDIO_CALL_REQUEST) + ":" + peer});
}

// A file received names its sender, though its record holds the own id as fromUid; every other
// row names its record's party.
TEST(HistoryLines, NameTheSenderOfAFileReceived) {
  constexpr int32_t kPeerFile = 8;
  constexpr int32_t kOfflineFile = 9;
  constexpr int32_t kOwn = 1001;
  constexpr int32_t kPeer = 1002;
  const struct {
    const char* what;
    int32_t kind;
    ChatHandleType handleType;
    int32_t fromUid;
    int32_t toUid;
    uint32_t sender;
  } kCases[] = {
      {"offline file downloaded", kOfflineFile, ChatHandleType::kReceived, kOwn, kPeer, kPeer},
      {"peer file received", kPeerFile, ChatHandleType::kReceived, kOwn, kPeer, kPeer},
      {"offline file waiting", kOfflineFile, ChatHandleType::kIncomingOfflineFile, kPeer, kOwn,
       kPeer},
      {"file sent", kOfflineFile, ChatHandleType::kSent, kOwn, kPeer, kOwn},
      {"peer file offered", kPeerFile, ChatHandleType::kOffered, kPeer, kOwn, kPeer},
      {"peer file refused by the peer", kPeerFile, ChatHandleType::kRejected, kPeer, kOwn, kPeer},
      {"text", 3, ChatHandleType::kNone, kPeer, kOwn, kPeer},
      {"call that ran", 5, ChatHandleType::kEndedAfterStart, kOwn, kPeer, kOwn},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    HistoryRecord row;
    row.kind = c.kind;
    row.handleType = c.handleType;
    row.fromUid = c.fromUid;
    row.toUid = c.toUid;
    EXPECT_EQ(SenderOf(row, kOwn), c.sender);
  }
}

}  // namespace
}  // namespace velotrix::host
