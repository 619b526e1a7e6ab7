// Test vocabulary of the history access objects: a fake of the caches (HistoryDBLinks) whose
// answers a test sets, local time fixed to UTC+8 with a manual clock, fixtures that open MsgDB.db,
// groupmsg.db, group.db and Record.db in a fresh folder, record builders and a statement fault.
// For tests only; one thread unless a test says otherwise.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/group_db_access.h"
#include "db/group_msg_db_access.h"
#include "db/history_db_links.h"
#include "db/msg_db_access.h"
#include "db/record_db_access.h"
#include "litesql/datasource.h"
#include "litesql/testing/test_support.h"
#include "platform/clock.h"

namespace velotrix::testing {

// 2023-11-15 06:13:20 at UTC+8 (a Wednesday): "now" of every history test unless it moves the
// clock.
inline constexpr int64_t kNow = 1700000000;
// Local midnight (UTC+8) of a date, and a moment of that day.
inline int64_t LocalMoment(int year, int month, int day, int hour = 0, int minute = 0,
                           int second = 0) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&local));
}

// TZ for the life of the object (a POSIX TZ text needs no time-zone database).
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// UTC+8 and a manual clock reading kNow; sleeps advance the clock and return.
class FixedLocalTime {
 public:
  FixedLocalTime()
      : zone_("CST-8"),
        clock_(platform::ManualClock::kDefaultStartMicros, kNow * 1000000),
        scope_(&clock_) {
    clock_.SetAutoAdvance(true);
  }
  void SetNow(int64_t seconds) { clock_.SetWallMicros(seconds * 1000000); }
  platform::ManualClock& Clock() { return clock_; }

 private:
  ScopedTimeZone zone_;
  platform::ManualClock clock_;
  platform::ScopedClock scope_;
};

// The caches as the history access objects see them; every answer is a field a test sets.
class FakeHistoryLinks : public HistoryDBLinks {
 public:
  std::string GetUserDataDir() override { return userDataDir; }
  std::string GetTempDir() override { return tempDir; }
  int32_t GetLanguage() override { return language; }
  int32_t GetServerTime() override { return serverTime; }
  int32_t GetUserID() override { return userId; }
  FriendInfo GetFriendInfo(int32_t id) override {
    const auto found = friends.find(id);
    return found != friends.end() ? found->second : FriendInfo{};
  }
  // A user without a record, or filed under the strangers' group, is a stranger.
  bool IsStranger(int32_t id) override {
    if (onStrangerAsked) onStrangerAsked(id);
    const auto found = friends.find(id);
    return found == friends.end() || found->second.groupId == 4999;
  }
  bool IsVisibleStranger(int32_t id) override { return visibleStrangers.count(id) > 0; }
  bool IsDeletedInDB(int32_t id) override { return deletedInDb.count(id) > 0; }
  void GetContactGroupMembers(int32_t groupId, std::vector<FriendInfo>& members) override {
    ++memberQueries;
    for (int32_t id : contactGroupMembers[groupId]) members.push_back(GetFriendInfo(id));
  }
  std::vector<FriendInfo> GetDeletedContactsWithHistory() override {
    std::vector<FriendInfo> contacts;
    for (int32_t id : deletedWithHistory) contacts.push_back(GetFriendInfo(id));
    return contacts;
  }
  std::map<int32_t, ContactGroupInfo> GetGroupMap() override { return groupMap; }
  // As group.db answers: appended, or the list emptied when the user has no such group.
  void GetDbGroupsOfCategory1(std::vector<MyGroupInfo>& groups) override {
    const size_t before = groups.size();
    for (const auto& [id, group] : myGroups) {
      if (group.categoryId == 5 || group.categoryId == 4999) groups.push_back(group);
    }
    if (groups.size() == before) groups.clear();
  }
  void GetMyGroupsOfCategory0(std::vector<MyGroupInfo>& groups) override {
    for (const auto& [id, group] : myGroups) {
      if (group.categoryId == 0) groups.push_back(group);
    }
  }
  int32_t IsGroupInCategory1(int32_t groupId) override {
    const auto found = myGroups.find(groupId);
    return found != myGroups.end() &&
           (found->second.categoryId == 5 || found->second.categoryId == 4999);
  }
  int32_t GetMyGroupInfo(int32_t groupId, MyGroupInfo& info) override {
    const auto found = myGroups.find(groupId);
    if (found == myGroups.end()) return 0;
    info = found->second;
    return 1;
  }
  // The note when there is one, else the fallback.
  std::string GetMyGroupDisplayName(int32_t groupId, const std::string& fallback) override {
    const auto found = myGroups.find(groupId);
    if (found != myGroups.end() && !found->second.groupNote.empty()) return found->second.groupNote;
    return fallback;
  }
  std::string GetMemberDisplayName(int32_t groupId, int32_t userId) override {
    const auto found = memberNames.find({groupId, userId});
    return found != memberNames.end() ? found->second : "member" + std::to_string(userId);
  }

