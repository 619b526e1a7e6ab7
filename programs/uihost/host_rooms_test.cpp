// velotrix-host's rooms against a bus and caches of the test's own: what the user is told at
// once of an offer that cannot reach its peer, and the time-out of a call nobody answers, on the
// process clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "call_room.h"
#include "chat_room.h"
#include "history_room.h"
#include "host_commands.h"
#include "host_core.h"
#include "host_results.h"
#include "login_room.h"
#include "offline_file_room.h"
#include "peer_file_room.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/lock_wait_watch.h"
#include "platform/mutex.h"
#include "platform/path_text.h"
#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/wait_until.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/text_join.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/datato_db.h"
#include "stowbase/message_pump.h"
#include "stowbase/message_records.h"
#include "stowbase/net_status_cache.h"
#include "stowbase/null_cache_p2p.h"
#include "stowbase/testing/factory.h"
#include "stowbase/testing/null_cache_data.h"
#include "stowbase/testing/null_cache_friend.h"
#include "stowbase/testing/null_cache_my_group.h"
#include "stowbase/testing/null_login_user_cache.h"
#include "stowbase/testing/null_message_caches.h"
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
    // As the Switch: a loop-back is answered behind the results before it.
    if (type == UIREQ_LOOPBACK) {
      PostToUI(UICODE_LOOPBACK, data);
      return;
    }
    if (type == UIREQ_UNSENT_MESSAGES) {
      msg::sw::UnsentMessages answer;
      answer.set_request(data);
      for (const std::string& guid : unsentGuids) answer.add_msgguid(guid);
      PostToUI(UICODE_UNSENT_MESSAGES, pb::Serialize(answer));
      return;
    }
    requests.push_back(std::to_string(type) + ":" + data);
    if (onPost) onPost(type);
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
  std::function<void(int type)> onPost;  // called for each request, as it is posted
  // The records of the messages not sent yet that the Switch names.
  std::vector<std::string> unsentGuids;

 private:
  std::deque<std::string> results_;
};

class LoggedIn final : public NullLoginUserCache {
 public:
  int GetUserID() override { return static_cast<int>(id); }
  uint32_t id = kOwnId;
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

// The files the contacts offer peer to peer, as {peer, channel}, and the offline files they
// offer, by {peer, channel}; whether a contact's call offer still waits for the answer.
class Offers final : public NullCacheP2P {
 public:
  bool HasIncomingChannel(int peerId, int channelId) override {
    return incoming.count({peerId, channelId}) != 0;
  }
  bool IsOfferWaiting(int /*peerId*/) override { return offerWaiting; }
  bool offerWaiting = true;
  void GetServerDownload(short, int id, int channelId, FileChannelRecord* out) override {
    auto offer = offline.find({id, channelId});
    *out = offer != offline.end() ? offer->second : FileChannelRecord{};
  }
  std::set<std::pair<int, int>> incoming;
  std::map<std::pair<int, int>, FileChannelRecord> offline;
};

// The unread counts the message caches hold; a take is counted (a count must take nothing).
class UnreadChats final : public NullChatRecord {
 public:
  void GetUnreadCounts(std::map<int32_t, int32_t>& counts) override {
    counts.insert(unread.begin(), unread.end());
  }
  void TakeUnreadMessages(int32_t, std::vector<ChatMsgInfo>&) override { ++takes; }
  void ForgetContactUnread(int32_t) override { ++takes; }
  void MarkAllChatMsgsRead() override { ++takes; }
  std::map<int32_t, int32_t> unread;
  int takes = 0;
};
class UnreadGroupMsgs final : public NullCacheMyGroupMsg {
 public:
  int32_t GetUnreadGroupCounts(std::map<int32_t, int32_t>& out) override {
    out.insert(unread.begin(), unread.end());
    return 1;
  }
  void TakeUnreadGroupMessages1(int32_t, std::vector<GroupMsgInfo>& out) override {
    ++takes;
    out = std::exchange(messages, {});
  }
  int32_t TakeUnreadGroupMessages2(int32_t, std::vector<GroupMsgInfo>&) override {
    ++takes;
    return 0;
  }
  int32_t MarkGroupMsgsRead(int32_t) override { return ++takes; }
  int32_t MarkAllGroupMsgsRead() override { return ++takes; }
  std::map<int32_t, int32_t> unread;
  std::vector<GroupMsgInfo> messages;  // what the next take hands out
  int takes = 0;
};

// A chat history of one message from kOnline (and as many as a count says), whose keyword
// searches are stalled until Release: the reader thread's read waits in the middle. An interrupt
// ends the search stalled then as a failed read (no count); later ones are stalled again.
class StalledHistory final : public NullChatRecord {
 public:
  void SearchContactHistoryInPeriod(int32_t, int32_t, const std::string&, int32_t* count) override {
    if (!Stall(std::nullopt)) *count = 1;
  }
  void SearchContactHistoryPage(int32_t, int32_t, const std::string&, uint32_t, int32_t,
                                std::vector<HistoryRecord>& out) override {
    out.push_back(Row("price list"));
  }
  // Stalls as a search does while stallCounts is set. A guard ends the stall once nothing ended
  // it for 20 s of real time (gaveUp), so that a test that never interrupts it fails instead of
  // hanging.
  void GetUnreadCounts(std::map<int32_t, int32_t>& counts) override {
    if (stallCounts.load() && !Stall(std::chrono::seconds(20))) counts[1002] = 1;
  }
  std::atomic<bool> stallCounts{false};
  std::atomic<bool> gaveUp{false};
  void CountContactHistory(int32_t, int32_t* count) override { *count = 1; }
  void GetContactHistoryPageByDay(int32_t, uint32_t, int32_t, HistoryDayMap& out) override {
    out[0].push_back(Row("hello"));
  }
  void Release() {
    {
      platform::MutexLock guard(&lock_);
      isReleased_ = true;
    }
    changed_.notify_all();
  }
  void Interrupt() {
    {
      platform::MutexLock guard(&lock_);
      if (stalled_ == 0) return;
      isInterrupted_ = true;
    }
    changed_.notify_all();
  }
  // Until a search is stalled.
  void WaitUntilStalled() {
    platform::MutexLock guard(&lock_);
    guard.Wait(changed_, [this]() VELOTRIX_REQUIRES(lock_) { return stalled_ > 0; });
  }

 private:
  // Holds the calling read until Release or Interrupt, or until `guardTime` passed (gaveUp);
  // true when an interrupt ended it.
  bool Stall(std::optional<std::chrono::seconds> guardTime) {
    platform::MutexLock guard(&lock_);
    ++stalled_;
    changed_.notify_all();
    const auto isEnded = [this]()
                             VELOTRIX_REQUIRES(lock_) { return isReleased_ || isInterrupted_; };
    if (guardTime) {
      gaveUp.store(!guard.WaitFor(changed_, *guardTime, isEnded));
    } else {
      guard.Wait(changed_, isEnded);
    }
    --stalled_;
    return std::exchange(isInterrupted_, false);
  }
  static HistoryRecord Row(const std::string& text) {
    HistoryRecord row;
    row.fromUid = static_cast<int32_t>(kOnline);
    row.toUid = static_cast<int32_t>(kOwnId);
    row.kind = 3;  // a text
    row.msg = text;
    return row;
  }
  platform::Mutex lock_;
  std::condition_variable changed_;
  int stalled_ VELOTRIX_GUARDED_BY(lock_) = 0;
  bool isReleased_ VELOTRIX_GUARDED_BY(lock_) = false;
  bool isInterrupted_ VELOTRIX_GUARDED_BY(lock_) = false;
};

// The groups the user belongs to, by id.
class Groups final : public NullCacheMyGroup {
 public:
  void GetMyGroups(std::vector<MyGroupInfo>& out) override {
    out.clear();
    for (int32_t id : groups) {
      MyGroupInfo group;
      group.groupId = id;
      out.push_back(group);
    }
  }
  int GetMyGroupInfo(int groupId, MyGroupInfo* out) override {
    if (std::find(groups.begin(), groups.end(), groupId) == groups.end()) return 0;
    if (out != nullptr) out->groupId = groupId;
    return 1;
  }
  std::vector<int32_t> groups;
};

class Caches final : public NullCacheData {
 public:
  ILoginUserCache* GetLoginUserCache() override { return &loginUser; }
  ICacheFriend* GetCacheFriend() override { return &friends_; }
  INetStatusCache* GetNetStatusCache() override { return &netStatus; }
  ICacheP2P* GetCacheP2P() override { return &p2p; }
  IChatRecord* GetChatRecord() override { return chatRecord; }
  ICacheMyGroupMsg* GetCacheMyGroupMsg() override { return groupMsgRecord; }
  ICacheMyGroup* GetCacheMyGroup() override { return &groups; }
  // From the session's thread, while a read may be inside the stalled history.
  void InterruptHistoryReads() override {
    ++interrupts;
    stalledHistory.Interrupt();
  }

  NetStatus netStatus;
  std::atomic<int> interrupts{0};
  Offers p2p;
  UnreadChats chats;
  StalledHistory stalledHistory;
  IChatRecord* chatRecord = &chats;  // the chat history the rooms are given
  UnreadGroupMsgs groupMsgs;
  ICacheMyGroupMsg* groupMsgRecord = &groupMsgs;  // the group messages the rooms are given
  Groups groups;
  LoggedIn loginUser;

 private:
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
    for (HostRoom* room :
         std::initializer_list<HostRoom*>{&login_, &history_, &offline_, &peer_, &call_}) {
      core_.AddRoom(room);
    }
    // Logged in: the history reads are taken.
    bus_.PostToUI(UICODE_LOGIN_STATE, "<cmd=LOGIN><ret=0>");
    core_.Pump();
    TakeLines();
  }
  ~HostRoomsTest() override {
    // A read stalled by a test that failed ends before the room stops its reader.
    caches_.stalledHistory.Release();
    core_.Detach();
  }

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
  // A small file at `path`.
  static void MakeFile(const std::string& path) {
    ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(path), "pdf",
                                         platform::NewEntries::kOwnerWritesOnly)
                    .ok());
  }
  // Pumps until every read has ended and its lines are printed.
  void FinishReads() {
    ASSERT_TRUE(velotrix::testing::WaitUntil([&] {
      core_.Pump();
      return history_.IsIdle();
    }));
  }

  velotrix::testing::ScopedTempHome home_;
  std::ostringstream out_;
  HostCore core_{out_, out_};
  FakeBus bus_;
  Caches caches_;
  NoFollower follower_;
  LoginRoom login_{core_, follower_, history_, chat_};
  ChatRoom chat_{core_};
  HistoryRoom history_{core_, chat_};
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
  ASSERT_NO_FATAL_FAILURE(MakeFile(file));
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
      {"fsend " + unknown + " " + file,
       "error: fsend: no user " + unknown + " is known here (contacts lists them)"},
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
  EXPECT_EQ(core_.ErrorCount(), 11);
}

