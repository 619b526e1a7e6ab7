// The log-in load of the contact-side caches for an account with 2,000 contacts and 200 groups of
// 500 members (100,000 member rows), beside the bare selects of the same rows through the
// SQLCipher C API in the same run:
// - BM_CachesLoadFromFiles: the contact cache built from user.db (its contact map and the access
//   object's row cache, two reads of the contact table), the contact-group cache, the my-group
//   cache (group.db's member table into the access object) and the stored groups read back;
// - BM_BareSelectsOfTheSameRows: one SELECT of each table, every column of every row read;
// - BM_ContactsLoad, BM_GroupsLoad, BM_MembersLoad and their bare selects: the three parts apart;
// - BM_ServerListsIntoCaches: what the server's lists then do in memory: 2,000 contact items and
//   the end of the list, 200 group items (each stored at once) and 100,000 member items (queued).
// The files are opened (and their keys derived) once, outside the timed loops.
#include <benchmark/benchmark.h>
#include <stdlib.h>

// SQLCipher's sqlite3.h declares sqlite3_key only when this macro is defined, so it has to stand
// before that include; without it OpenRaw wouldn't compile.
#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.h"
#include "cache/cache_links.h"
#include "cache/friend_cache.h"
#include "cache/group_cache.h"
#include "cache/my_group_cache.h"
#include "db/group_db_access.h"
#include "db/shared_access.h"
#include "db/user_db_access.h"
#include "litesql/sqlite3_backend.h"
#include "platform/deploy_settings.h"

namespace velotrix {
namespace {

constexpr int kContacts = 2000;
constexpr int kGroups = 200;
// Must not exceed kContacts: Fill picks the members of a group as a run of consecutive contact
// indexes modulo kContacts, and a longer run would give one group the same user twice. With these
// sizes the files hold 2000 + 200 + 200 * 500 = 102,200 rows.
constexpr int kMembersPerGroup = 500;
constexpr int kFirstUserId = 100000;
constexpr int kFirstGroupId = 5000;

// Turns "/tmp/x" into "\tmp\x", the form in which the access objects get their folder. Account
// keeps the native path beside it, because std::filesystem and the bare connections work on that
// one.
std::string PathText(std::string native) {
  std::replace(native.begin(), native.end(), '/', '\\');
  return native;
}

class BenchUserLinks final : public UserDBLinks {
 public:
  explicit BenchUserLinks(std::string folder) : folder_(std::move(folder)) {}
  std::string GetUserDataDir() override { return folder_; }
  int32_t GetInstallType() override { return 0; }
  std::string GetUserEmotionFolder() override { return folder_; }

 private:
  std::string folder_;
};

class BenchHistoryLinks final : public NullHistoryDBLinks {
 public:
  explicit BenchHistoryLinks(std::string folder) : folder_(std::move(folder)) {}
  std::string GetUserDataDir() override { return folder_; }
  std::string GetTempDir() override { return folder_; }
  int32_t GetServerTime() override { return 0; }
  int32_t GetUserID() override { return 1; }