  // Adds a contact of a contact group (5 blocked, 4999 strangers) with a show name.
  void AddFriend(int32_t id, int32_t groupId, std::string showName) {
    FriendInfo info;
    info.userId = id;
    info.groupId = groupId;
    info.showName = std::move(showName);
    info.isDeleted = false;
    friends[id] = info;
    if (groupId != 4999) contactGroupMembers[groupId].push_back(id);
  }
  // Adds one of the user's groups.
  void AddGroup(int32_t groupId, int32_t categoryId, std::string name, std::string note = "") {
    MyGroupInfo group;
    group.groupId = groupId;
    group.categoryId = categoryId;
    group.groupName = std::move(name);
    group.groupNote = std::move(note);
    myGroups[groupId] = group;
  }

  std::string userDataDir;
  std::string tempDir;
  int32_t language = 2052;
  int32_t serverTime = static_cast<int32_t>(kNow);
  int32_t userId = 1000;
  std::map<int32_t, FriendInfo> friends;
  std::set<int32_t> visibleStrangers;
  std::set<int32_t> deletedInDb;
  std::map<int32_t, std::vector<int32_t>> contactGroupMembers;
  std::vector<int32_t> deletedWithHistory;
  std::map<int32_t, ContactGroupInfo> groupMap;
  std::map<int32_t, MyGroupInfo> myGroups;
  std::map<std::pair<int32_t, int32_t>, std::string> memberNames;
  int memberQueries = 0;
  // Called on the asking thread before IsStranger answers (the unread counts ask it for each
  // sender they count): a test stalls a reader there. Set before the readers start.
  std::function<void(int32_t id)> onStrangerAsked;
};

// The folder of a temporary directory as the access objects receive it: GBK text.
inline std::string FolderOf(const litesql::testing::TempDir& dir) {
  return litesql::testing::PathText(dir.native());
}

template <class Row>
int CountRows(const litesql::Database& db, const litesql::Expr& condition = litesql::Expr()) {
  return litesql::select<Row>(db, condition).count();
}

// Makes every statement of `event` ("INSERT", "UPDATE", "DELETE") on `table` fail, as a full disk
// would; `when` narrows it ("NEW.msg_ = 'x'").
inline void InjectFault(const litesql::Database& db, const std::string& table,
                        const std::string& event, const std::string& when = "1") {
  db.execute("CREATE TRIGGER injected_" + event + "_" + table + " BEFORE " + event + " ON " +
             table + " WHEN " + when + " BEGIN SELECT RAISE(ABORT, 'injected fault'); END");
}

// Every column of the row of `table` with the guid but its row id and guid, each as SQL quotes it
// (its value and kind: 7 and '7' differ), in column order; empty when there is no such row.
inline std::vector<std::string> StoredValues(const litesql::Database& db, const std::string& table,
                                             const std::string& guid) {
  std::string columns;
  for (const litesql::Record& column : db.query("PRAGMA table_info(" + table + ")")) {
    const std::string& name = column.at(1);
    if (name == "id_" || name == "msgGuid_") continue;
    columns += (columns.empty() ? "quote(" : ", quote(") + name + ")";
  }
  const litesql::Records rows =
      db.query("SELECT " + columns + " FROM " + table + " WHERE msgGuid_=?", {guid});
  return rows.empty() ? std::vector<std::string>() : rows.front();
}

// A text message from one user to another at a moment, with a guid.
inline ChatMsgInfo ChatMessage(std::string guid, int32_t from, int32_t to, int64_t time,
                               std::string text, int32_t type = 0) {
  ChatMsgInfo info;
  info.msgGuid = std::move(guid);
  info.fromUid = from;
  info.toUid = to;
  info.timeClient = static_cast<int32_t>(time);
  info.msg = std::move(text);
  info.msgType = type;
  return info;
}

inline GroupMsgInfo GroupMessage(std::string guid, int32_t groupId, int32_t sender, int64_t time,
                                 std::string text, int32_t type = 0) {
  GroupMsgInfo info;
  info.msgGuid = std::move(guid);
  info.groupId = groupId;
  info.sendUserId = sender;
  info.timeClient = static_cast<int32_t>(time);
  info.msg = std::move(text);
  info.msgType = type;
  return info;
}

inline BulletinInfo Bulletin(std::string guid, int32_t msgId, int32_t type, int64_t time,
                             std::string addMsg) {
  BulletinInfo info;
  info.msgGuid = std::move(guid);
  info.msgId = msgId;
  info.bulletinType = static_cast<BulletinType>(type);
  info.bulletinTime = static_cast<int32_t>(time);
  info.addMsg = std::move(addMsg);
  return info;
}

