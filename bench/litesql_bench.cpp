// The ORM layer beside raw prepared statements of the SQLCipher C API, on the same encrypted file
// settings: inserting chat-message-like rows in one transaction, and selecting rows by a condition.
// The layer should reach at least 0.7 of the raw rate in both. Also the cost of opening an existing
// file, by how its connection is keyed.

#include <benchmark/benchmark.h>
#include <stdlib.h>

// Measures the layer and hand-written C API code doing the same work on files of one schema, which
// the layer creates. Each insert run gets a temporary folder of its own, while the selections
// share one filled file that is read through two connections. Each helper times itself and returns
// rows per second; the benchmark functions alternate the two sides, add up the rates and report
// their ratio, with the layer's time as the iteration time. A wrong row count or a failed raw
// statement aborts the program, so no rate comes from incomplete work. The macro below has to
// precede the SQLCipher header, which declares the key functions only when it is defined.
#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_main.h"
#include "litesql/datasource.h"
#include "litesql/sqlite3_backend.h"
#include "litesql/testing/derived_keys.h"
#include "platform/deploy_settings.h"
#include "short_run.h"

// Each X gives the member, the name of its field for conditions, the type, the default and the
// column options. The raw statements name the same columns with a trailing underscore (msgid is
// msgid_), plus id_ and type_, which are not listed here. A column added here also belongs in the
// INSERT, the SELECT and RawRow, or the two sides no longer do equal work.
#define BENCH_CHATMSG_COLUMNS(X)                                                       \
  X(msgid, Msgid, string, 0, litesql::ColumnOptions())                                 \
  X(msgType, MsgType, integer, 0, litesql::ColumnOptions())                            \
  X(handleType, HandleType, integer, 0, litesql::ColumnOptions())                      \
  X(chattime, Chattime, string, 0, litesql::ColumnOptions())                           \
  X(fileid, Fileid, string, 0, litesql::ColumnOptions())                               \
  X(filesize, Filesize, string, 0, litesql::ColumnOptions())                           \
  X(filepath, Filepath, string, 0, litesql::ColumnOptions())                           \
  X(msgGuid, MsgGuid, string, 0, litesql::ColumnOptions(" UNIQUE ON CONFLICT IGNORE")) \
  X(touid, Touid, string, 0, litesql::ColumnOptions())                                 \
  X(fromuid, Fromuid, string, 0, litesql::ColumnOptions())                             \
  X(timeclient, Timeclient, integer, 0, litesql::ColumnOptions())                      \
  X(clienttime, Clienttime, string, 0, litesql::ColumnOptions())                       \
  X(fontface, Fontface, string, 0, litesql::ColumnOptions())                           \
  X(fontcolor, Fontcolor, string, 0, litesql::ColumnOptions())                         \
  X(fontflag, Fontflag, integer, 0, litesql::ColumnOptions())                          \
  X(fontsize, Fontsize, integer, 0, litesql::ColumnOptions())                          \
  X(msg, Msg, string, 0, litesql::ColumnOptions())                                     \
  X(piccount, Piccount, integer, 0, litesql::ColumnOptions())                          \
  X(picpathname, Picpathname, string, 0, litesql::ColumnOptions())                     \
  X(isExe, IsExe, boolean, false, litesql::ColumnOptions())                            \
  X(isread, Isread, boolean, false, litesql::ColumnOptions())

namespace BenchDatabase {
// The row type of the layer's side; its members and its condition fields, such as Fromuid and
// Isread, come from the column list above.
class ChatMsg : public litesql::Persistent {
  LITESQL_ROW_CLASS(ChatMsg, BENCH_CHATMSG_COLUMNS)
};
// A database with ChatMsg as its one row class. The raw side works on files created through this
// class too, so both sides meet the same table, including the unique msgGuid.
class BenchDB : public litesql::Database {
 public:
  BenchDB(std::string backendType, std::string connInfo)
      : litesql::Database(std::move(backendType), std::move(connInfo)) {}
  std::vector<SchemaItem> getSchema() const override {
    return litesql::ComposeSchemaOf<ChatMsg>(backend());
  }
};
}  // namespace BenchDatabase