 private:
  std::string folder_;
};

// The caches' neighbours: the two open access objects; the write queues drop what they get.
class BenchLinks final : public CacheLinks {
 public:
  // Takes plain pointers and owns nothing: the Account holds both access objects in its
  // unique_ptrs and must outlive each BenchLinks. The benchmarks make new links again and again
  // over the same two open objects.
  BenchLinks(CUserDBAccess* userDb, CGroupDBAccess* groupDb) : userDb_(userDb), groupDb_(groupDb) {}
  std::shared_ptr<CUserDBAccess> UserDb() override { return db::Borrow(userDb_); }
  std::shared_ptr<CGroupDBAccess> GroupDb() override { return db::Borrow(groupDb_); }
  void QueueFriendSave(int) override {}
  // With nothing behind this queue, the member items of BM_ServerListsIntoCaches cost only the
  // work in memory up to the call and leave the stored rows as Fill wrote them.
  void QueueGroupMemberSave(int, int) override {}
  uint32_t Language() override { return 2052; }
  int InstallType() override { return 0; }
  int FriendMax() override { return 10000; }
  int BlackMax() override { return 1000; }
  int RecentMax() override { return 50; }
  int UserGroupMax() override { return 100; }
  int TransferMax() override { return 5; }
  std::string PersonInfoUrlTemplate() override { return std::string(); }
  int OwnUserId() override { return 1; }
  int LoginPlatformType() override { return 0; }
  std::map<int, FriendInfo> AssociatedAccounts() override { return {}; }
  std::string HeadImageFolder() override { return std::string(); }
  bool HasChatHistoryWith(int) override { return false; }
  ICacheFriend* Friends() override { return friends; }
  ICacheGroup* ContactGroups() override { return groups; }
  ICacheMyGroup* MyGroups() override { return myGroups; }

  // Null until a benchmark sets them, which only BM_ServerListsIntoCaches does. They can't be
  // constructor arguments, since the caches themselves are constructed from the links. They don't
  // own the caches.
  ICacheFriend* friends = nullptr;
  ICacheGroup* groups = nullptr;
  ICacheMyGroup* myGroups = nullptr;

 private:
  CUserDBAccess* const userDb_;
  CGroupDBAccess* const groupDb_;
};

// The record depends on the index alone, so Fill and the server list in BM_ServerListsIntoCaches
// produce equal contacts. Index 12 gives user 100012, "user12", contact group 2 and last chat time
// 1700000012.
FriendInfo Contact(int index) {
  FriendInfo info;
  info.userId = kFirstUserId + index;
  info.userName = "user" + std::to_string(index);
  info.nickName = "联系人 " + std::to_string(index);
  info.showName = info.nickName;
  info.domain = "zelcn";
  info.groupId = index % 10;
  info.isDeleted = false;
  info.activeFlag = true;
  info.lastChatTime = 1700000000 + index;
  return info;
}

MyGroupInfo Group(int index) {
  MyGroupInfo group;
  group.groupId = kFirstGroupId + index;
  group.groupNum = 800000 + index;
  group.groupName = "贸易群 " + std::to_string(index);
  group.creatorId = kFirstUserId + index;
  group.groupImage = "g.png";
  return group;
}

// `index` is the contact's index, not the position within the group, so a member shares its id and
// user name with that contact. Member(1, 537) is user 100537 in group 5001 with status 537 % 5 = 2
// and header 537 % 90 = 87. The last chat time is text here, unlike the number in Contact.
GroupMemberInfo Member(int group, int index) {
  GroupMemberInfo member;
  member.groupId = kFirstGroupId + group;
  member.userId = kFirstUserId + index;
  member.userName = "user" + std::to_string(index);
  member.nickName = "成员 " + std::to_string(index);
  member.status = index % 5;
  member.lastChatTime = std::to_string(1700000000 + index);
  member.headerId = index % 90;
  return member;
}

// One account in a temporary folder, its files filled once and kept open.
class Account {
 public:
  Account() {
    // A configuration chosen by the caller wins; otherwise the one in the source tree is used.
    // This comes before the access objects are made and before OpenRaw asks for the passphrase, so
    // that one set of settings serves the whole account.
    if (std::getenv("VELOTRIX_CONF") == nullptr) {
      setenv("VELOTRIX_CONF", VELOTRIX_SOURCE_DIR "/velotrix.conf", 1);
      platform::ReloadDeploySettingsForTesting();
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "loginload-XXXXXX").string();
    // mkdtemp replaces the X characters in the buffer it is given, which is why `pattern` is a
    // modifiable string and not a literal.
    native_ = mkdtemp(pattern.data());
    const std::string folder = PathText(native_);
    // The two folders differ in form: the user links get a trailing backslash, the history links
    // don't. The raw opens below expect both files directly in native_, so keep the difference
    // when changing either path.
    userDb_ = std::make_unique<CUserDBAccess>(std::make_shared<BenchUserLinks>(folder + "\\"));
    groupDb_ = std::make_unique<CGroupDBAccess>(std::make_shared<BenchHistoryLinks>(folder));
    if (!userDb_->Open() || !groupDb_->Open()) std::abort();
    userDb_->GetDatabase()->verbose = false;
    groupDb_->GetDatabase()->verbose = false;
    Fill();
    // Opened after Fill has committed: the connections are read-only and so can't create a missing
    // file, and the committed rows are what they are to read.
    rawUser_ = OpenRaw(native_ + "/user.db");
    rawGroup_ = OpenRaw(native_ + "/group.db");
  }
  ~Account() {
    // The database connections are closed before the folder is removed. The error_code overload
    // reports a failed removal in `ignored` instead of throwing a filesystem error out of a
    // destructor.
    sqlite3_close(rawUser_);
    sqlite3_close(rawGroup_);
    groupDb_->Close();
    CUserDBAccess::ReleaseInstance(userDb_.get());
    std::error_code ignored;
    std::filesystem::remove_all(native_, ignored);
  }