// A history read runs beside the session's loop, behind the Switch's loop-back (which prints no
// line): while a search is stalled in the middle of its read, results are shown and a typed command
// runs; a read queued behind it waits its turn. Each read's lines come out together, in the order
// of the commands, once it has ended.
TEST_F(HostRoomsTest, HistoryReadsRunBesideTheLoopInCommandOrder) {
  caches_.chatRecord = &caches_.stalledHistory;
  EXPECT_EQ(Run("search 1002 price"), std::vector<std::string>{});
  EXPECT_EQ(Run("history 1002"), std::vector<std::string>{});
  bus_.PostToUI(UICODE_SHAKE, "1002");
  core_.Pump();
  caches_.stalledHistory.WaitUntilStalled();
  EXPECT_EQ(TakeLines(), std::vector<std::string>{"UICODE_SHAKE \"1002\""});
  const std::vector<std::string> listed = Run("contacts");
  ASSERT_FALSE(listed.empty());
  EXPECT_TRUE(listed[0].starts_with("  contact ")) << listed[0];

  caches_.stalledHistory.Release();
  FinishReads();
  const std::vector<std::string> lines = TakeLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].ends_with(" 1002 message \"price list\"")) << lines[0];
  EXPECT_EQ(lines[1], "  (1 message)");
  EXPECT_TRUE(lines[2].ends_with(" 1002 message \"hello\"")) << lines[2];
  EXPECT_EQ(lines[3], "  (1 message)");
  EXPECT_EQ(TakeRequests(), std::vector<std::string>{});
  EXPECT_EQ(core_.ErrorCount(), 0);
}

// A log-out cancels the reads not ended, at once: the one stalled in its read is interrupted, the
// one queued behind it and the one still looping back through the Switch are dropped, each says
// so in its turn, and the log-out goes to the Switch. Until the next login completes a read is
// refused; then it reads again.
TEST_F(HostRoomsTest, LogOutCancelsTheReadsNotEndedAndRefusesNewOnes) {
  caches_.chatRecord = &caches_.stalledHistory;
  Run("search 1002 price");
  Run("history 1002");
  core_.Pump();
  caches_.stalledHistory.WaitUntilStalled();
  Run("search 1002 list");  // its loop-back not shown yet
  std::vector<std::string> cancelled = Run("logout");
  EXPECT_GE(caches_.interrupts.load(), 1);
  EXPECT_EQ(TakeRequests(), std::vector<std::string>{std::to_string(UIREQ_LOGOUT) + ":"});
  FinishReads();
  for (const std::string& line : TakeLines()) cancelled.push_back(line);
  EXPECT_EQ(cancelled, (std::vector<std::string>{"  (search 1002: cancelled, the session ended)",
                                                 "  (history 1002: cancelled, the session ended)",
                                                 "  (search 1002: cancelled, the session ended)"}));
  EXPECT_EQ(Run("history 1002"), std::vector<std::string>{"error: history: the session is ending"});

  bus_.PostToUI(UICODE_LOGIN_STATE, "<cmd=LOGIN><ret=0>");
  core_.Pump();
  TakeLines();
  caches_.stalledHistory.Release();
  Run("search 1002 price");
  FinishReads();
  const std::vector<std::string> lines = TakeLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(" 1002 message \"price list\"")) << lines[0];
  EXPECT_EQ(core_.ErrorCount(), 1);
}

// A count read under way holds the lock of the shown counts until the history room ends it,
// which comes after the chat room's part of a session's end: that part must not wait for it.
TEST_F(HostRoomsTest, SessionEndDoesNotWaitForACountUnderWay) {
  StalledHistory& chats = caches_.stalledHistory;
  chats.stallCounts = true;
  std::map<int32_t, int32_t> contacts;
  std::map<int32_t, int32_t> groups;
  std::thread reader([&] { chat_.ReadUnreadCounts(&chats, nullptr, &contacts, &groups); });
  chats.WaitUntilStalled();
  chat_.BeforeCachesReleased();
  chats.Interrupt();  // as the history room's part does
  reader.join();
  EXPECT_FALSE(chats.gaveUp.load());
}

// A read waits for the store to have written what its file's write queue had when its loop-back
// came: it reads once the writer is done with that, however long the writer works on it. A writer
// held up by a lock for the stall time (another program may hold the file), or none at all, lets
// the read go on, with an error line saying that it may lack what was shown or sent last; only the
// lock names another program.
TEST_F(HostRoomsTest, ReadWaitsForAWorkingStoreAndSaysWhenItIsHeldUp) {
  velotrix::testing::ScopedManualClock clock;
  const std::unique_ptr<IDatatoDB> queues = velotrix::testing::NewWriteQueues();
  history_.SetWriteQueues(queues.get());
  caches_.chatRecord = &caches_.stalledHistory;  // its page reads at once
  const std::string mayLack =
      "error: history: the history of 1002 may lack what was shown or sent last: MsgDB.db "
      "stored nothing for 1 s";
  enum class Writer { kStores, kSlow, kHeldByLock, kAbsent };
  const struct {
    const char* what;
    Writer writer;
    std::string error;  // empty: none
  } kCases[] = {{"the writer stores it", Writer::kStores, ""},
                {"the writer is slow", Writer::kSlow, ""},
                {"the writer waits for a lock", Writer::kHeldByLock,
                 mayLack + " (another program may hold it)"},
                {"no writer runs", Writer::kAbsent, mayLack}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    queues->NoteWriterRuns(WriteQueue::kMessageWrites, c.writer != Writer::kAbsent);
    queues->QueueAddChatMsg("shown just before");
    const int blocked = clock.Clock().BlockedThreads();
    Run("history 1002");
    core_.Pump();  // the loop-back: the read takes its mark and waits
    ASSERT_TRUE(clock.AwaitBlocked(blocked + 1));
    EXPECT_FALSE(history_.IsIdle());
    TakenWrite taken = queues->TakeMessageWrite();
    ASSERT_TRUE(taken);
    switch (c.writer) {
      case Writer::kStores:
        taken.Done();
        break;
      case Writer::kSlow:
        for (int i = 0; i < 10; ++i) {
          ASSERT_TRUE(clock.AwaitBlocked(blocked + 1));
          clock.AdvanceMs(kReadStallMs);
        }
        ASSERT_TRUE(clock.AwaitBlocked(blocked + 1));
        EXPECT_FALSE(history_.IsIdle());
        taken.Done();
        break;
      case Writer::kHeldByLock: {
        // As the database layer's busy handler notes it on the writer's thread.
        const platform::ScopedLockWaitWatch watching(
            queues->WriterLockWaits(WriteQueue::kMessageWrites));
        platform::NoteHeldByLock();
        clock.AdvanceMs(kReadStallMs);
        break;
      }
      case Writer::kAbsent:
        clock.AdvanceMs(kReadStallMs);
        break;
    }
    FinishReads();
    std::vector<std::string> lines = TakeLines();
    if (!c.error.empty()) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], c.error);
      lines.erase(lines.begin());
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(" 1002 message \"hello\"")) << lines[0];
    EXPECT_EQ(lines[1], "  (1 message)");
    taken.Done();
    queues->NoteWriterRuns(WriteQueue::kMessageWrites, false);
  }
  history_.SetWriteQueues(nullptr);
}

// A completed login shows what the files and caches hold unread, one line per contact and per
// group, once the Switch says that the kept group messages are in, and takes nothing (it all
// stays unread for the lines that show it); a refused login shows nothing of the kind.
TEST_F(HostRoomsTest, CompletedLoginShowsTheUnreadCountsAndTakesNothing) {
  cache::Msg refusal;
  refusal.set_type(20);
  refusal.set_data("wrong");
  const struct {
    const char* what;
    std::map<int32_t, int32_t> contacts;
    std::map<int32_t, int32_t> groups;
    std::string loginState;  // UICODE_LOGIN_STATE's data
    std::vector<std::string> lines;
    std::string notEnded = {};  // UICODE_LOGIN_FETCH_ENDED's data: the fetches not ended
    std::string notEndedLine = {};
  } kCases[] = {
      {"unread from contacts and a group",
       {{1002, 3}, {1003, 1}},
       {{5001, 2}},
       "<cmd=LOGIN><ret=0>",
       {"  unread from 1002: 3", "  unread from 1003: 1", "  unread in group 5001: 2"}},
      {"nothing unread", {{1002, 0}}, {}, "<cmd=LOGIN><ret=0>", {}},
      {"a refused login", {{1002, 3}}, {{5001, 2}}, pb::Serialize(refusal), {}},
      {"fetches the server did not end",
       {{1002, 1}},
       {},
       "<cmd=LOGIN><ret=0>",
       {"  unread from 1002: 1"},
       "one-to-one,5002",
       "login: no end came of the kept messages of one-to-one chats, group 5002: the counts "
       "follow, and what comes later is shown as it comes"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    caches_.chats.unread = c.contacts;
    caches_.groupMsgs.unread = c.groups;
    bus_.PostToUI(UICODE_LOGIN_USER_RECORD, std::string());
    bus_.PostToUI(UICODE_LOGIN_STATE, c.loginState);
    core_.Pump();
    FinishReads();
    const auto unreadLines = [&] {
      std::vector<std::string> lines = TakeLines();
      std::erase_if(lines, [](const std::string& line) { return !line.starts_with("  unread "); });
      return lines;
    };
    // Not before the fetches of kept group messages, which the load-after-login request starts.
    EXPECT_EQ(unreadLines(), std::vector<std::string>{});
    const std::vector<std::string> requests = TakeRequests();
    EXPECT_EQ(
        std::count(requests.begin(), requests.end(), std::to_string(UIREQ_LOAD_AFTER_LOGIN) + ":"),
        IsRefusal(UICODE_LOGIN_STATE, c.loginState) ? 0 : 1);
    const int errorsBefore = core_.ErrorCount();
    bus_.PostToUI(UICODE_LOGIN_FETCH_ENDED, c.notEnded);
    core_.Pump();
    FinishReads();
    std::vector<std::string> lines = TakeLines();
    // What did not end is named before the counts, and is no failure.
    const auto named = std::find(lines.begin(), lines.end(), c.notEndedLine);
    if (c.notEndedLine.empty()) {
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                              [](const std::string& line) { return line.starts_with("login: "); }),
                0);
    } else {
      ASSERT_NE(named, lines.end()) << lines.size();
      EXPECT_EQ(std::find_if(lines.begin(), named,
                             [](const std::string& line) { return line.starts_with("  unread "); }),
                named);
    }
    std::erase_if(lines, [](const std::string& line) { return !line.starts_with("  unread "); });
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(core_.ErrorCount(), errorsBefore);
    // Once per login: a login repeated on a new connection fetches again, and tells nothing.
    bus_.PostToUI(UICODE_LOGIN_FETCH_ENDED, std::string());
    core_.Pump();
    FinishReads();
    EXPECT_EQ(unreadLines(), std::vector<std::string>{});
    EXPECT_EQ(caches_.chats.takes + caches_.groupMsgs.takes, 0);
    TakeRequests();
  }
}