namespace {

using BenchDatabase::BenchDB;
using BenchDatabase::ChatMsg;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// Chosen at run time by the full or short setting; the selection sizes below stay the same in
// both.
const int kInsertRows = static_cast<int>(velotrix::bench::FullOrShort(100000, 10000));
constexpr int kTableRows = 20000;  // half of them match the selection
// Must equal the number of rows that match, since both selections abort on any other count: of
// messages 0 to 19999, the 10000 with an odd number have sender "10001".
constexpr int kSelectedRows = 10000;

// The values of message i, the same for both sides.
struct Message {
  // Message 7 gets a guid ending in "100000000007}" and the sender "10001"; an even number gets
  // "10000". The guids must differ, because the msgGuid column ignores a row whose guid is already
  // there, and rows would silently go missing.
  explicit Message(int i)
      : guid("{6F9619FF-8B86-D011-B42D-" + std::to_string(100000000000 + i) + "}"),
        from(std::to_string(10000 + i % 2)),
        text("a chat message of ordinary length, number " + std::to_string(i)) {}
  std::string guid;
  std::string from;
  std::string text;
};

// A temporary folder that is deleted with everything in it when the object goes. Declare it before
// any database opened inside it, so that the database is closed first.
class Folder {
 public:
  Folder() {
    // mkdtemp writes the generated name over the X characters, so it needs a buffer it may change,
    // not a literal.
    std::string pattern = "/tmp/litesql-bench-XXXXXX";
    path_ = mkdtemp(pattern.data());
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  std::string File(const char* name) const { return path_ + "/" + name; }
  // The connection text for the layer, with the path's slashes turned into backslashes:
  // /tmp/a/raw.db becomes "database=\tmp\a\raw.db;transaction=immediate". File gives the native
  // path of the same file for the C API. The immediate transaction has its counterpart in the
  // BEGIN IMMEDIATE of InsertRaw.
  std::string Conn(const char* name) const {
    std::string text = File(name);
    for (char& c : text) c = c == '/' ? '\\' : c;
    return "database=" + text + ";transaction=immediate";
  }

 private:
  std::string path_;
};

// Ends the process on any error: a rate measured after a failed statement would mean nothing.
void Exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) abort();
}

// A raw connection with the key and cipher settings of the layer.
sqlite3* OpenRaw(const std::string& file) {
  // The caller closes the connection, and must do so before the folder of the file is removed.
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  const std::string key = litesql::DatabaseKey();
  // The key comes first and the cipher settings right after it, before any statement reads the
  // file; SQLCipher needs both in place when it decrypts the first page.
  sqlite3_key(db, key.data(), static_cast<int>(key.size()));
  for (const char* pragma : litesql::kCipherPragmas) Exec(db, pragma);
  return db;
}

// Writes messages from `from` up to, but not including, `to` in a single transaction, so the cost
// of the commit is spread over all rows. It also fills the table for the selection benchmark.
void InsertLayer(const BenchDB& db, int from, int to) {
  db.begin();
  for (int i = from; i < to; ++i) {
    const Message m(i);
    // A new object for each message, as a program storing arriving messages would have. Fields not
    // assigned below keep their defaults.
    ChatMsg row(db);
    row.msgid = std::to_string(i);
    row.msgType = 0;
    row.msgGuid = m.guid;
    row.touid = "10002";
    row.fromuid = m.from;
    row.timeclient = 1700000000 + i;
    row.clienttime = "2023-11-14 22:13:20";
    row.fontface = "Arial";
    // g++ 12 at -O3 warns on assigning a short literal to a string: a known false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    row.fontcolor = "0";
#pragma GCC diagnostic pop
    row.fontsize = 10;
    row.msg = m.text;
    row.update();
  }
  db.commit();
}