  CUserDBAccess* UserDb() { return userDb_.get(); }
  CGroupDBAccess* GroupDb() { return groupDb_.get(); }
  sqlite3* RawUser() { return rawUser_; }
  sqlite3* RawGroup() { return rawGroup_; }

 private:
  void Fill() {
    const UserDatabase::UserDB& users = *userDb_->GetDatabase();
    // One transaction around all contacts, and another below around all groups with their members.
    // Without them SQLite would commit each saved row by itself, more than 100,000 times, and the
    // setup would take far longer.
    users.begin();
    for (int i = 0; i < kContacts; ++i) userDb_->SaveFriendInfo(Contact(i));
    users.commit();
    const GroupDatabase::GroupDB& groups = *groupDb_->GetDatabase();
    groups.begin();
    for (int g = 0; g < kGroups; ++g) {
      GroupDatabase::GroupDetail detail(groups);
      const MyGroupInfo group = Group(g);
      detail.groupID = group.groupId;
      detail.groupNum = group.groupNum;
      detail.groupName = group.groupName;
      detail.creatorID = group.creatorId;
      detail.groupImage = group.groupImage;
      // update() on a newly built litesql object inserts it, so each pass adds one row; the same
      // holds for the member rows below.
      detail.update();
      for (int m = 0; m < kMembersPerGroup; ++m) {
        // Each group is a window of 500 consecutive contacts, shifted by 37 from one group to the
        // next. Group 1 has indexes 37 to 536; group 50 starts at 1850, runs to 1999 and goes on
        // from 0 to 349. As 500 is less than 2000, no user appears twice in a group.
        const GroupMemberInfo member = Member(g, (g * 37 + m) % kContacts);
        GroupDatabase::GroupUserList row(groups);
        row.groupID = member.groupId;
        row.userID = member.userId;
        row.userName = member.userName;
        row.nickName = member.nickName;
        row.status = member.status;
        row.lastChatTime = member.lastChatTime;
        row.headerid = member.headerId;
        row.update();
      }
    }
    groups.commit();
  }

  // A bare connection with the key and cipher settings of the access objects; the first statement
  // derives the key here, outside the timed loops.
  static sqlite3* OpenRaw(const std::string& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      std::abort();
    const std::string passphrase = platform::DeploySetting("db_passphrase", "57204836");
    sqlite3_key(db, passphrase.data(), static_cast<int>(std::min<size_t>(passphrase.size(), 4)));
    for (const char* pragma : litesql::kCipherPragmas)
      sqlite3_exec(db, pragma, nullptr, nullptr, nullptr);
    // sqlite3_key doesn't check the key against the file. A wrong key or cipher setting shows only
    // when the first page is read, so this query is also the test that the connection can decrypt.
    if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
      std::abort();
    }
    return db;
  }