// Messages in the caches as a test's fakes hold them: a take moves a sender's or group's
// unread messages out, which the counts then no longer see. A count may hold in the middle
// (between the caches' reading and its end) until a take has tried to run; a take while a count
// runs is recorded.
class MovingChats final : public NullChatRecord {
 public:
  void GetUnreadCounts(std::map<int32_t, int32_t>& counts) override {
    {
      platform::MutexLock guard(&lock_);
      for (const auto& [userId, texts] : unread)
        counts[userId] += static_cast<int32_t>(texts.size());
      isCounting_ = true;
    }
    counting.store(true, std::memory_order_release);
    if (holdCounts) {
      // A take on another thread gets every chance to run now, were it not kept out.
      while (!takeAsked.load(std::memory_order_acquire)) std::this_thread::yield();
      for (int i = 0; i < 2000; ++i) std::this_thread::yield();
    }
    platform::MutexLock guard(&lock_);
    isCounting_ = false;
  }
  void TakeUnreadMessages(int32_t userId, std::vector<ChatMsgInfo>& out) override {
    platform::MutexLock guard(&lock_);
    if (isCounting_) ++takesWhileCounting;
    for (const std::string& text : unread[userId]) {
      ChatMsgInfo message;
      message.msgType = CHATMSG_TEXT;
      message.msg = text;
      out.push_back(message);
    }
    unread.erase(userId);
  }
  std::map<int32_t, std::vector<std::string>> unread;
  bool holdCounts = false;
  std::atomic<bool> counting{false};   // a count has read the caches
  std::atomic<bool> takeAsked{false};  // a take is about to be asked for
  int takesWhileCounting = 0;

 private:
  platform::Mutex lock_;
  bool isCounting_ VELOTRIX_GUARDED_BY(lock_) = false;
};
class MovingGroupMsgs final : public NullCacheMyGroupMsg {
 public:
  int32_t GetUnreadGroupCounts(std::map<int32_t, int32_t>& out) override {
    for (const auto* lists : {&live, &kept}) {
      for (const auto& [groupId, texts] : *lists)
        out[groupId] += static_cast<int32_t>(texts.size());
    }
    return 1;
  }
  void TakeUnreadGroupMessages1(int32_t groupId, std::vector<GroupMsgInfo>& out) override {
    Move(live, groupId, out, SIZE_MAX);
  }
  // 20 at a time, as the caches hand kept messages out.
  int32_t TakeUnreadGroupMessages2(int32_t groupId, std::vector<GroupMsgInfo>& out) override {
    Move(kept, groupId, out, 20);
    return kept.count(groupId) != 0 ? 1 : 0;
  }
  std::map<int32_t, std::vector<std::string>> live;
  std::map<int32_t, std::vector<std::string>> kept;

 private:
  static void Move(std::map<int32_t, std::vector<std::string>>& lists, int32_t groupId,
                   std::vector<GroupMsgInfo>& out, size_t limit) {
    auto found = lists.find(groupId);
    if (found == lists.end()) return;
    std::vector<std::string>& texts = found->second;
    size_t moved = 0;
    for (; moved < texts.size() && out.size() < limit; ++moved) {
      GroupMsgInfo message;
      message.sendUserId = 1003;
      // "file:a.png" is a message that carries the file a.png alone.
      if (texts[moved].starts_with("file:")) {
        message.picPathName = texts[moved].substr(5) + "*";
      } else {
        message.msg = texts[moved];
      }
      out.push_back(message);
    }
    texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(moved));
    if (texts.empty()) lists.erase(found);
  }
};

// The counts of a login count each message once: those still unread in the caches, the
// one-to-one messages shown since the login and the kept group messages its fetches brought,
// shown with their fetch's end (in portions of the caches, as one line). A live group message
// shown is read. The next login counts afresh.
TEST_F(HostRoomsTest, LoginCountsEachMessageShownSinceItOnce) {
  MovingChats chats;
  MovingGroupMsgs groupMsgs;
  caches_.chatRecord = &chats;
  caches_.groupMsgRecord = &groupMsgs;
  core_.AddRoom(&chat_);
  core_.SetLookups(&chat_);
  std::vector<std::string> keptTexts;
  for (int i = 1; i <= 23; ++i) keptTexts.push_back(std::string("kept ").append(std::to_string(i)));
  const auto logIn = [&] {
    bus_.PostToUI(UICODE_LOGIN_USER_RECORD, std::string());
    bus_.PostToUI(UICODE_LOGIN_STATE, "<cmd=LOGIN><ret=0>");
    core_.Pump();
  };
  const auto counts = [&] {
    bus_.PostToUI(UICODE_LOGIN_FETCH_ENDED, std::string());
    core_.Pump();
    FinishReads();
    std::vector<std::string> lines = TakeLines();
    std::erase_if(lines, [](const std::string& line) { return !line.starts_with("  unread "); });
    return lines;
  };
  chats.unread = {{1002, {"a", "b"}}, {1004, {"left unread"}}};
  groupMsgs.kept = {{5001, keptTexts}};
  groupMsgs.live = {{5001, {"live"}}};
  logIn();
  TakeLines();
  bus_.PostToUI(UICODE_NEW_MESSAGE, "1002");
  bus_.PostToUI(UICODE_GROUP_MSG, "5001");
  bus_.PostToUI(UICODE_LEAVE_WORD_GROUP_END, "5001");
  core_.Pump();
  const std::vector<std::string> shown = TakeLines();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0], "UICODE_NEW_MESSAGE from=1002 \"a\", \"b\"");
  EXPECT_EQ(shown[1], "UICODE_GROUP_MSG group=5001 \"1003: live\"");
  EXPECT_TRUE(shown[2].starts_with("UICODE_LEAVE_WORD_GROUP_END group=5001 \"1003: kept 1\", "))
      << shown[2];
  EXPECT_TRUE(shown[2].ends_with(", \"1003: kept 23\"")) << shown[2];
  EXPECT_EQ(shown[3], "  group 5001: 23 shown, more may wait (gfetch 5001)");
  EXPECT_EQ(counts(), (std::vector<std::string>{"  unread from 1002: 2", "  unread from 1004: 1",
                                                "  unread in group 5001: 23"}));

  // Logged out and in again: what the caches still hold, and nothing shown before.
  core_.BeforeCachesReleased();
  logIn();
  EXPECT_EQ(counts(), (std::vector<std::string>{"  unread from 1004: 1"}));
}

// Once the session's end is asked, the Switch may release the account's caches on its own thread
// at any moment (and a failing login releases them too): from the log-out until a login
// completes, no command and no result line reaches them. What came before the log-out is shown
// with its messages first.
TEST_F(HostRoomsTest, AccountsCachesAreLeftAloneFromTheSessionsEndToTheNextLogin) {
  MovingChats chats;
  MovingGroupMsgs groupMsgs;
  caches_.chatRecord = &chats;
  caches_.groupMsgRecord = &groupMsgs;
  caches_.groups.groups = {5001};
  core_.AddRoom(&chat_);
  core_.SetLookups(&chat_);
  chats.unread = {{1002, {"before", "after"}}};
  groupMsgs.live = {{5001, {"live"}}};
  bus_.PostToUI(UICODE_NEW_MESSAGE, "1002");
  EXPECT_EQ(Run("logout"), std::vector<std::string>{"UICODE_NEW_MESSAGE from=1002 \"before\", "
                                                    "\"after\""});
  EXPECT_EQ(TakeRequests(), std::vector<std::string>{std::to_string(UIREQ_LOGOUT) + ":"});
  chats.unread = {{1002, {"late"}}};
  bus_.PostToUI(UICODE_NEW_MESSAGE, "1002");
  bus_.PostToUI(UICODE_GROUP_MSG, "5001");
  core_.Pump();
  // Their messages are not read from the closed caches, and a line that would show none is left
  // out; a wait still finds the results.
  EXPECT_TRUE(TakeLines().empty());
  EXPECT_EQ(core_.WaitFor(UICODE_NEW_MESSAGE, 0), HostCore::Waited::kCame);
  EXPECT_EQ(core_.WaitFor(UICODE_GROUP_MSG, 0), HostCore::Waited::kCame);
  for (const char* line : {"contacts", "groups", "send 1002 hi", "gsend 5001 hi", "shake 1002",
                           "history 1002", "logout"}) {
    const std::string verb = std::string(line).substr(0, std::string(line).find(' '));
    EXPECT_EQ(Run(line), std::vector<std::string>{"error: " + verb + ": the session is ending"});
  }
  EXPECT_TRUE(TakeRequests().empty());
  // A failing login (its caches released by the Switch on a refusal) opens nothing either.
  cache::Msg refusal;
  refusal.set_type(20);
  refusal.set_data("wrong");
  bus_.PostToUI(UICODE_LOGIN_STATE, pb::Serialize(refusal));
  core_.Pump();
  TakeLines();
  EXPECT_FALSE(core_.AreAccountCachesOpen());
  EXPECT_EQ(Run("contacts"), std::vector<std::string>{"error: contacts: the session is ending"});
  // A completed login opens them again.
  bus_.PostToUI(UICODE_LOGIN_STATE, "<cmd=LOGIN><ret=0>");
  bus_.PostToUI(UICODE_NEW_MESSAGE, "1002");
  core_.Pump();
  const std::vector<std::string> shown = TakeLines();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "UICODE_NEW_MESSAGE from=1002 \"late\"");
}

