// The chat history of a large account through the MsgDB.db access object, beside today's
// statements written directly against SQLCipher in the same run: storing messages (in one
// transaction, and one by one as the writer thread stores them), the newest page of 20 of one
// partner and a page deep in the history (each with the count the pager needs), the unread
// count, a keyword search over one partner and over all history.
//
// Two copies of the file hold the same 1,000,000 chat messages among 200 partners: "plain" as
// the messages are stored today (only the id indexes), which the direct statements read, and
// "indexed", the same file after the access object opened it once (its history indexes and word
// table added), which the access object reads. They are made once (bench/make_history_db.sh, or
// the first run) in $VELOTRIX_HISTORY_BENCH_DIR, else in the folder "history_bench_data" beside
// this program, and reused; the first run prints what making "indexed" took and both sizes. Run
// without VELOTRIX_DEBUG: with it the access object echoes every statement to stderr.
// The first open of each plain file as a history from before the word table (a scratch copy in
// "fill/" of the data folder) is measured with the fill that follows it, step by step as the
// writer thread runs them, and a search over all history before, during and after the fill.
//
//   history_bench --make-db <folder>   makes the files and exits
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "bus/db_writer_threads.h"
#include "db/group_msg_db_access.h"
#include "db/history_db_links.h"
#include "db/history_index.h"
#include "db/history_query.h"
#include "db/msg_db_access.h"
#include "litesql/sqlite3_backend.h"
#include "platform/deploy_settings.h"
#include "short_run.h"

namespace velotrix {
namespace {

using Clock = std::chrono::steady_clock;

const int kMessages = static_cast<int>(bench::FullOrShort(1000000, 20000));
constexpr int kPartners = 200;
constexpr int32_t kSelf = 1000;
constexpr int32_t kFirstPartner = 10001;
constexpr int32_t kFirstTime = 1672531200;
// groupmsg.db: the same number of messages among 200 groups.
constexpr int kGroups = 200;
constexpr int32_t kFirstGroup = 50001;  // 2023-01-01 UTC; one message every 30 s
constexpr int kStored = 10000;
constexpr int kStoredOneByOne = 100;
constexpr int kPageSize = 20;
// One message in 997 holds it: about 1,000 matches over all history, 5 of one partner.
constexpr const char* kKeyword = "invoice";
// In all messages but one in 997.
constexpr const char* kCommonKeyword = "trade";

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// The caches of an account whose 200 partners fill 10 contact groups of 20.
class BenchLinks final : public NullHistoryDBLinks {
 public:
  explicit BenchLinks(std::string folder) : folder_(std::move(folder)) {
    for (int g = 0; g < 10; ++g)
      groups_[100 + g] = ContactGroupInfo{100 + g, "group " + std::to_string(g)};
  }
  std::string GetUserDataDir() override { return folder_; }
  std::string GetTempDir() override { return {}; }
  int32_t GetServerTime() override { return kFirstTime; }
  int32_t GetUserID() override { return kSelf; }
  FriendInfo GetFriendInfo(int32_t userId) override {
    FriendInfo info;
    info.userId = userId;
    info.groupId = 100 + (userId - kFirstPartner) % 10;
    info.showName = "partner " + std::to_string(userId);
    info.isDeleted = false;
    return info;
  }
  bool IsStranger(int32_t userId) override { return userId < kFirstPartner; }
  void GetContactGroupMembers(int32_t groupId, std::vector<FriendInfo>& members) override {
    for (int32_t id = kFirstPartner; id < kFirstPartner + kPartners; ++id) {
      if (100 + (id - kFirstPartner) % 10 == groupId) members.push_back(GetFriendInfo(id));
    }
  }
  std::map<int32_t, ContactGroupInfo> GetGroupMap() override { return groups_; }
  void GetMyGroupsOfCategory0(std::vector<MyGroupInfo>& groups) override {
    for (int32_t id = kFirstGroup; id < kFirstGroup + kGroups; ++id) {
      MyGroupInfo group;
      group.groupId = id;
      group.groupName = "group " + std::to_string(id);
      groups.push_back(group);
    }
  }

 private:
  std::string folder_;
  std::map<int32_t, ContactGroupInfo> groups_;
};

std::string TextOfNative(std::string native) {
  for (char& c : native) {
    if (c == '/') c = '\\';
  }
  return native;
}

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    fprintf(stderr, "history_bench: %s: %s\n", sql, error != nullptr ? error : "?");
    abort();
  }
}

// A raw connection with the key and cipher settings of the layer.
sqlite3* OpenRaw(const std::string& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) abort();
  const std::string key = litesql::DatabaseKey();
  sqlite3_key(db, key.data(), static_cast<int>(key.size()));
  for (const char* pragma : litesql::kCipherPragmas) Exec(db, pragma);
  sqlite3_busy_timeout(db, 5000);
  return db;
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    fprintf(stderr, "history_bench: %s: %s\n", sql, sqlite3_errmsg(db));
    abort();
  }
  return statement;
}