// The guids of display rows, in order.
inline std::vector<std::string> Guids(const std::vector<HistoryRecord>& records) {
  std::vector<std::string> guids;
  for (const HistoryRecord& record : records) guids.push_back(record.msgGuid);
  return guids;
}
template <class Info>
std::vector<std::string> InfoGuids(const std::vector<Info>& infos) {
  std::vector<std::string> guids;
  for (const Info& info : infos) guids.push_back(info.msgGuid);
  return guids;
}
// The guids of a day map, day after day.
inline std::vector<std::string> DayGuids(const history::DayMap& days) {
  std::vector<std::string> guids;
  for (const auto& [day, records] : days) {
    for (const HistoryRecord& record : records) guids.push_back(record.msgGuid);
  }
  return guids;
}

// Local time fixed, a fake of the caches, a fresh folder for the files.
class HistoryTest : public ::testing::Test {
 protected:
  HistoryTest() : links_(std::make_shared<FakeHistoryLinks>()) {
    links_->userDataDir = FolderOf(dir_);
    links_->tempDir = FolderOf(dir_) + "\\QZ2012tmp_1000";
  }

  FixedLocalTime time_;
  litesql::testing::TempDir dir_;
  std::shared_ptr<FakeHistoryLinks> links_;
};

// MsgDB.db open in the fresh folder.
class MsgDBTest : public HistoryTest {
 protected:
  MsgDBTest() { Reopen(); }

  // A restart: the file is closed (VACUUM) and a new object opens it again.
  void Reopen() {
    if (access_ != nullptr) access_->Close();
    access_ = std::make_unique<CMsgDBAccess>("", links_);
    ASSERT_TRUE(access_->Open());
    access_->GetDatabase()->verbose = false;
  }
  const MsgDatabase::MsgDB& Db() { return *access_->GetDatabase(); }

  std::unique_ptr<CMsgDBAccess> access_;
};

// MsgDB.db's writer connection kept busy by a batch on a thread of its own, as a write that waits
// for a lock another program holds would hold it: `body` runs in the batch, which then stays open
// until Release (at the latest at the end of the object). Reads that go through the writer's
// connection wait for it.
class OpenWriteBatch {
 public:
  OpenWriteBatch(CMsgDBAccess& access, std::function<bool()> body) {
    result_ = std::async(std::launch::async, [&access, body = std::move(body), this] {
      return access.WriteBatch([&] {
        const bool done = body();
        inside_.set_value();
        released_.wait();
        return done;
      });
    });
    inside_.get_future().wait();
  }
  ~OpenWriteBatch() { Release(); }
  OpenWriteBatch(const OpenWriteBatch&) = delete;
  OpenWriteBatch& operator=(const OpenWriteBatch&) = delete;

  // Lets the batch end; true when it committed.
  bool Release() {
    if (!std::exchange(releasedOnce_, true)) release_.set_value();
    if (result_.valid()) committed_ = result_.get();
    return committed_;
  }

 private:
  std::promise<void> inside_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  bool releasedOnce_ = false;
  bool committed_ = false;
  std::future<bool> result_;
};

// groupmsg.db open in the fresh folder.
class GroupMsgDBTest : public HistoryTest {
 protected:
  GroupMsgDBTest() { Reopen(); }

  void Reopen() {
    if (access_ != nullptr) access_->Close();
    access_ = std::make_unique<CGroupMsgDBAccess>(links_);
    ASSERT_TRUE(access_->Open());
    access_->GetDatabase()->verbose = false;
  }
  const GroupMsgDatabase::GroupMsg& Db() { return *access_->GetDatabase(); }

  std::unique_ptr<CGroupMsgDBAccess> access_;
};

// group.db open in the fresh folder, its member rows loaded.
class GroupDBTest : public HistoryTest {
 protected:
  GroupDBTest() { Reopen(); }

  void Reopen() {
    if (access_ != nullptr) access_->Close();
    access_ = std::make_unique<CGroupDBAccess>(links_);
    ASSERT_TRUE(access_->Open());
    access_->GetDatabase()->verbose = false;
    ASSERT_TRUE(access_->LoadGroupUserList());
  }
  const GroupDatabase::GroupDB& Db() { return *access_->GetDatabase(); }

  std::unique_ptr<CGroupDBAccess> access_;
};

// Record.db open in the private temporary folder under the fresh folder.
class RecordDBTest : public HistoryTest {
 protected:
  RecordDBTest() { Reopen(); }

  void Reopen() {
    access_.reset();
    access_ = std::make_unique<CRecordDBAccess>(links_);
    ASSERT_TRUE(access_->Open());
    access_->GetDatabase()->verbose = false;
  }
  const RecordDatabase::RecordDB& Db() { return *access_->GetDatabase(); }
  std::string TempFolderNative() const { return dir_.native() + "/QZ2012tmp_1000"; }

  std::unique_ptr<CRecordDBAccess> access_;
};

}  // namespace velotrix::testing