// Each result line shows the messages that came since the last line of its sender or group: a
// result whose messages an earlier line showed gets no line of its own (a wait still finds it).
// Kept group messages show their files as live ones do, and a group's kept messages that fill an
// answer of the server are followed by the hint that more may wait there.
TEST_F(HostRoomsTest, MessageLinesShowEachMessageOnceAndNoLineIsEmpty) {
  MovingChats chats;
  MovingGroupMsgs groupMsgs;
  caches_.chatRecord = &chats;
  caches_.groupMsgRecord = &groupMsgs;
  core_.AddRoom(&chat_);
  core_.SetLookups(&chat_);
  const auto numbered = [](int count) {
    std::vector<std::string> texts;
    for (int i = 1; i <= count; ++i) texts.push_back(JoinText("k", i));
    return texts;
  };
  chats.unread = {{1002, {"a", "b"}}};
  groupMsgs.live = {{5001, {"x", "file:big.bin"}}};
  groupMsgs.kept = {{5002, numbered(kKeptGroupAnswerLimit)},
                    {5003, numbered(kKeptGroupAnswerLimit - 1)}};
  groupMsgs.kept[5003].push_back("file:a.png");
  // Two notices of each: the first line takes what both brought.
  for (const auto& [code, id] :
       std::vector<std::pair<int, std::string>>{{UICODE_NEW_MESSAGE, "1002"},
                                                {UICODE_NEW_MESSAGE, "1002"},
                                                {UICODE_GROUP_MSG, "5001"},
                                                {UICODE_GROUP_MSG, "5001"},
                                                {UICODE_LEAVE_WORD_GROUP_END, "5002"},
                                                {UICODE_LEAVE_WORD_GROUP_END, "5002"},
                                                {UICODE_LEAVE_WORD_GROUP_END, "5003"}}) {
    bus_.PostToUI(code, id);
  }
  core_.Pump();
  std::vector<std::string> lines = TakeLines();
  ASSERT_EQ(lines.size(), 6u) << JoinText(lines.size());
  EXPECT_EQ(lines[0], "UICODE_NEW_MESSAGE from=1002 \"a\", \"b\"");
  EXPECT_EQ(lines[1], "UICODE_GROUP_MSG group=5001 \"1003: x\", 1003: file \"big.bin\"");
  EXPECT_TRUE(lines[2].starts_with("UICODE_LEAVE_WORD_GROUP_END group=5002 \"1003: k1\", "))
      << lines[2];
  EXPECT_TRUE(lines[2].ends_with(", \"1003: k20\"")) << lines[2];
  EXPECT_EQ(lines[3], "  group 5002: 20 shown, more may wait (gfetch 5002)");
  // 20 messages, one of them a file alone: a full answer all the same.
  EXPECT_TRUE(lines[4].starts_with("UICODE_LEAVE_WORD_GROUP_END group=5003 \"1003: k1\", "))
      << lines[4];
  EXPECT_TRUE(lines[4].ends_with(", \"1003: k19\", 1003: file \"a.png\"")) << lines[4];
  EXPECT_EQ(lines[5], "  group 5003: 20 shown, more may wait (gfetch 5003)");
  for (int code : {UICODE_NEW_MESSAGE, UICODE_NEW_MESSAGE, UICODE_GROUP_MSG, UICODE_GROUP_MSG,
                   UICODE_LEAVE_WORD_GROUP_END, UICODE_LEAVE_WORD_GROUP_END}) {
    EXPECT_EQ(core_.WaitFor(code, 0), HostCore::Waited::kCame) << code;
  }
  // A group's answer of fewer than the limit tells of no more.
  groupMsgs.kept = {{5004, numbered(kKeptGroupAnswerLimit - 1)}};
  bus_.PostToUI(UICODE_LEAVE_WORD_GROUP_END, "5004");
  core_.Pump();
  lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("UICODE_LEAVE_WORD_GROUP_END group=5004 ")) << lines[0];
}

// A group's history as the files give it: rows with their sender, a file by its kind and name as
// a one-to-one file is, after the text when the message has one.
class GroupHistory final : public NullCacheMyGroupMsg {
 public:
  bool CountGroupHistory(int32_t, int32_t* count) override {
    *count = static_cast<int32_t>(rows.size());
    return true;
  }
  void GetGroupHistoryPageByDay(int32_t, uint32_t, int32_t, HistoryDayMap& out) override {
    out[0] = rows;
  }
  void SearchGroupHistoryKeyword(int32_t, const std::string&, std::vector<HistoryRecord>& out,
                                 int32_t) override {
    out = rows;
  }
  std::vector<HistoryRecord> rows;
};

TEST_F(HostRoomsTest, GroupHistoryAndSearchNameAGroupsFileByName) {
  GroupHistory history;
  const auto row = [](int32_t sender, const std::string& text, const std::string& files) {
    HistoryRecord record;
    record.isGroupMsg = 1;
    record.kind = 1;  // a group message
    record.groupId = 5001;
    record.groupName = "Trade";
    record.fromUid = sender;
    record.msg = text;
    record.picPathName = files;
    return record;
  };
  history.rows = {row(1002, "look", "a.png*"), row(1003, "", "big.bin*"), row(1002, "ok", ""),
                  row(1003, "", "a.png*b \"2\".png*"), row(1002, "", "")};
  caches_.groupMsgRecord = &history;
  caches_.groups.groups = {5001};
  Run("ghistory 5001");
  Run("gsearchall x");
  FinishReads();
  std::vector<std::string> lines = TakeLines();
  for (std::string& line : lines) {
    if (line.starts_with("  1970-") || line.starts_with("  1969-")) line = line.substr(22);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "1002 message \"look\", file \"a.png\"", "1003 file \"big.bin\"",
                       "1002 message \"ok\"", "1003 file \"a.png\", file \"b \\\"2\\\".png\"",
                       "1002 message \"\"", "  (5 messages)",
                       "in 5001 \"Trade\" 1002: \"look\", file \"a.png\"",
                       "in 5001 \"Trade\" 1003: file \"big.bin\"", "in 5001 \"Trade\" 1002: \"ok\"",
                       "in 5001 \"Trade\" 1003: file \"a.png\", file \"b \\\"2\\\".png\"",
                       "in 5001 \"Trade\" 1002: \"\"", "  (5 messages)"}));
  EXPECT_EQ(core_.ErrorCount(), 0);
}

// A chat history of the given rows, read whole by a page and by the search over every contact.
class ChatHistory final : public NullChatRecord {
 public:
  void CountContactHistory(int32_t, int32_t* count) override {
    *count = static_cast<int32_t>(rows.size());
  }
  void GetContactHistoryPageByDay(int32_t, uint32_t, int32_t, HistoryDayMap& out) override {
    out[0] = rows;
  }
  void SearchContactHistory(int32_t, const std::string&, std::vector<HistoryRecord>& out) override {
    out = rows;
  }
  std::vector<HistoryRecord> rows;
};

// A message of the user's whose record the Switch names as not sent yet reads so in the history
// and the searches, one-to-one and group alike, as of each read's command: once it went, the next
// read shows it as any other.
TEST_F(HostRoomsTest, MessageNotSentYetReadsSoUntilItGoes) {
  const auto row = [](bool group, const std::string& guid, const std::string& text) {
    HistoryRecord record;
    record.isGroupMsg = group ? 1 : 0;
    record.kind = 1;
    record.groupId = group ? 5001 : 0;
    record.fromUid = kOwnId;
    record.toUid = group ? 5001 : 1002;
    record.msgGuid = guid;
    record.msg = text;
    return record;
  };
  ChatHistory chats;
  chats.rows = {row(false, "A-SENT", "sent"), row(false, "A-QUEUED", "queued"),
                row(false, "", "no guid")};
  GroupHistory groupMsgs;
  groupMsgs.rows = {row(true, "G-QUEUED", "group queued"), row(true, "G-SENT", "group sent")};
  caches_.chatRecord = &chats;
  caches_.groupMsgRecord = &groupMsgs;
  caches_.groups.groups = {5001};
  const auto read = [&] {
    for (const char* command : {"history 1002", "ghistory 5001", "searchall x", "gsearchall x"}) {
      Run(command);
    }
    FinishReads();
    std::vector<std::string> lines = TakeLines();
    for (std::string& line : lines) {
      if (line.starts_with("  1970-") || line.starts_with("  1969-")) line = line.substr(22);
    }
    return lines;
  };
  bus_.unsentGuids = {"A-QUEUED", "G-QUEUED", ""};
  EXPECT_EQ(read(), (std::vector<std::string>{
                        "1001 message \"sent\"",
                        "1001 message \"queued\" (not sent yet)",
                        "1001 message \"no guid\"",
                        "  (3 messages)",
                        "1001 message \"group queued\" (not sent yet)",
                        "1001 message \"group sent\"",
                        "  (2 messages)",
                        "with 1002 \"\" 1001: \"sent\"",
                        "with 1002 \"\" 1001: \"queued\" (not sent yet)",
                        "with 1002 \"\" 1001: \"no guid\"",
                        "  (3 messages)",
                        "in 5001 \"\" 1001: \"group queued\" (not sent yet)",
                        "in 5001 \"\" 1001: \"group sent\"",
                        "  (2 messages)",
                    }));
  bus_.unsentGuids.clear();
  for (const std::string& line : read()) {
    EXPECT_EQ(line.find("not sent yet"), std::string::npos) << line;
  }
  EXPECT_EQ(core_.ErrorCount(), 0);
}

// A take from the caches and the reading of the counts never overlap, so that a message taken
// meanwhile is counted either as unread or as shown: here the count holds in the middle while a
// take on the session's thread is asked for, and the take runs only after it.
TEST_F(HostRoomsTest, TakeWaitsForACountUnderWay) {
  MovingChats chats;
  chats.unread = {{1002, {"a"}}};
  chats.holdCounts = true;
  caches_.chatRecord = &chats;
  std::map<int32_t, int32_t> contacts;
  std::map<int32_t, int32_t> groups;
  std::thread reader([&] { chat_.ReadUnreadCounts(&chats, nullptr, &contacts, &groups); });
  while (!chats.counting.load(std::memory_order_acquire)) std::this_thread::yield();
  chats.takeAsked.store(true, std::memory_order_release);
  const std::vector<ShownMessage> taken = chat_.TakeChatMessages(1002);
  reader.join();
  EXPECT_EQ(taken, (std::vector<ShownMessage>{{"", "a"}}));
  EXPECT_EQ(chats.takesWhileCounting, 0);
  EXPECT_EQ(contacts, (std::map<int32_t, int32_t>{{1002, 1}}));
}