  std::string native_;
  std::unique_ptr<CUserDBAccess> userDb_;
  std::unique_ptr<CGroupDBAccess> groupDb_;
  sqlite3* rawUser_ = nullptr;
  sqlite3* rawGroup_ = nullptr;
};

Account& TheAccount() {
  // Built on the first call, by whichever benchmark runs first. The benchmarks call this before
  // their loops, so the filling never falls into a measured time, even when a filter selects just
  // one of them.
  static Account* account = new Account();  // kept for the whole run
  return *account;
}

// Every column of every row, as the loaders read them: integers as numbers, texts as strings.
int64_t SelectAll(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
  int64_t rows = 0;
  // Declared outside the loops so that its buffer is reused from cell to cell; the bare select
  // then pays for copying the text but seldom for an allocation.
  std::string text;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    const int columns = sqlite3_column_count(statement);
    for (int column = 0; column < columns; ++column) {
      // The type decides the read: whatever isn't text goes through sqlite3_column_int64, which
      // gives 0 for NULL. Text is fetched before its length, the order SQLite advises, since
      // sqlite3_column_text may convert the value and change its byte count.
      if (sqlite3_column_type(statement, column) == SQLITE_TEXT) {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        text.assign(bytes, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
        benchmark::DoNotOptimize(text);
      } else {
        benchmark::DoNotOptimize(sqlite3_column_int64(statement, column));
      }
    }
    ++rows;
  }
  sqlite3_finalize(statement);
  return rows;
}

void BM_CachesLoadFromFiles(benchmark::State& state) {
  Account& account = TheAccount();
  for (auto _ : state) {
    // The three caches do their loading in their constructors, so they are built anew in each
    // iteration. Their destruction at the end of the body is timed too, as nothing pauses the
    // clock.
    auto links = std::make_shared<BenchLinks>(account.UserDb(), account.GroupDb());
    CFriendCache friends(links);
    CGroupCache groups(links);
    CMyGroupCache myGroups(links);
    std::vector<MyGroupInfo> stored;
    myGroups.GetDbGroupsOfCategory2(stored);
    // Stops the run if the load came up short, since a fast time for an empty or partial load
    // would look like a gain. Exactly 200 groups and 2,000 contacts must come back.
    if (stored.size() != kGroups || friends.GetFriendMap().size() != kContacts) std::abort();
    benchmark::DoNotOptimize(stored);
  }
  state.counters["rows"] = kContacts + kGroups + kGroups * kMembersPerGroup;
}
BENCHMARK(BM_CachesLoadFromFiles)->Unit(benchmark::kMillisecond);

void BM_BareSelectsOfTheSameRows(benchmark::State& state) {
  Account& account = TheAccount();
  for (auto _ : state) {
    int64_t rows = SelectAll(account.RawUser(), "SELECT * FROM UserInfo_");
    rows += SelectAll(account.RawGroup(), "SELECT * FROM GroupDetail_");
    rows += SelectAll(account.RawGroup(), "SELECT * FROM GroupUserList_");
    // The same total as in BM_CachesLoadFromFiles, 102,200, which keeps the two times comparable:
    // both stand for the same rows.
    if (rows != kContacts + kGroups + kGroups * kMembersPerGroup) std::abort();
  }
  state.counters["rows"] = kContacts + kGroups + kGroups * kMembersPerGroup;
}
BENCHMARK(BM_BareSelectsOfTheSameRows)->Unit(benchmark::kMillisecond);

// The three parts apart, each beside its bare select.
void BM_ContactsLoad(benchmark::State& state) {
  Account& account = TheAccount();
  for (auto _ : state) {
    CFriendCache friends(std::make_shared<BenchLinks>(account.UserDb(), account.GroupDb()));
    benchmark::DoNotOptimize(&friends);
  }
}
BENCHMARK(BM_ContactsLoad)->Unit(benchmark::kMillisecond);

void BM_BareContactsSelect(benchmark::State& state) {
  Account& account = TheAccount();
  for (auto _ : state)
    benchmark::DoNotOptimize(SelectAll(account.RawUser(), "SELECT * FROM UserInfo_"));
}
BENCHMARK(BM_BareContactsSelect)->Unit(benchmark::kMillisecond);

void BM_GroupsLoad(benchmark::State& state) {
  Account& account = TheAccount();
  auto links = std::make_shared<BenchLinks>(account.UserDb(), account.GroupDb());
  // Built once before the loop, so the member table read by the constructor stays out of this
  // figure; BM_MembersLoad measures that part. Only the reading back of the stored groups is
  // timed, including the growth of a new vector each time.
  CMyGroupCache myGroups(links);
  for (auto _ : state) {
    std::vector<MyGroupInfo> stored;
    myGroups.GetDbGroupsOfCategory2(stored);
    benchmark::DoNotOptimize(stored);
  }
}
BENCHMARK(BM_GroupsLoad)->Unit(benchmark::kMillisecond);

void BM_BareGroupsSelect(benchmark::State& state) {
  Account& account = TheAccount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(SelectAll(account.RawGroup(), "SELECT * FROM GroupDetail_"));
  }
}
BENCHMARK(BM_BareGroupsSelect)->Unit(benchmark::kMillisecond);