// Rows inserted per second by the raw C API, on a new file with the schema made by the layer.
double InsertRaw() {
  // Declared before the connection and removed on return, after sqlite3_close below.
  Folder folder;
  { BenchDB("sqlite3", folder.Conn("raw.db")).create(); }
  sqlite3* db = OpenRaw(folder.File("raw.db"));
  // Creating the schema and opening the connection are not timed; preparing the statement, the
  // transaction and its commit are.
  const Clock::time_point start = Clock::now();
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO ChatMsg_ (id_,type_,msgid_,msgType_,handleType_,chattime_,"
                     "fileid_,filesize_,filepath_,msgGuid_,touid_,fromuid_,timeclient_,"
                     "clienttime_,fontface_,fontcolor_,fontflag_,fontsize_,msg_,piccount_,"
                     "picpathname_,isExe_,isread_) VALUES "
                     "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                     -1, &insert, nullptr);
  // The same kind of transaction as the layer's "transaction=immediate": the write lock is taken
  // here and not at the first insert.
  Exec(db, "BEGIN IMMEDIATE");
  for (int i = 0; i < kInsertRows; ++i) {
    const Message m(i);
    const std::string msgid = std::to_string(i);
    sqlite3_bind_null(insert, 1);
    sqlite3_bind_text(insert, 2, "ChatMsg", -1, SQLITE_STATIC);
    // SQLITE_STATIC makes SQLite use the buffer without copying it. That holds because msgid and m
    // live until the end of this pass, after the step, and the next pass binds every parameter
    // again before it steps.
    sqlite3_bind_text(insert, 3, msgid.data(), static_cast<int>(msgid.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 4, 0);
    sqlite3_bind_int(insert, 5, 0);
    // The columns that InsertLayer leaves unset are bound as empty text or 0, so that all 23
    // parameters have a value.
    sqlite3_bind_text(insert, 6, "", 0, SQLITE_STATIC);
    sqlite3_bind_text(insert, 7, "", 0, SQLITE_STATIC);
    sqlite3_bind_text(insert, 8, "", 0, SQLITE_STATIC);
    sqlite3_bind_text(insert, 9, "", 0, SQLITE_STATIC);
    sqlite3_bind_text(insert, 10, m.guid.data(), static_cast<int>(m.guid.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 11, "10002", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 12, m.from.data(), static_cast<int>(m.from.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 13, 1700000000 + i);
    sqlite3_bind_text(insert, 14, "2023-11-14 22:13:20", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 15, "Arial", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 16, "0", -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 17, 0);
    sqlite3_bind_int(insert, 18, 10);
    sqlite3_bind_text(insert, 19, m.text.data(), static_cast<int>(m.text.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 20, 0);
    sqlite3_bind_text(insert, 21, "", 0, SQLITE_STATIC);
    sqlite3_bind_int(insert, 22, 0);
    sqlite3_bind_int(insert, 23, 0);
    // This catches errors but not a repeated guid: an ignored conflict also ends in SQLITE_DONE.
    if (sqlite3_step(insert) != SQLITE_DONE) abort();
    // A statement has to be reset before it can take new bindings and run again.
    sqlite3_reset(insert);
  }
  Exec(db, "COMMIT");
  sqlite3_finalize(insert);
  // Read after the commit, since the layer's side counts its commit as well, and before the
  // connection is closed.
  const double seconds = Seconds(Clock::now() - start);
  sqlite3_close(db);
  return kInsertRows / seconds;
}

// Times the two-argument overload on a new file. As in InsertRaw, the clock starts after the
// schema exists and stops before the connection is closed.
double InsertLayer() {
  Folder folder;
  // Created after the folder and so destroyed before it: the file is closed when the folder is
  // deleted.
  auto db = std::make_unique<BenchDB>("sqlite3", folder.Conn("layer.db"));
  db->create();
  const Clock::time_point start = Clock::now();
  InsertLayer(*db, 0, kInsertRows);
  const double seconds = Seconds(Clock::now() - start);
  return kInsertRows / seconds;
}

// Both sides in every iteration, in alternating order, so that a busy machine slows both alike.
void BM_Insert(benchmark::State& state) {
  double layerRate = 0;
  double rawRate = 0;
  int round = 0;
  for (auto _ : state) {
    // Round 0 runs the raw side first, round 1 the layer first, and so on. The side that does not
    // go first is run after the layer below.
    const bool rawFirst = round++ % 2 == 0;
    double raw = rawFirst ? InsertRaw() : 0;
    const double layer = InsertLayer();
    if (!rawFirst) raw = InsertRaw();
    layerRate += layer;
    rawRate += raw;
    // Turns the rate back into seconds for the layer alone: 100000 rows at 200000 rows per second
    // are 0.5 s. The raw side shows only in the counters.
    state.SetIterationTime(kInsertRows / layer);
  }
  state.counters["layer_rows_per_s"] = layerRate / round;
  state.counters["raw_rows_per_s"] = rawRate / round;
  // The ratio of the sums equals the ratio of the two averages above, as the number of rounds
  // cancels out.
  state.counters["layer_to_raw"] = layerRate / rawRate;
}
// The full run has an even number of iterations, so each order comes up equally often; the short
// run has just the raw-first one.
BENCHMARK(BM_Insert)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(velotrix::bench::FullOrShort(4, 1));

// One file of kTableRows messages for both selection benchmarks.
class SelectFixture {
 public:
  // Fills the file through the layer; the raw connection of BM_Select then reads these same rows.
  SelectFixture() : db_("sqlite3", folder_.Conn("select.db")) {
    db_.create();
    InsertLayer(db_, 0, kTableRows);
  }
  const BenchDB& db() const { return db_; }
  std::string file() const { return folder_.File("select.db"); }

 private:
  // Must stay before db_: the folder has to exist when db_ opens its file, and members are
  // destroyed in reverse, so db_ is closed before the folder is deleted.
  Folder folder_;
  BenchDB db_;
};

// What a hand-written reader keeps of a row: every column, texts copied.
struct RawRow {
  // The members stand in the order of the columns in SelectRaw's statement, which fills them by
  // position. Moving one means changing both places.
  int id;
  std::string type, msgid;
  int msgType, handleType;
  std::string chattime, fileid, filesize, filepath, msgGuid, touid, fromuid;
  int timeclient;
  std::string clienttime, fontface, fontcolor;
  int fontflag, fontsize;
  std::string msg;
  int piccount;
  std::string picpathname;
  bool isExe, isread;
};

// Copies the value, because SQLite's pointer is valid only until the next step or finalize. The
// text is asked for before its length, so that the length is that of the UTF-8 form just returned.
// NULL becomes an empty string.
std::string Text(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text != nullptr ? std::string(text, sqlite3_column_bytes(statement, column)) : "";
}

// Times building the whole vector of row objects. The clock is read while the rows are still
// alive, so freeing them is not counted, here or in SelectRaw.
double SelectLayer(const SelectFixture& fixture) {
  const Clock::time_point start = Clock::now();
  const std::vector<ChatMsg> rows =
      litesql::select<ChatMsg>(fixture.db(),
                               ChatMsg::Fromuid == "10001" && ChatMsg::Isread == false)
          .all();
  const double seconds = Seconds(Clock::now() - start);
  // Also guards the comparison itself: both sides must have found the same number of rows.
  if (rows.size() != kSelectedRows) abort();
  return kSelectedRows / seconds;
}

// Prepares and finalizes its statement in every call, inside the timed part, so a call stands for
// a complete query and not for the repeated use of a prepared one.
double SelectRaw(sqlite3* db) {
  const Clock::time_point start = Clock::now();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT id_,type_,msgid_,msgType_,handleType_,chattime_,fileid_,filesize_,"
                     "filepath_,msgGuid_,touid_,fromuid_,timeclient_,clienttime_,fontface_,"
                     "fontcolor_,fontflag_,fontsize_,msg_,piccount_,picpathname_,isExe_,isread_ "
                     "FROM ChatMsg_ WHERE fromuid_ = ? AND isread_ = ? ORDER BY id_",
                     -1, &select, nullptr);
  std::vector<RawRow> rows;
  // Parameters are numbered from 1, while the result columns read below are numbered from 0.
  sqlite3_bind_text(select, 1, "10001", -1, SQLITE_STATIC);
  sqlite3_bind_int(select, 2, 0);
  while (sqlite3_step(select) == SQLITE_ROW) {
    rows.push_back(RawRow{sqlite3_column_int(select, 0),
                          Text(select, 1),
                          Text(select, 2),
                          sqlite3_column_int(select, 3),
                          sqlite3_column_int(select, 4),
                          Text(select, 5),
                          Text(select, 6),
                          Text(select, 7),
                          Text(select, 8),
                          Text(select, 9),
                          Text(select, 10),
                          Text(select, 11),
                          sqlite3_column_int(select, 12),
                          Text(select, 13),
                          Text(select, 14),
                          Text(select, 15),
                          sqlite3_column_int(select, 16),
                          sqlite3_column_int(select, 17),
                          Text(select, 18),
                          sqlite3_column_int(select, 19),
                          Text(select, 20),
                          sqlite3_column_int(select, 21) != 0,
                          sqlite3_column_int(select, 22) != 0});
  }
  sqlite3_finalize(select);
  const double seconds = Seconds(Clock::now() - start);
  if (rows.size() != kSelectedRows) abort();
  return kSelectedRows / seconds;
}

// Both sides on one file through two connections, in alternating order.
void BM_Select(benchmark::State& state) {
  // Built once, outside the timed part, and alive until the function returns, so its file outlasts
  // the raw connection opened next.
  SelectFixture fixture;
  sqlite3* db = OpenRaw(fixture.file());
  SelectRaw(db);  // both connections start with a warm page cache
  SelectLayer(fixture);
  double layerRate = 0;
  double rawRate = 0;
  int round = 0;
  for (auto _ : state) {
    const bool rawFirst = round++ % 2 == 0;
    double raw = rawFirst ? SelectRaw(db) : 0;
    const double layer = SelectLayer(fixture);
    if (!rawFirst) raw = SelectRaw(db);
    layerRate += layer;
    rawRate += raw;
    // The time of the layer's selection alone: 10000 rows at 500000 rows per second are 0.02 s.
    state.SetIterationTime(kSelectedRows / layer);
  }
  // Closed by hand before the fixture deletes the folder on return.
  sqlite3_close(db);
  state.counters["layer_rows_per_s"] = layerRate / round;
  state.counters["raw_rows_per_s"] = rawRate / round;
  state.counters["layer_to_raw"] = layerRate / rawRate;
}
BENCHMARK(BM_Select)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(velotrix::bench::FullOrShort(40, 3));

// Opening an existing file and running its first statement: /0 keyed with the pass phrase
// (SQLCipher derives the key at the first statement), /1 the first open of the file in a process
// (the key derived and cached), /2 later opens (the cached key).
void BM_OpenExisting(benchmark::State& state) {
  // Indexed by the benchmark's argument, so the labels must match the range 0 to 2 in the
  // registration.
  static const char* const kLabels[] = {"pass phrase", "first open", "later opens"};
  const int64_t mode = state.range(0);
  state.SetLabel(kLabels[mode]);
  Folder folder;
  const std::string conn = folder.Conn("open.db");
  { BenchDB("sqlite3", conn).create(); }
  // Set only for /0 and then in force until the function returns, which covers both the first open
  // and the timed ones. The file has been created before that, with the ordinary keying.
  std::optional<litesql::testing::ScopedPassphraseKeying> passphrase;
  if (mode == 0) passphrase.emplace();
  const auto open = [&] {
    BenchDB db("sqlite3", conn);
    // The query makes the open complete: reading the schema table needs a decrypted page, so the
    // cost of the key falls within the measurement. DoNotOptimize keeps the unused result from
    // being optimized away.
    benchmark::DoNotOptimize(db.query("SELECT count(*) FROM sqlite_master"));
  };
  // An untimed open, so that for /2 the key is already cached when the first timed iteration
  // starts.
  open();
  for (auto _ : state) {
    // Dropping the cached keys before each open makes every iteration a first one; the call itself
    // is part of the measured time.
    if (mode == 1) litesql::testing::ForgetDerivedKeys();
    open();
  }
}
BENCHMARK(BM_OpenExisting)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out instead of using the shared main macro, because the settings file has to be chosen
// before any benchmark opens a database.
int main(int argc, char** argv) {
  // The pass phrase is a deployment setting: the repository's development file serves when none
  // is named.
  if (getenv("VELOTRIX_CONF") == nullptr) {
    setenv("VELOTRIX_CONF", VELOTRIX_SOURCE_DIR "/velotrix.conf", 1);
    // Settings read before the variable was set would not reflect it, so they are loaded again.
    velotrix::platform::ReloadDeploySettingsForTesting();
  }
  velotrix::bench::InitializeOrExit(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