// While logged in, a lost connection is told at the first look after the Switch's net status
// dropped (one every kLinkLookMs), once however it stays down, and so is its return; a connection
// the user closed tells nothing, nor does anything after a log-out.
TEST_F(HostRoomsTest, LostConnectionIsToldWithinALookAndSoIsItsReturn) {
  velotrix::testing::ScopedManualClock clock;
  bus_.PostToUI(UICODE_LOGIN_USER_RECORD, std::string());
  bus_.PostToUI(UICODE_LOGIN_STATE, "<cmd=LOGIN><ret=0>");
  core_.Pump();
  TakeLines();
  TakeRequests();
  EXPECT_LE(core_.NextPollMicros(), platform::MonotonicMicros() + uint64_t{kLinkLookMs} * 1000);
  const auto after = [&](int status) {
    caches_.netStatus.status = status;
    clock.AdvanceMs(kLinkLookMs);
    core_.Pump();
    return TakeLines();
  };
  using Lines = std::vector<std::string>;
  EXPECT_EQ(after(kNetStatusConnected), Lines{});
  EXPECT_EQ(after(kNetStatusReconnecting), Lines{"connection: lost (reconnecting)"});
  EXPECT_EQ(after(kNetStatusReconnecting), Lines{});
  EXPECT_EQ(after(kNetStatusOfflineReported), Lines{});  // the library's notice after 30 s
  EXPECT_EQ(after(kNetStatusConnected), Lines{"connection: back"});
  EXPECT_EQ(after(kNetStatusOfflineReported), Lines{"connection: lost (reconnecting)"});
  EXPECT_EQ(after(kNetStatusConnected), Lines{"connection: back"});
  EXPECT_EQ(after(kNetStatusUserOffline), Lines{});
  EXPECT_EQ(after(kNetStatusConnected), Lines{});
  EXPECT_EQ(core_.ErrorCount(), 0);

  Run("logout");
  EXPECT_EQ(after(kNetStatusReconnecting), Lines{});
  EXPECT_EQ(core_.NextPollMicros(), platform::kNoDeadline);
}

// A login, a log-out and the exit each begin a new moment: a wait no longer takes a result of the
// session before, whether its line was printed or it still waited on the result queue; what the
// command's own request brings is taken. The updater's line belongs to no session and stays.
TEST_F(HostRoomsTest, WaitTakesOnlyResultsOfTheMomentItRunsIn) {
  using W = HostCore::Waited;
  const auto waitFor = [&](int code) { return core_.WaitFor(code, 0); };
  cache::Msg refusal;
  refusal.set_type(20);
  refusal.set_data("wrong");
  core_.ShowOwn(kHostUpdateReady);
  // Logged in, the login's answer not claimed; a login repeated on a new connection answers
  // again, not yet shown.
  bus_.PostToUI(UICODE_LOGIN_USER_RECORD, std::string());
  bus_.PostToUI(UICODE_LOGIN_STATE, "<cmd=LOGIN><ret=0>");
  bus_.PostToUI(UICODE_LOGIN_FETCH_ENDED, std::string());

  Run("logout");
  EXPECT_EQ(waitFor(UICODE_LOGIN_STATE), W::kTimedOut);
  EXPECT_EQ(waitFor(UICODE_LOGIN_FETCH_ENDED), W::kTimedOut);
  bus_.PostToUI(UICODE_LOGOUT_DONE, std::string());
  EXPECT_EQ(waitFor(UICODE_LOGOUT_DONE), W::kCame);

  // A login refused, then another: the second waits for its own answer.
  caches_.loginUser.id = 0;
  Run("login alice pw1");
  bus_.PostToUI(UICODE_LOGIN_STATE, pb::Serialize(refusal));
  core_.Pump();
  Run("login alice pw1");
  EXPECT_EQ(waitFor(UICODE_LOGIN_STATE), W::kTimedOut);
  caches_.loginUser.id = kOwnId;
  bus_.PostToUI(UICODE_LOGIN_USER_RECORD, std::string());
  bus_.PostToUI(UICODE_LOGIN_STATE, "<cmd=LOGIN><ret=0>");
  EXPECT_EQ(waitFor(UICODE_LOGIN_STATE), W::kCame);

  // The exit's moment: only the exit's answer is taken.
  bus_.PostToUI(UICODE_LOGIN_FETCH_ENDED, std::string());
  core_.BeforeCachesReleased();
  EXPECT_EQ(waitFor(UICODE_LOGIN_FETCH_ENDED), W::kTimedOut);
  EXPECT_EQ(waitFor(kHostUpdateReady), W::kCame);
  EXPECT_EQ(core_.ErrorCount(), 1);  // the refused login
}

// "send first" for a msg.ui.Message request, "gsend second" for a group message; empty for
// any other request.
std::string SentText(const std::string& request) {
  const size_t colon = request.find(':');
  const int type = std::stoi(request.substr(0, colon));
  const std::string data = request.substr(colon + 1);
  if (type == UIREQ_SEND_MESSAGE) {
    msg::ui::Message message;
    pb::Parse(data, &message);
    return "send " + message.msg();
  }
  if (type == UIREQ_SEND_GROUP_MESSAGE) {
    msg::ui::MyGroupChatMessage message;
    pb::Parse(data, &message);
    return "gsend " + message.msg();
  }
  return std::string();
}

// A message typed while a login is under way is queued. Once the login completes it goes, in
// the order typed and before anything typed later; a login that does not complete (refused, not
// started, given up by a log-out, a kick-out, the exit) tells each as not sent, and the next
// login carries none of them. The account's number, which the login's answer brings early, makes
// no difference.
TEST_F(HostRoomsTest, MessageTypedDuringALoginWaitsForItsOutcome) {
  core_.AddRoom(&chat_);  // its lines of a message not sent
  caches_.groups.groups = {5001};
  cache::Msg refusal;
  refusal.set_type(20);
  refusal.set_data("wrong");
  const auto show = [&](int code, const std::string& data) {
    return [&, code, data] {
      bus_.PostToUI(code, data);
      core_.Pump();
    };
  };
  const auto complete = [&] {
    bus_.PostToUI(UICODE_LOGIN_USER_RECORD, std::string());
    show(UICODE_LOGIN_STATE, "<cmd=LOGIN><ret=0>")();
  };
  const struct {
    const char* what;
    std::function<void()> end;
    bool completed;
  } kCases[] = {
      {"completed", complete, true},
      {"refused", show(UICODE_LOGIN_STATE, pb::Serialize(refusal)), false},
      {"not started", show(UICODE_LOGIN_START_FAILED, std::string()), false},
      {"given up by a log-out", [&] { login_.Logout(Command()); }, false},
      {"ended by a kick-out", show(UICODE_KICK_OUT, std::string()), false},
      {"ended by the exit",
       [&] {
         core_.BeforeCachesReleased();
         chat_.BeforeExit();
       },
       false},
  };
  const std::vector<std::string> queued = {"queued: the message to 1002 waits for the login",
                                           "queued: the message to group 5001 waits for the login"};
  const auto sentTexts = [&] {
    std::vector<std::string> texts;
    for (const std::string& request : TakeRequests()) {
      if (std::string text = SentText(request); !text.empty()) texts.push_back(text);
    }
    return texts;
  };
  using Texts = std::vector<std::string>;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    caches_.loginUser.id = 0;
    show(UICODE_LOGOUT_DONE, std::string())();
    TakeLines();
    TakeRequests();
    Run("login alice pw1");
    EXPECT_EQ(Run("send 1002 first"), Texts{queued[0]});
    EXPECT_EQ(Run("gsend 5001 second"), Texts{queued[1]});
    caches_.loginUser.id = kOwnId;
    EXPECT_EQ(sentTexts(), Texts{});
    const int errorsBefore = core_.ErrorCount();
    c.end();
    if (c.completed) {
      EXPECT_EQ(sentTexts(), (Texts{"send first", "gsend second"}));
      Run("send 1002 third");
      EXPECT_EQ(sentTexts(), Texts{"send third"});
      EXPECT_EQ(core_.ErrorCount(), errorsBefore);
      continue;
    }
    const std::vector<std::string> lines = TakeLines();
    for (const char* told : {"error: send: the message to 1002 \"first\" was not sent",
                             "error: gsend: the message to group 5001 \"second\" was not sent"}) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), told), lines.end()) << told;
    }
    EXPECT_EQ(core_.WaitFor(UICODE_MESSAGE_NOT_SENT, 0), HostCore::Waited::kCame);
    EXPECT_EQ(core_.WaitFor(UICODE_MESSAGE_NOT_SENT, 0), HostCore::Waited::kCame);
    // The next login, of this account or another, carries neither.
    caches_.loginUser.id = 0;
    show(UICODE_LOGOUT_DONE, std::string())();
    Run("login bob pw2");
    caches_.loginUser.id = kOwnId;
    complete();
    EXPECT_EQ(sentTexts(), Texts{});
  }
}