void BM_MembersLoad(benchmark::State& state) {
  Account& account = TheAccount();
  for (auto _ : state) {
    // Construction is the measured work here, together with the destruction at the end of each
    // pass. Passing the address to DoNotOptimize keeps the compiler from treating the object as
    // unused.
    CMyGroupCache myGroups(std::make_shared<BenchLinks>(account.UserDb(), account.GroupDb()));
    benchmark::DoNotOptimize(&myGroups);
  }
}
BENCHMARK(BM_MembersLoad)->Unit(benchmark::kMillisecond);

void BM_BareMembersSelect(benchmark::State& state) {
  Account& account = TheAccount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(SelectAll(account.RawGroup(), "SELECT * FROM GroupUserList_"));
  }
}
BENCHMARK(BM_BareMembersSelect)->Unit(benchmark::kMillisecond);

void BM_ServerListsIntoCaches(benchmark::State& state) {
  Account& account = TheAccount();
  for (auto _ : state) {
    // Building the caches reads the files, which other benchmarks measure, so the clock stands
    // still until they are loaded and linked to each other.
    state.PauseTiming();
    auto links = std::make_shared<BenchLinks>(account.UserDb(), account.GroupDb());
    auto friends = std::make_unique<CFriendCache>(links);
    auto groups = std::make_unique<CGroupCache>(links);
    auto myGroups = std::make_unique<CMyGroupCache>(links);
    links->friends = friends.get();
    links->groups = groups.get();
    links->myGroups = myGroups.get();
    state.ResumeTiming();

    for (int i = 0; i < kContacts; ++i) friends->AddOrUpdateFriend(Contact(i), true);
    friends->FinishFriendList();
    friends->SetSaveEnabled(true);
    for (int g = 0; g < kGroups; ++g) {
      myGroups->AddOrUpdateMyGroup(Group(g));
      for (int m = 0; m < kMembersPerGroup; ++m) {
        // Uses the same formula as Fill, so each item meets a member already stored for that
        // group. Change the two together, or this would measure adding new members instead of
        // updating known ones.
        myGroups->AddOrUpdateGroupMember(Member(g, (g * 37 + m) % kContacts));
      }
    }

    state.PauseTiming();
    myGroups.reset();
    groups.reset();
    friends.reset();
    // The clock must run again before the iteration ends, because the next one begins with
    // PauseTiming, which expects a running timer. The caches are destroyed before this, so their
    // teardown isn't counted.
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ServerListsIntoCaches)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velotrix

VELOTRIX_BENCHMARK_MAIN();