constexpr const char* kInsertSql =
    "INSERT INTO ChatMsg_ (id_,type_,msgid_,msgType_,handleType_,chattime_,fileid_,filesize_,"
    "filepath_,msgGuid_,touid_,fromuid_,timeclient_,clienttime_,fontface_,fontcolor_,fontflag_,"
    "fontsize_,msg_,piccount_,picpathname_,isExe_,isread_) VALUES "
    "(NULL,'ChatMsg',?,0,9,'0','0','0','',?,?,?,?,?,'Arial','0',0,10,?,0,'',0,?)";

// The values of generated message i: partner i % 200, incoming and outgoing in turn, every 50th
// unread, one in 997 holding the keyword.
struct Generated {
  explicit Generated(int i, const std::string& guidPrefix = "m")
      : guid(guidPrefix + std::to_string(i)), time(kFirstTime + i * 30) {
    const int32_t partner = kFirstPartner + i % kPartners;
    const bool incoming = (i / kPartners) % 2 == 0;
    from = incoming ? partner : kSelf;
    to = incoming ? kSelf : partner;
    text = "message " + std::to_string(i) + (i % 997 == 7 ? " about the invoice" : " about trade");
    read = !(incoming && i % 50 < 2);
  }
  ChatMsgInfo Info() const {
    ChatMsgInfo info;
    info.msgId = 0;
    info.msgGuid = guid;
    info.fromUid = from;
    info.toUid = to;
    info.timeClient = time;
    info.fontFace = "Arial";
    info.fontSize = 10;
    info.msg = text;
    info.isRead = read;
    return info;
  }
  std::string guid;
  int32_t time;
  int32_t from = 0;
  int32_t to = 0;
  std::string text;
  bool read = true;
};