// A login typed while a log-out is under way waits for the log-out's end, then is carried out as
// if typed then, its checks included; what was typed for it goes once it completes, or is told as
// not sent when it does not. A log-out that never ends holds it until a logout gives it up or the
// run ends, which says so in one line.
TEST_F(HostRoomsTest, LoginTypedDuringALogOutWaitsForTheLogOutsEnd) {
  core_.AddRoom(&chat_);
  using Lines = std::vector<std::string>;
  const Lines waits = {"login: waits for the log-out to end"};
  const Lines queued = {"queued: the message to 1002 waits for the login"};
  const std::string notSent = "error: send: the message to 1002 \"first\" was not sent";
  const auto show = [&](int code, const std::string& data) {
    bus_.PostToUI(code, data);
    core_.Pump();
  };
  const auto complete = [&] {
    bus_.PostToUI(UICODE_LOGIN_USER_RECORD, std::string());
    show(UICODE_LOGIN_STATE, "<cmd=LOGIN><ret=0>");
  };
  // The requests since the last look: the logins posted and the texts sent.
  int logins = 0;
  Lines sent;
  const auto lookAtRequests = [&] {
    logins = 0;
    sent.clear();
    for (const std::string& request : TakeRequests()) {
      if (request.starts_with(std::to_string(UIREQ_LOGIN) + ":")) ++logins;
      if (std::string text = SentText(request); !text.empty()) sent.push_back(text);
    }
  };
  const auto logOutAndType = [&] {
    Run("logout");
    EXPECT_EQ(Run("login alice pw1"), waits);
    EXPECT_EQ(Run("send 1002 first"), queued);
    core_.Pump();
    lookAtRequests();
    EXPECT_EQ(logins, 0);
  };
  const auto contains = [](const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };

  {
    SCOPED_TRACE("the log-out ends");
    logOutAndType();
    // What the ending session still shows decides nothing of the login that waits.
    show(UICODE_KICK_OUT, std::string());
    EXPECT_EQ(TakeLines(), Lines{"UICODE_KICK_OUT "});
    caches_.loginUser.id = 0;
    show(UICODE_LOGOUT_DONE, std::string());
    EXPECT_EQ(TakeLines(), Lines{"UICODE_LOGOUT_DONE "});
    lookAtRequests();
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(Run("login alice pw1"),
              Lines{"error: login: a login is under way (wait for UICODE_LOGIN_STATE, or logout)"});
    caches_.loginUser.id = kOwnId;
    complete();
    lookAtRequests();
    EXPECT_EQ(sent, Lines{"send first"});
  }
  {
    SCOPED_TRACE("its checks refuse it at the log-out's end");
    logOutAndType();
    show(UICODE_LOGOUT_DONE, std::string());  // the account still known
    const Lines lines = TakeLines();
    EXPECT_TRUE(contains(lines, "error: login: already logged in as \"\" (logout first)"));
    EXPECT_TRUE(contains(lines, notSent));
    lookAtRequests();
    EXPECT_EQ(logins, 0);
    EXPECT_EQ(sent, Lines{});
    caches_.loginUser.id = 0;
    Run("login alice pw1");
    caches_.loginUser.id = kOwnId;
    complete();
    TakeLines();
    TakeRequests();
  }
  {
    SCOPED_TRACE("the log-out never ends");
    logOutAndType();
    // A logout gives the login up and asks nothing more of the Switch.
    EXPECT_TRUE(contains(Run("logout"), notSent));
    lookAtRequests();
    EXPECT_EQ(sent, Lines{});
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(Run("login alice pw1"), waits);
    login_.BeforeExit();
    EXPECT_EQ(TakeLines(), Lines{"login: dropped: the run ends before the log-out did"});
    login_.DropWaitingLogin();
    caches_.loginUser.id = 0;
    show(UICODE_LOGOUT_DONE, std::string());
    EXPECT_EQ(TakeLines(), Lines{"UICODE_LOGOUT_DONE "});
    lookAtRequests();
    EXPECT_EQ(logins, 0);
  }
}

// msg.p2p.FileChannelKey of a transfer, alone or nested in a failure {reason, key}.
std::string FileKey(uint32_t channel, uint32_t peer, int kind) {
  msg::p2p::FileChannelKey key;
  key.set_filechannelid(channel);
  key.set_userid(peer);
  key.set_type(kind);
  return pb::Serialize(key);
}
std::string FailureOf(int reason, const std::string& key) {
  cache::Msg failure;
  failure.set_type(reason);
  failure.set_data(key);
  return pb::Serialize(failure);
}

// The number after `prefix` in the first of `lines` that holds it; 0 when none does.
uint32_t NumberAfter(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& line : lines) {
    const size_t at = line.find(prefix);
    if (at != std::string::npos) return std::stoul(line.substr(at + prefix.size()));
  }
  return 0;
}

// A cancel typed right behind its sendfile, before the Switch put the offer on the blackboard,
// goes to the Switch, which takes the two in order; once the offer ended here it is no longer
// there to cancel.
TEST_F(HostRoomsTest, CancelRightBehindItsOfferGoesToTheSwitch) {
  const std::string file = home_.Join("quote.pdf");
  ASSERT_NO_FATAL_FAILURE(MakeFile(file));
  const std::string peer = std::to_string(kOnline);
  const std::string channel =
      std::to_string(NumberAfter(Run("sendfile " + peer + " " + file), "offered channel="));
  TakeRequests();
  EXPECT_EQ(Run("cancel " + peer + " " + channel), std::vector<std::string>{});
  const std::vector<std::string> cancelled = TakeRequests();
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_TRUE(cancelled[0].starts_with(std::to_string(UIREQ_CANCEL_FILE) + ":")) << cancelled[0];
  EXPECT_EQ(
      Run("cancel " + peer + " " + channel),
      std::vector<std::string>{"error: cancel: no file of channel " + channel + " with " + peer});
  EXPECT_EQ(TakeRequests(), std::vector<std::string>{});
}

// A failure of a transfer that a command of the run started (and did not stop) is an error line,
// late, after its result's line, with its reason where it has one: the exit status says the run
// failed. An outcome (a refusal, a peer's cancel, a declined call, a hang-up), a transfer nobody
// here started (a group's file, an offer not taken) and one the user stopped are not failures.
TEST_F(HostRoomsTest, FailureOfATransferACommandStartedIsAnErrorLine) {
  const std::string file = home_.Join("price list.pdf");
  ASSERT_NO_FATAL_FAILURE(MakeFile(file));
  const uint32_t peer = kOnline;
  const std::string peerText = std::to_string(peer);
  constexpr uint32_t kOffered = 77;   // an offline file offered by the peer
  constexpr uint32_t kIncoming = 88;  // a peer file offered by the peer
  caches_.p2p.incoming.insert({static_cast<int>(peer), static_cast<int>(kIncoming)});
  // What a case does before its result comes; the channel of the transfer it names.
  enum class Start {
    kNothing,
    kFsend,
    kFsendStopped,
    kOfferOnly,
    kFaccept,
    kSendfile,
    kSendfileWithdrawn,
    kAccept,
    kCall,
    kAnsweredCall
  };
  const auto start = [&](Start what) -> uint32_t {
    switch (what) {
      case Start::kNothing:
        return 999;
      case Start::kFsend:
      case Start::kFsendStopped: {
        const uint32_t channel = NumberAfter(Run("fsend " + peerText + " " + file), "channel ");
        if (what == Start::kFsendStopped) Run("fcancel up " + peerText);
        return channel;
      }
      case Start::kOfferOnly:
      case Start::kFaccept:
        bus_.PostToUI(UICODE_OFFLINE_FILE_OFFERED, FileKey(kOffered, peer, kTransferOfflineFile));
        core_.Pump();
        if (what == Start::kFaccept) Run("faccept " + peerText + " " + home_.Path() + "/");
        return kOffered;
      case Start::kSendfile:
      case Start::kSendfileWithdrawn: {
        const uint32_t channel =
            NumberAfter(Run("sendfile " + peerText + " " + file), "offered channel=");
        if (what == Start::kSendfileWithdrawn) {
          Run("cancel " + peerText + " " + std::to_string(channel));
        }
        return channel;
      }
      case Start::kAccept:
        Run("accept " + peerText + " " + std::to_string(kIncoming) + " " + home_.Join("in.pdf"));
        return kIncoming;
      case Start::kCall:
      case Start::kAnsweredCall:
        Run("call " + peerText + " audio");
        if (what == Start::kAnsweredCall) bus_.PostToUI(UICODE_AUDIO_CALL_ACCEPT, peerText);
        core_.Pump();
        return 0;
    }
    return 0;
  };
  // The result's data for the transfer's channel.
  enum class Data { kOfflineKey, kGroupKey, kPeerKey, kPeerFailure, kPeerText };
  const auto dataOf = [&](Data data, uint32_t channel, int reason) {
    switch (data) {
      case Data::kOfflineKey:
        return FileKey(channel, peer, kTransferOfflineFile);
      case Data::kGroupKey:
        return FileKey(channel, 5001, kTransferGroupFile);
      case Data::kPeerKey:
        return FileKey(channel, peer, kTransferPeerFile);
      case Data::kPeerFailure:
        return FailureOf(reason, FileKey(channel, peer, kTransferPeerFile));
      case Data::kPeerText:
        break;
    }
    return peerText;
  };
  const struct {
    const char* what;
    Start start;
    int code;
    Data data;
    int reason;
    std::string error;  // "#" stands for the channel; empty: none
  } kCases[] = {
      {"fsend's upload fails", Start::kFsend, UICODE_OFFLINE_UPLOAD_FAILED, Data::kOfflineKey, 0,
       "error: fsend: the upload of channel # to 1002 failed"},
      {"an upload fcancel stopped", Start::kFsendStopped, UICODE_OFFLINE_UPLOAD_FAILED,
       Data::kOfflineKey, 0, ""},
      {"a group's file fails", Start::kNothing, UICODE_OFFLINE_UPLOAD_FAILED, Data::kGroupKey, 0,
       ""},
      {"faccept's download fails", Start::kFaccept, UICODE_OFFLINE_DOWNLOAD_FAILED,
       Data::kOfflineKey, 0,
       "error: faccept: the download of channel # from 1002 failed (faccept takes it again)"},
      {"an offer not taken goes", Start::kOfferOnly, UICODE_OFFLINE_DOWNLOAD_FAILED,
       Data::kOfflineKey, 0, ""},
      {"sendfile's offer is refused", Start::kSendfile, UICODE_FILE_OFFER_FAILED,
       Data::kPeerFailure, FILE_FAILURE_MISSING,
       "error: sendfile: the offer of channel # to 1002 failed: missing"},
      {"sendfile's file fails", Start::kSendfile, UICODE_FILE_SEND_FAILED, Data::kPeerFailure,
       FILE_FAILURE_PEER_OFFLINE,
       "error: sendfile: the file of channel # to 1002 failed: the contact went offline"},
      {"a file the user withdrew", Start::kSendfileWithdrawn, UICODE_FILE_SEND_FAILED,
       Data::kPeerFailure, FILE_FAILURE_STALLED, ""},
      {"the contact cancels", Start::kSendfile, UICODE_FILE_CANCEL, Data::kPeerKey, 0, ""},
      {"the contact refuses", Start::kSendfile, UICODE_FILE_REJECT, Data::kPeerKey, 0, ""},
      {"accept's file fails", Start::kAccept, UICODE_FILE_RECV_FAILED, Data::kPeerFailure,
       FILE_FAILURE_WRITE,
       "error: accept: the file of channel # from 1002 failed: the target cannot be written"},
      // Cut short, not refused: what came stays for a resume, and the line says so.
      {"accept's file is cut by the server's loss", Start::kAccept, UICODE_FILE_RECV_FAILED,
       Data::kPeerFailure, FILE_FAILURE_SERVER_LOST,
       "error: accept: the file of channel # from 1002 failed: the connection to the server was "
       "lost (what came stays: accepted again to the same path, the file goes on where it "
       "stopped)"},
      {"accept's file is cut by the contact's going", Start::kAccept, UICODE_FILE_RECV_FAILED,
       Data::kPeerFailure, FILE_FAILURE_PEER_OFFLINE,
       "error: accept: the file of channel # from 1002 failed: the contact went offline (what "
       "came stays: accepted again to the same path, the file goes on where it stopped)"},
      {"sendfile's file is cut by the server's loss", Start::kSendfile, UICODE_FILE_SEND_FAILED,
       Data::kPeerFailure, FILE_FAILURE_SERVER_LOST,
       "error: sendfile: the file of channel # to 1002 failed: the connection to the server was "
       "lost"},
      {"a file nobody here started", Start::kNothing, UICODE_FILE_SEND_FAILED, Data::kPeerFailure,
       FILE_FAILURE_STALLED, ""},
      {"the contact declines a call", Start::kCall, UICODE_AUDIO_CALL_REJECT, Data::kPeerText, 0,
       ""},
      {"the contact hangs up", Start::kAnsweredCall, UICODE_AUDIO_CALL_HANGUP, Data::kPeerText, 0,
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const uint32_t channel = start(c.start);
    TakeLines();
    const int errorsBefore = core_.ErrorCount();
    bus_.PostToUI(c.code, dataOf(c.data, channel, c.reason));
    core_.Pump();
    std::vector<std::string> lines = TakeLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind(ResultCodeName(c.code), 0), 0u) << lines[0];  // the result first
    std::erase_if(lines, [](const std::string& line) { return !line.starts_with("error: "); });
    std::string error = c.error;
    if (const size_t at = error.find('#'); at != std::string::npos) {
      error.replace(at, 1, std::to_string(channel));
    }
    EXPECT_EQ(lines, error.empty() ? std::vector<std::string>{} : std::vector<std::string>{error});
    EXPECT_EQ(core_.ErrorCount() - errorsBefore, error.empty() ? 0 : 1);
    // Told once: the same result again, or the reason that follows a download's failure, is no
    // second failure.
    bus_.PostToUI(c.code, dataOf(c.data, channel, c.reason));
    bus_.PostToUI(UICODE_OFFLINE_DOWNLOAD_FAILURE,
                  FailureOf(FILE_FAILURE_STALLED, dataOf(c.data, channel, 0)));
    core_.Pump();
    TakeLines();
    EXPECT_EQ(core_.ErrorCount() - errorsBefore, error.empty() ? 0 : 1);
    TakeRequests();
  }
}

// A transfer a log-out or the exit cut short fails its command with one error line that says so,
// and a download's says that it goes on where it stopped; failures after the next login's state
// are failures of their own again.
TEST_F(HostRoomsTest, TransferTheSessionsEndCutsShortSaysSo) {
  const std::string file = home_.Join("price list.pdf");
  ASSERT_NO_FATAL_FAILURE(MakeFile(file));
  const std::string peer = std::to_string(kOnline);
  constexpr uint32_t kOffered = 77;
  constexpr uint32_t kIncoming = 88;
  caches_.p2p.incoming.insert({static_cast<int>(kOnline), static_cast<int>(kIncoming)});
  const uint32_t upload = NumberAfter(Run("fsend " + peer + " " + file), "channel ");
  const uint32_t offered = NumberAfter(Run("sendfile " + peer + " " + file), "offered channel=");
  bus_.PostToUI(UICODE_OFFLINE_FILE_OFFERED, FileKey(kOffered, kOnline, kTransferOfflineFile));
  core_.Pump();
  Run("faccept " + peer + " " + home_.Path() + "/");
  Run("accept " + peer + " " + std::to_string(kIncoming) + " " + home_.Join("in.pdf"));
  TakeLines();
  const int errorsBefore = core_.ErrorCount();

  // What the log-out asks first; then what the Switch posts for each transfer.
  core_.BeforeCachesReleased();
  const std::string downloadKey = FileKey(kOffered, kOnline, kTransferOfflineFile);
  for (const auto& [code, data] : std::vector<std::pair<int, std::string>>{
           {UICODE_OFFLINE_UPLOAD_FAILED, FileKey(upload, kOnline, kTransferOfflineFile)},
           {UICODE_OFFLINE_DOWNLOAD_FAILED, downloadKey},
           {UICODE_OFFLINE_DOWNLOAD_FAILURE, FailureOf(FILE_FAILURE_SESSION_ENDED, downloadKey)},
           {UICODE_FILE_SEND_FAILED,
            FailureOf(FILE_FAILURE_SESSION_ENDED, FileKey(offered, kOnline, kTransferPeerFile))},
           {UICODE_FILE_RECV_FAILED,
            FailureOf(FILE_FAILURE_SESSION_ENDED, FileKey(kIncoming, kOnline, kTransferPeerFile))},
           {UICODE_LOGOUT_DONE, ""}}) {
    bus_.PostToUI(code, data);
  }
  core_.Pump();
  std::vector<std::string> lines = TakeLines();
  std::erase_if(lines, [](const std::string& line) { return !line.starts_with("error: "); });
  const std::string channel = std::to_string(upload);
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          "error: fsend: the upload of channel " + channel + " to 1002 failed: the session ended",
          "error: faccept: the download of channel 77 from 1002 failed: the session ended "
          "(faccept takes it again after the next login, and goes on where it stopped)",
          "error: sendfile: the file of channel " + std::to_string(offered) +
              " to 1002 failed: the session ended",
          "error: accept: the file of channel 88 from 1002 failed: the session ended (what came "
          "stays: accepted again to the same path, the file goes on where it stopped)"}));
  EXPECT_EQ(core_.ErrorCount() - errorsBefore, 4);

  bus_.PostToUI(UICODE_LOGIN_STATE, "<cmd=LOGIN><ret=0>");
  core_.Pump();
  const uint32_t next = NumberAfter(Run("fsend " + peer + " " + file), "channel ");
  bus_.PostToUI(UICODE_OFFLINE_UPLOAD_FAILED, FileKey(next, kOnline, kTransferOfflineFile));
  core_.Pump();
  lines = TakeLines();
  EXPECT_EQ(lines.back(),
            "error: fsend: the upload of channel " + std::to_string(next) + " to 1002 failed");
}

// An offline file's offer names the file, its size, its sender and the commands that take or
// refuse it, which answer the sender's oldest offer first.
TEST_F(HostRoomsTest, OfflineOfferNamesItsFileAndTheCommandsThatAnswerIt) {
  FileChannelRecord prices;
  prices.fileName = "prices\n.txt";
  prices.fileLength = 19;
  caches_.p2p.offline[{kOnline, 77}] = prices;
  prices.fileName = "big.bin";
  prices.fileLength = 62914560;
  caches_.p2p.offline[{kOnline, 78}] = prices;
  for (uint32_t channel : {77u, 78u}) {
    bus_.PostToUI(UICODE_OFFLINE_FILE_OFFERED, FileKey(channel, kOnline, kTransferOfflineFile));
  }
  core_.Pump();
  EXPECT_EQ(TakeLines(),
            (std::vector<std::string>{
                "UICODE_OFFLINE_FILE_OFFERED channel=77 user=1002 kind=3",
                "  offline file \"prices\\n.txt\" 19 bytes from 1002: faccept 1002 TARGET_PATH, "
                "or freject 1002",
                "UICODE_OFFLINE_FILE_OFFERED channel=78 user=1002 kind=3",
                "  offline file \"big.bin\" 62914560 bytes from 1002: faccept 1002 TARGET_PATH, "
                "or freject 1002 (once the 1 offered before it is answered)"}));
  Run("freject 1002");
  EXPECT_EQ(TakeRequests(),
            std::vector<std::string>{JoinText(UIREQ_REJECT_OFFLINE_FILE, ":",
                                              FileKey(77, kOnline, kTransferOfflineFile))});
}

// gfsend's file is told when it is on the file server, and its failure is gfsend's error line;
// a group message carrying a file names the file.
TEST_F(HostRoomsTest, GroupFileIsToldAtItsEndAndNamedInItsMessage) {
  const std::string file = home_.Join("plan.pdf");
  ASSERT_NO_FATAL_FAILURE(MakeFile(file));
  caches_.groups.groups = {5001};
  Run("gfsend 5001 " + file);
  Run("gfsend 5001 " + file);
  msg::p2p::FilePathInfo done;
  done.set_userid(5001);
  done.set_filechannelid(61);
  done.set_filepath("\\home\\plan.pdf");
  bus_.PostToUI(UICODE_GROUP_FILE_UPLOAD_DONE, pb::Serialize(done));
  bus_.PostToUI(UICODE_OFFLINE_UPLOAD_FAILED, FileKey(62, 5001, kTransferGroupFile));
  // Nobody here sent a third: a failure of it is no gfsend's.
  bus_.PostToUI(UICODE_OFFLINE_UPLOAD_FAILED, FileKey(63, 5001, kTransferGroupFile));
  core_.Pump();
  EXPECT_EQ(TakeLines(),
            (std::vector<std::string>{
                "UICODE_GROUP_FILE_UPLOAD_DONE channel=61 group=5001 path=\"/home/plan.pdf\"",
                "UICODE_OFFLINE_UPLOAD_FAILED channel=62 user=5001 kind=4",
                "error: gfsend: the upload of channel 62 to group 5001 failed",
                "UICODE_OFFLINE_UPLOAD_FAILED channel=63 user=5001 kind=4"}));

  GroupMsgInfo withFile;
  withFile.sendUserId = 1002;
  withFile.msg = "look";
  withFile.picPathName = "a.png*";
  GroupMsgInfo fileOnly;
  fileOnly.sendUserId = 1003;
  fileOnly.picPathName = "big.bin*";
  GroupMsgInfo text;
  text.sendUserId = 1002;
  text.msg = "ok";
  caches_.groupMsgs.messages = {withFile, fileOnly, text};
  EXPECT_EQ(DescribeResult(UICODE_GROUP_MSG, "5001", &chat_),
            "group=5001 \"1002: look\", 1002: file \"a.png\", 1003: file \"big.bin\", "
            "\"1002: ok\"");
}