void BindGenerated(sqlite3_stmt* insert, const Generated& m, int i) {
  const std::string msgid = std::to_string(i);
  const std::string to = std::to_string(m.to);
  const std::string from = std::to_string(m.from);
  const std::string clienttime = history::TimeToText(m.time);
  sqlite3_bind_text(insert, 1, msgid.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 2, m.guid.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 3, to.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 4, from.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(insert, 5, m.time);
  sqlite3_bind_text(insert, 6, clienttime.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 7, m.text.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(insert, 8, m.read ? 1 : 0);
}

std::string DataFolder() {
  const std::filesystem::path beside = std::filesystem::canonical("/proc/self/exe").parent_path();
  // The short run's small files have a folder of their own: never the full ones.
  if (bench::IsShortRun()) return (beside / "history_bench_data_short").string();
  if (const char* folder = getenv("VELOTRIX_HISTORY_BENCH_DIR")) return folder;
  return (beside / "history_bench_data").string();
}

constexpr const char* kGroupInsertSql =
    "INSERT INTO GroupMessage_ (id_,type_,groupID_,sendUserID_,msgid_,msgType_,msgGuid_,"
    "timeclient_,clienttime_,fontface_,fontcolor_,fontflag_,fontsize_,msg_,piccount_,"
    "picpathname_,isread_) VALUES (NULL,'GroupMessage',?,?,?,0,?,?,?,'Arial','0',0,'10',?,0,'',1)";

// groupmsg.db of the account, plain and indexed as MsgDB.db: message i in group i % 200 from one
// of 50 members, the texts of the chat messages.
void MakeGroupDatabase(const std::string& folder) {
  const std::string plain = folder + "/plain/groupmsg.db";
  if (!std::filesystem::exists(plain)) {
    fprintf(stderr, "history_bench: making %s (%d messages) ...\n", plain.c_str(), kMessages);
    {
      auto links = std::make_shared<BenchLinks>(TextOfNative(folder + "/plain"));
      CGroupMsgDBAccess access(links);
      if (!access.Open()) abort();
    }
    sqlite3* db = OpenRaw(plain);
    Exec(db,
         "PRAGMA journal_mode=DELETE; DROP INDEX IF EXISTS GroupMessage_group_time_; "
         "DROP INDEX IF EXISTS GroupMessage_read_time_; DROP TABLE IF EXISTS "
         "GroupMessageWords_");
    sqlite3_stmt* insert = Prepare(db, kGroupInsertSql);
    Exec(db, "BEGIN IMMEDIATE");
    for (int i = 0; i < kMessages; ++i) {
      const Generated m(i, "g");
      const std::string group = std::to_string(kFirstGroup + i % kGroups);
      const std::string sender = std::to_string(kFirstPartner + i % 50);
      const std::string msgid = std::to_string(i);
      const std::string clienttime = history::TimeToText(m.time);
      sqlite3_bind_text(insert, 1, group.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, sender.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, msgid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, m.guid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 5, m.time);
      sqlite3_bind_text(insert, 6, clienttime.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 7, m.text.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) abort();
      sqlite3_reset(insert);
    }
    Exec(db, "COMMIT");
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
  const std::string indexed = folder + "/indexed/groupmsg.db";
  if (!std::filesystem::exists(indexed)) {
    std::filesystem::copy_file(plain, indexed);
    const Clock::time_point start = Clock::now();
    {
      auto links = std::make_shared<BenchLinks>(TextOfNative(folder + "/indexed"));
      CGroupMsgDBAccess access(links);
      if (!access.Open()) abort();
      access.GetDatabase()->verbose = false;
      while (access.FillWordsStep()) {
      }
    }
    fprintf(stderr, "history_bench: groupmsg.db indexed (opened and filled) in %.1f s\n",
            Seconds(Clock::now() - start));
  }
  fprintf(stderr, "history_bench: groupmsg.db plain %.1f MB, indexed %.1f MB\n",
          std::filesystem::file_size(plain) / 1e6, std::filesystem::file_size(indexed) / 1e6);
}

std::string PlainFile(const std::string& folder) { return folder + "/plain/MsgDB.db"; }
std::string IndexedFolder(const std::string& folder) { return folder + "/indexed"; }

// Makes the plain MsgDB.db with its 1,000,000 messages, then the indexed copy, unless they are
// there.
void MakeDatabase(const std::string& given) {
  const std::string folder = std::filesystem::absolute(given).lexically_normal().string();
  const std::string plain = PlainFile(folder);
  if (!std::filesystem::exists(plain)) {
    std::filesystem::create_directories(folder + "/plain");
    fprintf(stderr, "history_bench: making %s (%d messages) ...\n", plain.c_str(), kMessages);
    {
      auto links = std::make_shared<BenchLinks>(TextOfNative(folder + "/plain"));
      CMsgDBAccess access("", links);
      if (!access.Open()) {
        fprintf(stderr, "history_bench: cannot create %s\n", plain.c_str());
        exit(1);
      }
    }
    sqlite3* db = OpenRaw(plain);
    // The file as it is stored today: what the access object adds at open goes.
    Exec(db,
         "PRAGMA journal_mode=DELETE; DROP INDEX IF EXISTS ChatMsg_from_time_; DROP INDEX IF "
         "EXISTS ChatMsg_to_time_; "
         "DROP INDEX IF EXISTS ChatMsg_unread_; DROP TABLE IF EXISTS ChatMsgWords_");
    sqlite3_stmt* insert = Prepare(db, kInsertSql);
    Exec(db, "BEGIN IMMEDIATE");
    for (int i = 0; i < kMessages; ++i) {
      BindGenerated(insert, Generated(i), i);
      if (sqlite3_step(insert) != SQLITE_DONE) abort();
      sqlite3_reset(insert);
    }
    Exec(db, "COMMIT");
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
  const std::string indexed = IndexedFolder(folder);
  if (!std::filesystem::exists(indexed + "/MsgDB.db")) {
    std::filesystem::create_directories(indexed);
    std::filesystem::copy_file(plain, indexed + "/MsgDB.db");
    const Clock::time_point start = Clock::now();
    {
      auto links = std::make_shared<BenchLinks>(TextOfNative(indexed));
      CMsgDBAccess access("", links);
      if (!access.Open()) abort();
      // Without the compaction of Close: the first open of a user's file does not compact.
      access.GetDatabase()->verbose = false;
      while (access.FillWordsStep()) {
      }
    }
    fprintf(stderr,
            "history_bench: the plain file got its indexes and filled word table in %.1f s\n",
            Seconds(Clock::now() - start));
  }
  MakeGroupDatabase(folder);
  fprintf(stderr, "history_bench: plain %.1f MB, indexed %.1f MB\n",
          std::filesystem::file_size(plain) / 1e6,
          std::filesystem::file_size(indexed + "/MsgDB.db") / 1e6);
}

// The two files, the access object on the indexed one and a raw connection on the plain one, for
// the whole run.
class Account {
 public:
  static Account& Get() {
    static Account account;
    return account;
  }
  CMsgDBAccess& Access() { return *access_; }
  sqlite3* Raw() { return raw_; }
  CGroupMsgDBAccess& GroupAccess() { return *groupAccess_; }
  sqlite3* GroupRaw() { return groupRaw_; }
  // Removes the rows a store benchmark added.
  void DropAdded() {
    const std::string sql = "DELETE FROM ChatMsg_ WHERE id_ > " + std::to_string(kMessages);
    Exec(raw_, sql.c_str());
    access_->GetDatabase()->execute(sql);
  }

 private:
  Account() {
    const std::string folder = std::filesystem::absolute(DataFolder()).lexically_normal().string();
    MakeDatabase(folder);
    links_ = std::make_shared<BenchLinks>(TextOfNative(IndexedFolder(folder)));
    access_ = std::make_unique<CMsgDBAccess>("", links_);
    if (!access_->Open()) abort();
    raw_ = OpenRaw(PlainFile(folder));
    DropAdded();
    groupAccess_ = std::make_unique<CGroupMsgDBAccess>(links_);
    if (!groupAccess_->Open()) abort();
    groupRaw_ = OpenRaw(folder + "/plain/groupmsg.db");
  }

  std::shared_ptr<BenchLinks> links_;
  std::unique_ptr<CMsgDBAccess> access_;
  sqlite3* raw_ = nullptr;
  std::unique_ptr<CGroupMsgDBAccess> groupAccess_;
  sqlite3* groupRaw_ = nullptr;
};

// What a hand-written reader keeps of a row: every column the history row needs, texts copied.
struct RawRow {
  int32_t id = 0;
  int32_t msgType = 0;
  int32_t handleType = 0;
  std::string msgGuid, touid, fromuid, clienttime, filepath, fontface, msg, picpathname;
  int32_t fontsize = 0;
};

std::string Text(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text != nullptr ? std::string(text, sqlite3_column_bytes(statement, column)) : "";
}

void ReadRows(sqlite3_stmt* statement, std::vector<RawRow>& rows) {
  while (sqlite3_step(statement) == SQLITE_ROW) {
    RawRow row;
    row.id = sqlite3_column_int(statement, 0);
    row.msgType = sqlite3_column_int(statement, 1);
    row.handleType = sqlite3_column_int(statement, 2);
    row.msgGuid = Text(statement, 3);
    row.touid = Text(statement, 4);
    row.fromuid = Text(statement, 5);
    row.clienttime = Text(statement, 6);
    row.filepath = Text(statement, 7);
    row.fontface = Text(statement, 8);
    row.msg = Text(statement, 9);
    row.picpathname = Text(statement, 10);
    row.fontsize = sqlite3_column_int(statement, 11);
    rows.push_back(std::move(row));
  }
  sqlite3_reset(statement);
}

constexpr const char* kRawColumns =
    "SELECT id_,msgType_,handleType_,msgGuid_,touid_,fromuid_,clienttime_,filepath_,fontface_,"
    "msg_,picpathname_,fontsize_ FROM ChatMsg_ ";

// The CPU time of the calling thread, which runs both sides' statements.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs `layer` and `raw` once per iteration, in alternating order so that a busy machine slows
// both alike, and reports the median wall and CPU milliseconds of each and the ratio of the wall
// medians.
template <class Layer, class Raw>
void SideBySide(benchmark::State& state, Layer&& layer, Raw&& raw) {
  std::vector<double> layerWall, layerCpu, rawWall, rawCpu;
  int round = 0;
  const auto timed = [](auto& body, std::vector<double>& wall, std::vector<double>& cpu) {
    const double cpuStart = ThreadCpuSeconds();
    const Clock::time_point start = Clock::now();
    body();
    wall.push_back(Seconds(Clock::now() - start));
    cpu.push_back(ThreadCpuSeconds() - cpuStart);
    return wall.back();
  };
  for (auto _ : state) {
    const bool rawFirst = round++ % 2 == 0;
    if (rawFirst) timed(raw, rawWall, rawCpu);
    state.SetIterationTime(timed(layer, layerWall, layerCpu));
    if (!rawFirst) timed(raw, rawWall, rawCpu);
  }
  const auto medianMs = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return 1000 * values[values.size() / 2];
  };
  state.counters["layer_ms"] = medianMs(layerWall);
  state.counters["layer_cpu_ms"] = medianMs(layerCpu);
  state.counters["raw_ms"] = medianMs(rawWall);
  state.counters["raw_cpu_ms"] = medianMs(rawCpu);
  state.counters["layer_to_raw"] = medianMs(layerWall) / medianMs(rawWall);
}

// The rows of the layer must be those of the direct statements, in the same order.
void ExpectSameIds(const std::vector<int32_t>& layer, const std::vector<int32_t>& raw,
                   const char* what) {
  if (layer != raw || layer.empty()) {
    fprintf(stderr, "history_bench: %s: the layer gave %zu rows, the direct statement %zu%s\n",
            what, layer.size(), raw.size(), layer.size() == raw.size() ? ", in another order" : "");
    abort();
  }
}

std::vector<int32_t> IdsOf(const std::vector<HistoryRecord>& records) {
  std::vector<int32_t> ids;
  for (const HistoryRecord& record : records) ids.push_back(record.msgId);
  return ids;
}
std::vector<int32_t> IdsOf(const CMsgDBAccess::DayMap& days) {
  std::vector<int32_t> ids;
  for (const auto& [day, records] : days) {
    for (const HistoryRecord& record : records) ids.push_back(record.msgId);
  }
  return ids;
}
std::vector<int32_t> IdsOf(const std::vector<RawRow>& rows) {
  std::vector<int32_t> ids;
  for (const RawRow& row : rows) ids.push_back(row.id);
  return ids;
}

void BM_Store10000InOneTransaction(benchmark::State& state) {
  Account& account = Account::Get();
  int iteration = 0;
  SideBySide(
      state,
      [&] {
        const std::string prefix = "layer" + std::to_string(iteration) + "-";
        db::Transaction batch(*account.Access().GetDatabase());
        for (int i = 0; i < kStored; ++i) {
          if (!account.Access().InsertChatMsg(Generated(i, prefix).Info())) abort();
        }
        batch.Commit();
      },
      [&] {
        const std::string prefix = "raw" + std::to_string(iteration++) + "-";
        sqlite3_stmt* insert = Prepare(account.Raw(), kInsertSql);
        Exec(account.Raw(), "BEGIN IMMEDIATE");
        for (int i = 0; i < kStored; ++i) {
          BindGenerated(insert, Generated(i, prefix), i);
          if (sqlite3_step(insert) != SQLITE_DONE) abort();
          sqlite3_reset(insert);
        }
        Exec(account.Raw(), "COMMIT");
        sqlite3_finalize(insert);
      });
  account.DropAdded();
}
BENCHMARK(BM_Store10000InOneTransaction)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(4);

// As the writer thread stores them: each message its own transaction (the disk's sync dominates).
void BM_Store100OneByOne(benchmark::State& state) {
  Account& account = Account::Get();
  int iteration = 0;
  SideBySide(
      state,
      [&] {
        const std::string prefix = "single-layer" + std::to_string(iteration) + "-";
        for (int i = 0; i < kStoredOneByOne; ++i) {
          if (!account.Access().InsertChatMsg(Generated(i, prefix).Info())) abort();
        }
      },
      [&] {
        const std::string prefix = "single-raw" + std::to_string(iteration++) + "-";
        sqlite3_stmt* insert = Prepare(account.Raw(), kInsertSql);
        for (int i = 0; i < kStoredOneByOne; ++i) {
          BindGenerated(insert, Generated(i, prefix), i);
          if (sqlite3_step(insert) != SQLITE_DONE) abort();
          sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
      });
  account.DropAdded();
}
BENCHMARK(BM_Store100OneByOne)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

// A page of 20 of one partner's 5,000 messages with the count the pager needs first: the newest
// (the paged by-day view at its last page), and one in the middle of the history.
void PageOf20(benchmark::State& state, bool newest) {
  Account& account = Account::Get();
  const int32_t partner = kFirstPartner + 17;
  const std::string id = std::to_string(partner);
  sqlite3_stmt* count =
      Prepare(account.Raw(),
              "SELECT count(*) FROM ChatMsg_ WHERE (fromuid_=?1 OR touid_=?1) AND "
              "DateTime(clienttime_)>DateTime('1997-01-01 00:00:00')");
  sqlite3_stmt* page =
      Prepare(account.Raw(),
              (std::string(kRawColumns) +
               "WHERE (fromuid_=?1 OR touid_=?1) AND DateTime(clienttime_)>DateTime('1997-01-01 "
               "00:00:00') ORDER BY clienttime_,id_ LIMIT ?2 OFFSET ?3")
                  .c_str());
  const auto offsetOf = [&](int32_t total) { return newest ? total - kPageSize : total / 2; };
  int32_t layerTotal = 0;
  int32_t rawTotal = 0;
  std::vector<int32_t> layerIds;
  std::vector<int32_t> rawIds;
  SideBySide(
      state,
      [&] {
        if (!account.Access().CountContactHistory(partner, layerTotal)) abort();
        CMsgDBAccess::DayMap days;
        if (!account.Access().GetContactHistoryPageByDay(partner, kPageSize, offsetOf(layerTotal),
                                                         days)) {
          abort();
        }
        layerIds = IdsOf(days);
      },
      [&] {
        sqlite3_bind_text(count, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(count) != SQLITE_ROW) abort();
        rawTotal = sqlite3_column_int(count, 0);
        sqlite3_reset(count);
        sqlite3_bind_text(page, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(page, 2, kPageSize);
        sqlite3_bind_int(page, 3, offsetOf(rawTotal));
        std::vector<RawRow> rows;
        ReadRows(page, rows);
        rawIds = IdsOf(rows);
      });
  sqlite3_finalize(count);
  sqlite3_finalize(page);
  if (layerTotal != rawTotal || layerIds.size() != kPageSize) abort();
  ExpectSameIds(layerIds, rawIds, "page of 20");
}
void BM_NewestPageOf20(benchmark::State& state) { PageOf20(state, true); }
void BM_MiddlePageOf20(benchmark::State& state) { PageOf20(state, false); }
BENCHMARK(BM_NewestPageOf20)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_MiddlePageOf20)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// A keyword over one partner's history, the search the history window runs. `common`: a keyword
// in nearly every message.
void KeywordSearchOnePartner(benchmark::State& state, const char* keyword) {
  Account& account = Account::Get();
  const int32_t partner = kFirstPartner + 7;
  const std::string start =
      history::TimeToText(static_cast<int32_t>(history::SearchPeriodStart(history::kPeriodAll)));
  sqlite3_stmt* search = Prepare(
      account.Raw(),
      (std::string(kRawColumns) +
       "WHERE (fromuid_=?1 OR touid_=?1) AND DateTime(clienttime_)>=DateTime(?2) AND msg_ LIKE "
       "?3 ESCAPE '/' ORDER BY id_")
          .c_str());
  std::vector<int32_t> layerIds;
  std::vector<int32_t> rawIds;
  SideBySide(
      state,
      [&] {
        std::vector<HistoryRecord> found;
        if (!account.Access().SearchContactMsgs(partner, history::kPeriodAll, keyword, found)) {
          abort();
        }
        layerIds = IdsOf(found);
      },
      [&] {
        const std::string id = std::to_string(partner);
        const std::string pattern = "%" + history::EscapeKeyword(keyword) + "%";
        sqlite3_bind_text(search, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(search, 2, start.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(search, 3, pattern.c_str(), -1, SQLITE_TRANSIENT);
        std::vector<RawRow> rows;
        ReadRows(search, rows);
        rawIds = IdsOf(rows);
      });
  sqlite3_finalize(search);
  state.counters["rows"] = static_cast<double>(layerIds.size());
  ExpectSameIds(layerIds, rawIds, "search of one partner");
}
void BM_KeywordSearchOnePartner(benchmark::State& state) {
  KeywordSearchOnePartner(state, kKeyword);
}
void BM_CommonKeywordSearchOnePartner(benchmark::State& state) {
  KeywordSearchOnePartner(state, kCommonKeyword);
}
BENCHMARK(BM_KeywordSearchOnePartner)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK(BM_CommonKeywordSearchOnePartner)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// A keyword over all history. The access object makes one selection narrowed by its word table;
// the direct statement is today's least work, one scan of the table (today's access object runs
// one selection per partner, 200 scans), whose rows are put in the layer's order afterwards:
// contact group by contact group, each member's rows by client time then row id. `common`: a
// keyword in nearly every message, whose cost is its result.
void KeywordSearchAllHistory(benchmark::State& state, const char* keyword) {
  Account& account = Account::Get();
  const std::string start =
      history::TimeToText(static_cast<int32_t>(history::SearchPeriodStart(history::kPeriodAll)));
  sqlite3_stmt* search =
      Prepare(account.Raw(), (std::string(kRawColumns) +
                              "WHERE DateTime(clienttime_)>=DateTime(?1) AND msg_ LIKE ?2 "
                              "ESCAPE '/' ORDER BY clienttime_,id_")
                                 .c_str());
  std::vector<int32_t> layerIds;
  std::vector<RawRow> rawRows;
  SideBySide(
      state,
      [&] {
        std::vector<HistoryRecord> found;
        if (!account.Access().SearchEveryContactHistory(history::kPeriodAll, keyword, found)) {
          abort();
        }
        layerIds = IdsOf(found);
      },
      [&] {
        const std::string pattern = "%" + history::EscapeKeyword(keyword) + "%";
        sqlite3_bind_text(search, 1, start.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(search, 2, pattern.c_str(), -1, SQLITE_TRANSIENT);
        rawRows.clear();
        ReadRows(search, rawRows);
      });
  sqlite3_finalize(search);
  // The direct rows in the layer's order.
  std::vector<int32_t> rawIds;
  BenchLinks links("");
  for (const auto& [group, info] : links.GetGroupMap()) {
    std::vector<FriendInfo> members;
    links.GetContactGroupMembers(group, members);
    for (const FriendInfo& member : members) {
      const std::string id = std::to_string(member.userId);
      for (const RawRow& row : rawRows) {
        if (row.fromuid == id || row.touid == id) rawIds.push_back(row.id);
      }
    }
  }
  state.counters["rows"] = static_cast<double>(layerIds.size());
  ExpectSameIds(layerIds, rawIds, "search over all history");
}
void BM_KeywordSearchAllHistory(benchmark::State& state) {
  KeywordSearchAllHistory(state, kKeyword);
}
void BM_CommonKeywordSearchAllHistory(benchmark::State& state) {
  KeywordSearchAllHistory(state, kCommonKeyword);
}
BENCHMARK(BM_KeywordSearchAllHistory)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK(BM_CommonKeywordSearchAllHistory)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

void BM_CountUnread(benchmark::State& state) {
  Account& account = Account::Get();
  sqlite3_stmt* count =
      Prepare(account.Raw(),
              "SELECT fromuid_, count(*) FROM ChatMsg_ WHERE isread_=0 AND "
              "DateTime(clienttime_)>DateTime('1997-01-01 00:00:00') GROUP BY fromuid_");
  std::map<int32_t, int32_t> layerCounts;
  std::map<int32_t, int32_t> rawCounts;
  SideBySide(
      state,
      [&] {
        layerCounts.clear();
        if (!account.Access().CountUnreadChatMsgs(layerCounts)) abort();
      },
      [&] {
        rawCounts.clear();
        while (sqlite3_step(count) == SQLITE_ROW) {
          rawCounts[atoi(Text(count, 0).c_str())] += sqlite3_column_int(count, 1);
        }
        sqlite3_reset(count);
      });
  sqlite3_finalize(count);
  // Every sender with unread messages is a partner, none a hidden stranger.
  if (layerCounts != rawCounts || layerCounts.empty()) abort();
}
BENCHMARK(BM_CountUnread)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The newest page of 20 of one group's 5,000 messages, with the count first.
void BM_GroupNewestPageOf20(benchmark::State& state) {
  Account& account = Account::Get();
  const int32_t group = kFirstGroup + 17;
  const std::string id = std::to_string(group);
  sqlite3_stmt* count = Prepare(account.GroupRaw(),
                                "SELECT count(*) FROM GroupMessage_ WHERE groupID_=?1 AND "
                                "DateTime(clienttime_)>DateTime('1997-01-01 00:00:00')");
  sqlite3_stmt* page = Prepare(account.GroupRaw(),
                               "SELECT * FROM GroupMessage_ WHERE groupID_=?1 AND "
                               "DateTime(clienttime_)>DateTime('1997-01-01 00:00:00') ORDER BY "
                               "clienttime_,id_ LIMIT ?2 OFFSET ?3");
  size_t layerRows = 0;
  size_t rawRows = 0;
  SideBySide(
      state,
      [&] {
        int32_t total = 0;
        if (!account.GroupAccess().CountGroupHistory(group, total)) abort();
        CGroupMsgDBAccess::DayMap days;
        if (!account.GroupAccess().GetGroupHistoryPageByDay(group, kPageSize, total - kPageSize,
                                                            days)) {
          abort();
        }
        layerRows = 0;
        for (const auto& [day, rows] : days) layerRows += rows.size();
      },
      [&] {
        sqlite3_bind_text(count, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(count) != SQLITE_ROW) abort();
        const int32_t total = sqlite3_column_int(count, 0);
        sqlite3_reset(count);
        sqlite3_bind_text(page, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(page, 2, kPageSize);
        sqlite3_bind_int(page, 3, total - kPageSize);
        rawRows = 0;
        while (sqlite3_step(page) == SQLITE_ROW) ++rawRows;
        sqlite3_reset(page);
      });
  sqlite3_finalize(count);
  sqlite3_finalize(page);
  if (layerRows != kPageSize || rawRows != kPageSize) abort();
}
BENCHMARK(BM_GroupNewestPageOf20)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// A pattern over every group of the list; the direct statement is one scan of the table (today's
// access object runs one selection per group).
void BM_GroupSearchAllGroups(benchmark::State& state) {
  Account& account = Account::Get();
  const std::string pattern = std::string("%") + kKeyword + "%";
  const std::string start =
      history::TimeToText(static_cast<int32_t>(history::SearchPeriodStart(history::kPeriodAll)));
  sqlite3_stmt* search = Prepare(account.GroupRaw(),
                                 "SELECT * FROM GroupMessage_ WHERE DateTime(clienttime_)>="
                                 "DateTime(?1) AND msg_ LIKE ?2 ORDER BY id_");
  size_t layerRows = 0;
  size_t rawRows = 0;
  SideBySide(
      state,
      [&] {
        std::vector<HistoryRecord> found;
        if (!account.GroupAccess().SearchCategoryGroupHistory(found, history::kPeriodAll, pattern,
                                                              0)) {
          abort();
        }
        layerRows = found.size();
      },
      [&] {
        sqlite3_bind_text(search, 1, start.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(search, 2, pattern.c_str(), -1, SQLITE_TRANSIENT);
        rawRows = 0;
        while (sqlite3_step(search) == SQLITE_ROW) ++rawRows;
        sqlite3_reset(search);
      });
  sqlite3_finalize(search);
  state.counters["rows"] = static_cast<double>(layerRows);
  if (layerRows != rawRows || layerRows == 0) abort();
}
BENCHMARK(BM_GroupSearchAllGroups)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The first open of an old file (no word table), then its fill step by step as the writer thread
// runs it: `open` opens a fresh copy of the plain file in `scratch` and returns its access object,
// `search` runs the keyword over all history and returns the rows found. Counters: the open (and
// later ones: of the file with everything, and with its indexes but no word table), the steps
// (median, 99th percentile, longest), the whole fill (the steps' time; the writer thread's pauses
// come on top), a page read by another thread meanwhile (how long it waited), and the search before
// the fill, halfway and after. $VELOTRIX_FILL_STEP_ROWS and $VELOTRIX_FILL_PAUSE_MS try other steps
// and pauses.
template <class Open, class Search, class Read>
void FirstOpenAndFill(benchmark::State& state, const std::string& plain, const char* fileName,
                      const std::string& wordsTable, Open&& open, Search&& search, Read&& read) {
  const std::string folder = std::filesystem::absolute(DataFolder()).lexically_normal().string();
  MakeDatabase(folder);
  const std::string scratch = folder + "/fill";
  const auto timed = [](auto&& body) {
    const Clock::time_point start = Clock::now();
    body();
    return Seconds(Clock::now() - start);
  };
  // The rows of a step: the system's, or $VELOTRIX_FILL_STEP_ROWS to compare others.
  const char* rowsSetting = getenv("VELOTRIX_FILL_STEP_ROWS");
  const int stepRows = rowsSetting != nullptr ? atoi(rowsSetting) : history::kWordsFillStepRows;
  if (stepRows <= 0) abort();
  const char* pauseSetting = getenv("VELOTRIX_FILL_PAUSE_MS");
  const int pauseMs =
      pauseSetting != nullptr ? atoi(pauseSetting) : DBWriterThread::kIdleStepPauseMs;
  state.counters["pause_ms"] = pauseMs;
  state.counters["step_rows"] = stepRows;
  for (auto _ : state) {
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    std::filesystem::copy_file(folder + "/plain/" + plain, scratch + "/" + fileName);
    decltype(open(scratch)) access;
    const double openSeconds = timed([&] { access = open(scratch); });
    access->GetDatabase()->verbose = false;
    size_t before = 0, midway = 0, after = 0;
    const double searchBefore = timed([&] { before = search(*access); });
    int steps = 0;
    double stepsSeconds = 0;
    std::vector<double> stepTimes;
    double searchMidway = 0;
    // Another thread reads a page every 5 ms meanwhile, as the user interface would: how long
    // it waits for the steps.
    std::atomic<bool> filling{true};
    std::vector<double> readTimes;
    std::thread reader([&] {
      while (filling) {
        readTimes.push_back(timed([&] { read(*access); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    bool more = true;
    while (more) {
      const double seconds = timed([&] { more = access->FillWordsStep(stepRows); });
      stepsSeconds += seconds;
      stepTimes.push_back(seconds);
      // The writer thread's pause between two steps, which lets the waiting reads in.
      if (more) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      if (++steps == kMessages / stepRows / 2) {
        searchMidway = timed([&] { midway = search(*access); });
      }
    }
    filling = false;
    reader.join();
    const double searchAfter = timed([&] { after = search(*access); });
    if (before == 0 || before != midway || before != after) abort();
    // An open of the same file now that it has everything: the open's own cost.
    access.reset();
    const double reopenSeconds = timed([&] { access = open(scratch); });
    // And of a file that has the indexes but no word table: the share of the word table in the
    // first open.
    access->GetDatabase()->verbose = false;
    access->GetDatabase()->execute("DROP TABLE " + wordsTable);
    access->GetDatabase()->execute("DROP TABLE WordsFill_");
    access.reset();
    const double indexedOpenSeconds = timed([&] { access = open(scratch); });
    access.reset();
    state.SetIterationTime(openSeconds);
    state.counters["open_ms"] = 1000 * openSeconds;
    state.counters["reopen_ms"] = 1000 * reopenSeconds;
    state.counters["open_indexed_ms"] = 1000 * indexedOpenSeconds;
    state.counters["steps"] = steps;
    state.counters["step_ms_mean"] = 1000 * stepsSeconds / steps;
    std::sort(stepTimes.begin(), stepTimes.end());
    std::sort(readTimes.begin(), readTimes.end());
    state.counters["reads"] = static_cast<double>(readTimes.size());
    state.counters["read_ms_median"] = 1000 * readTimes[readTimes.size() / 2];
    state.counters["read_ms_p99"] = 1000 * readTimes[readTimes.size() * 99 / 100];
    state.counters["read_ms_max"] = 1000 * readTimes.back();
    state.counters["step_ms_median"] = 1000 * stepTimes[stepTimes.size() / 2];
    state.counters["step_ms_p99"] = 1000 * stepTimes[stepTimes.size() * 99 / 100];
    state.counters["step_ms_max"] = 1000 * stepTimes.back();
    state.counters["steps_over_100ms"] = static_cast<double>(
        stepTimes.end() - std::upper_bound(stepTimes.begin(), stepTimes.end(), 0.1));
    state.counters["fill_s"] = stepsSeconds;
    state.counters["search_before_ms"] = 1000 * searchBefore;
    state.counters["search_midway_ms"] = 1000 * searchMidway;
    state.counters["search_after_ms"] = 1000 * searchAfter;
    state.counters["rows"] = static_cast<double>(after);
  }
  std::filesystem::remove_all(scratch);
}

void BM_ChatFirstOpenAndFill(benchmark::State& state) {
  FirstOpenAndFill(
      state, "MsgDB.db", "MsgDB.db", history::kChatMsgWordsTable,
      [](const std::string& scratch) {
        auto access =
            std::make_unique<CMsgDBAccess>("", std::make_shared<BenchLinks>(TextOfNative(scratch)));
        if (!access->Open()) abort();
        return access;
      },
      [](CMsgDBAccess& access) {
        std::vector<HistoryRecord> found;
        if (!access.SearchEveryContactHistory(history::kPeriodAll, kKeyword, found)) abort();
        return found.size();
      },
      [](CMsgDBAccess& access) {
        CMsgDBAccess::DayMap days;
        if (!access.GetContactHistoryPageByDay(kFirstPartner + 17, kPageSize, 0, days)) abort();
      });
}
BENCHMARK(BM_ChatFirstOpenAndFill)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_GroupFirstOpenAndFill(benchmark::State& state) {
  FirstOpenAndFill(
      state, "groupmsg.db", "groupmsg.db", history::kGroupMessageWordsTable,
      [](const std::string& scratch) {
        auto access = std::make_unique<CGroupMsgDBAccess>(
            std::make_shared<BenchLinks>(TextOfNative(scratch)));
        if (!access->Open()) abort();
        return access;
      },
      [](CGroupMsgDBAccess& access) {
        std::vector<HistoryRecord> found;
        if (!access.SearchCategoryGroupHistory(found, history::kPeriodAll,
                                               std::string("%") + kKeyword + "%", 0)) {
          abort();
        }
        return found.size();
      },
      [](CGroupMsgDBAccess& access) {
        CGroupMsgDBAccess::DayMap days;
        if (!access.GetGroupHistoryPageByDay(kFirstGroup + 17, kPageSize, 0, days)) abort();
      });
}
BENCHMARK(BM_GroupFirstOpenAndFill)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
}  // namespace velotrix

int main(int argc, char** argv) {
  // The pass phrase is a deployment setting: the repository's development file serves when none
  // is named.
  if (getenv("VELOTRIX_CONF") == nullptr) {
    setenv("VELOTRIX_CONF", VELOTRIX_SOURCE_DIR "/velotrix.conf", 1);
    velotrix::platform::ReloadDeploySettingsForTesting();
  }
  if (argc == 3 && std::strcmp(argv[1], "--make-db") == 0) {
    velotrix::MakeDatabase(argv[2]);
    return 0;
  }
  velotrix::bench::InitializeOrExit(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