// The messages a log-out holds to send after the account's next login are one line, by count and
// whom, saying what loses them; what another account's login gave up of them is an error line
// with its count alone.
TEST_F(HostRoomsTest, HeldForTheNextLoginIsOneLineAndAnotherAccountHearsACount) {
  core_.AddRoom(&chat_);
  msg::sw::HeldForNextLogin held;
  auto* toContact = held.add_unsent();
  toContact->set_userid(1002);
  toContact->set_groupid(0);
  toContact->set_count(2);
  auto* toGroup = held.add_unsent();
  toGroup->set_userid(0);
  toGroup->set_groupid(5001);
  toGroup->set_count(1);
  bus_.PostToUI(UICODE_HELD_FOR_NEXT_LOGIN, pb::Serialize(held));
  msg::sw::HeldForNextLogin given;
  given.set_unsentcount(3);
  bus_.PostToUI(UICODE_HELD_GIVEN_UP, pb::Serialize(given));
  core_.Pump();
  EXPECT_EQ(TakeLines(),
            (std::vector<std::string>{
                "UICODE_HELD_FOR_NEXT_LOGIN unsent=3",
                "held for this account's next login in this process (an exit or a kill loses "
                "them): 3 messages to send (2 to 1002, 1 to group 5001)",
                "UICODE_HELD_GIVEN_UP unsent=3",
                "error: login: 3 messages that the account logged out before held for its next "
                "login were not sent"}));
}

// A group's file downloaded is told with the group and the place the file went, which the
// record of its download keeps; one whose record is gone is told by its group alone.
TEST_F(HostRoomsTest, GroupFileDownloadedNamesItsGroupAndItsPlace) {
  core_.SetLookups(&chat_);
  FileChannelRecord download;
  download.fileName = "plan (1).pdf";
  download.localPath = "\\home\\img\\plan (1).pdf";
  caches_.p2p.offline[{5001, 63}] = download;
  bus_.PostToUI(UICODE_GROUP_FILE_DOWNLOAD_DONE, FileKey(63, 5001, kTransferGroupFile));
  bus_.PostToUI(UICODE_GROUP_FILE_DOWNLOAD_DONE, FileKey(64, 5001, kTransferGroupFile));
  core_.Pump();
  EXPECT_EQ(
      TakeLines(),
      (std::vector<std::string>{
          "UICODE_GROUP_FILE_DOWNLOAD_DONE channel=63 group=5001 path=\"/home/img/plan (1).pdf\"",
          "UICODE_GROUP_FILE_DOWNLOAD_DONE channel=64 group=5001"}));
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

// When the link to the server comes back, a call not answered yet is hung up at once; a running
// call is hung up only when nothing of it played for kMediaFlowsMs from then on: what played
// before may be the last of a contact that hung up meanwhile, unheard.
TEST_F(HostRoomsTest, CallSilentOnceTheLinkIsBackIsHungUp) {
  velotrix::testing::ScopedManualClock clock;
  const std::string peer = std::to_string(kOnline);
  const std::string hungUp = std::to_string(UIREQ_AUDIO_CALL_HANGUP) + ":" + peer;
  const std::string line =
      "  call " + peer + ": nothing of it plays now that the server is back: hung up";
  for (const bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "running" : "waiting for the answer");
    Run("call " + peer + " audio");
    TakeRequests();
    if (answered) bus_.PostToUI(UICODE_AUDIO_CALL_ACCEPT, peer);
    core_.Pump();
    TakeLines();
    bus_.PostToUI(UICODE_RECONNECTED, "");
    core_.Pump();
    if (answered) {
      EXPECT_EQ(TakeRequests(), std::vector<std::string>{});
      clock.AdvanceMs(kMediaFlowsMs - 1);
      core_.Pump();
      EXPECT_EQ(TakeRequests(), std::vector<std::string>{});
      clock.AdvanceMs(1);
      core_.Pump();
    }
    EXPECT_EQ(TakeRequests(), std::vector<std::string>{hungUp});
    const std::vector<std::string> lines = TakeLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << ::testing::PrintToString(lines);
    // Ended once: nothing more goes out.
    clock.AdvanceMs(kMediaFlowsMs);
    core_.Pump();
    EXPECT_EQ(TakeRequests(), std::vector<std::string>{});
  }
  EXPECT_EQ(core_.ErrorCount(), 0);
}

// The Switch tells the end of the call it follows with the contact only, in every phase: a
// hang-up while the own call waits for the answer (the call rang there and was hung up) ends it,
// as does one of the call they took, and the contact may be called again at once.
TEST_F(HostRoomsTest, ContactsHangUpEndsTheCallInEveryPhase) {
  const std::string peer = std::to_string(kOnline);
  const std::string called = std::to_string(UIREQ_AUDIO_CALL_REQUEST) + ":" + peer;
  for (const bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "answered" : "waiting for the answer");
    Run("call " + peer + " audio");
    EXPECT_EQ(TakeRequests(), std::vector<std::string>{called});
    if (answered) {
      bus_.PostToUI(UICODE_AUDIO_CALL_ACCEPT, peer);
      core_.Pump();
    }
    bus_.PostToUI(UICODE_AUDIO_CALL_HANGUP, peer);
    core_.Pump();
    const std::vector<std::string> lines = TakeLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                              return line.starts_with("  call " + peer + " ended after ");
                            }),
              1);
  }
  EXPECT_EQ(core_.ErrorCount(), 0);
}

// Both users call each other at once. The Switch shows the contact's offer while the own call to
// them waits only when theirs stands: it then rings in the own call's place (the Switch withdrew
// the own offer), which is withdrawn no more. An offer that no longer waits when it is read (the
// own one stood over it, or it ended meanwhile) rings nowhere.
TEST_F(HostRoomsTest, CallsThatCrossRingOnlyTheOfferTheSwitchLetStand) {
  velotrix::testing::ScopedManualClock clock;
  const std::string peer = std::to_string(kOnline);
  const std::string answered = std::to_string(UIREQ_AUDIO_CALL_ACCEPT) + ":" + peer;
  const struct {
    const char* name;
    bool offerWaiting;
    std::vector<std::string> lines;     // after the result line
    std::vector<std::string> requests;  // of the answer
  } kCases[] = {
      {"the own call stands", false, {}, {}},
      {"the contact's call stands and rings",
       true,
       {"  " + peer + " called at the same time: their call stands",
        "  call from " + peer + " (audio): answer " + peer + ", or decline " + peer},
       {answered}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    caches_.p2p.offerWaiting = c.offerWaiting;
    Run("call " + peer + " audio");
    TakeRequests();
    bus_.PostToUI(UICODE_AUDIO_CALL_REQUEST, peer);
    core_.Pump();
    std::vector<std::string> lines = TakeLines();
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin());  // the result
    EXPECT_EQ(lines, c.lines);
    const int errorsBefore = core_.ErrorCount();
    Run("answer " + peer);
    EXPECT_EQ(TakeRequests(), c.requests);
    EXPECT_EQ(core_.ErrorCount() - errorsBefore, c.requests.empty() ? 1 : 0);
    // Neither call is withdrawn as unanswered: the standing one runs once answered.
    if (c.requests.empty()) bus_.PostToUI(UICODE_AUDIO_CALL_ACCEPT, peer);
    clock.AdvanceMs(2 * kUnansweredCallMs);
    core_.Pump();
    EXPECT_EQ(TakeRequests(), std::vector<std::string>{});
    Run("hangup " + peer);
    EXPECT_EQ(TakeRequests(),
              std::vector<std::string>{std::to_string(UIREQ_AUDIO_CALL_HANGUP) + ":" + peer});
    core_.Pump();  // the call's end is told
    TakeLines();
  }
  caches_.p2p.offerWaiting = true;
}

// A contact's offer, of a call or a file, that its withdrawal ended before it was read: neither
// the offer nor its end gets a line, and the next offer rings as usual.
TEST_F(HostRoomsTest, OfferEndedBeforeItIsReadIsNeverShown) {
  const std::string peer = std::to_string(kOnline);
  caches_.p2p.offerWaiting = false;
  bus_.PostToUI(UICODE_AUDIO_CALL_REQUEST, peer);
  bus_.PostToUI(UICODE_AUDIO_CALL_HANGUP, peer);
  constexpr uint32_t kWithdrawn = 91;  // no record: the cancel removed it
  const std::string key = FileKey(kWithdrawn, kOnline, 0);
  bus_.PostToUI(UICODE_FILE_REQUEST, key);
  bus_.PostToUI(UICODE_FILE_CANCEL, key);
  core_.Pump();
  EXPECT_EQ(TakeLines(), std::vector<std::string>{});
  caches_.p2p.offerWaiting = true;
  bus_.PostToUI(UICODE_AUDIO_CALL_REQUEST, peer);
  core_.Pump();
  const std::vector<std::string> lines = TakeLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("  call from " + peer)) << lines[1];
  EXPECT_EQ(core_.ErrorCount(), 0);
}

// While the link is down an answer (a call's, a file's) would reach nobody and is refused; a
// refusal ends the offer here and goes to the Switch, which sends it once the link is back.
TEST_F(HostRoomsTest, AnswersWaitForTheLinkAndRefusalsDoNot) {
  const std::string peer = std::to_string(kOnline);
  constexpr uint32_t kChannel = 77;
  caches_.p2p.incoming.insert({static_cast<int>(kOnline), static_cast<int>(kChannel)});
  bus_.PostToUI(UICODE_AUDIO_CALL_REQUEST, peer);
  core_.Pump();
  TakeLines();
  caches_.netStatus.status = kNetStatusReconnecting;
  const std::string down = ": the connection to the server is down (try again once it is back)";
  const std::string accept =
      "accept " + peer + " " + std::to_string(kChannel) + " " + home_.Join("in.pdf");
  for (const std::string& verb : {"answer " + peer, accept}) {
    SCOPED_TRACE(verb);
    EXPECT_EQ(Run(verb),
              std::vector<std::string>{"error: " + verb.substr(0, verb.find(' ')) + down});
    EXPECT_EQ(TakeRequests(), std::vector<std::string>{});
  }
  EXPECT_EQ(Run("decline " + peer), std::vector<std::string>{"  declined the call of " + peer});
  EXPECT_EQ(TakeRequests(),
            std::vector<std::string>{std::to_string(UIREQ_AUDIO_CALL_REJECT) + ":" + peer});
  Run("reject " + peer + " " + std::to_string(kChannel));
  const std::vector<std::string> rejected = TakeRequests();
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_TRUE(rejected[0].starts_with(std::to_string(UIREQ_REJECT_FILE) + ":")) << rejected[0];
  EXPECT_EQ(core_.ErrorCount(), 2);

  // Back: the next call is answered.
  caches_.netStatus.status = kNetStatusConnected;
  bus_.PostToUI(UICODE_AUDIO_CALL_REQUEST, peer);
  core_.Pump();
  Run("answer " + peer);
  EXPECT_EQ(TakeRequests(),
            std::vector<std::string>{std::to_string(UIREQ_AUDIO_CALL_ACCEPT) + ":" + peer});
  EXPECT_EQ(core_.ErrorCount(), 2);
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
