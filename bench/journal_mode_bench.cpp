// The rollback-journal modes of the files not kept in a write-ahead log (user.db, group.db,
// sys.db, common.db): one small transaction per chat message (a contact row rewritten, as a save
// of its last chat time does) under DELETE, TRUNCATE and PERSIST, on an encrypted file with the
// product's cipher settings and the default synchronous setting. After each run the files are
// searched for a text the rows hold: `clear_in_db` and `clear_in_journal` must stay 0 (SQLCipher
// writes the journal's pages encrypted; PERSIST keeps the journal with its header zeroed).
// `load1` is the machine's one-minute load when the run started.

#include <benchmark/benchmark.h>

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "bench_main.h"
#include "litesql/sqlite3_backend.h"
#include "short_run.h"

namespace {

constexpr const char* kModes[] = {"DELETE", "TRUNCATE", "PERSIST"};
constexpr int kContacts = 500;
constexpr const char* kMarker = "CLEARTEXTMARK";

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

int64_t CountInFile(const std::filesystem::path& path, const std::string& needle) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int64_t count = 0;
  for (size_t at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error != nullptr ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    throw std::runtime_error(sql + ": " + message);
  }
}

// A keyed connection to a fresh file in `mode` with kContacts contact rows.
sqlite3* OpenFresh(const std::filesystem::path& file, const char* mode) {
  std::filesystem::remove(file);
  std::filesystem::remove(file.string() + "-journal");
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
  sqlite3_key(db, "5720", 4);
  for (const char* pragma : litesql::kCipherPragmas) Exec(db, pragma);
  Exec(db, std::string("PRAGMA journal_mode=") + mode);
  Exec(db,
       "CREATE TABLE UserInfo_ (id_ INTEGER PRIMARY KEY, userID_ INTEGER, nickName_ TEXT, "
       "userName_ TEXT, remark_ TEXT, showName_ TEXT, lastChatTime_ INTEGER, groupID_ INTEGER)");
  Exec(db, "CREATE INDEX UserInfo_user_ ON UserInfo_ (userID_)");
  Exec(db, "BEGIN");
  for (int id = 1; id <= kContacts; ++id) {
    const std::string n = std::to_string(id);
    Exec(db,
         "INSERT INTO UserInfo_ (userID_, nickName_, userName_, remark_, showName_, "
         "lastChatTime_, groupID_) VALUES (" +
             n + ", '" + kMarker + n + "', 'user" + n + "', 'remark" + n + "', 'show" + n +
             "', 0, 7)");
  }
  Exec(db, "COMMIT");
  return db;
}

void BM_TransactionPerMessage(benchmark::State& state) {
  const char* mode = kModes[state.range(0)];
  state.SetLabel(mode);
  state.counters["load1"] = LoadAverage();
  const std::filesystem::path file = std::filesystem::current_path() / "journal_mode_bench.db";
  sqlite3* db = OpenFresh(file, mode);
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(db,
                     "UPDATE UserInfo_ SET lastChatTime_=?, nickName_=?, showName_=? "
                     "WHERE userID_=?",
                     -1, &update, nullptr);
  int64_t message = 0;
  for (auto _ : state) {
    ++message;
    const int userId = static_cast<int>(message % kContacts) + 1;
    const std::string nick = std::string(kMarker) + std::to_string(userId);
    Exec(db, "BEGIN");
    sqlite3_bind_int64(update, 1, 1700000000 + message);
    sqlite3_bind_text(update, 2, nick.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(update, 3, nick.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(update, 4, userId);
    if (sqlite3_step(update) != SQLITE_DONE) state.SkipWithError("update failed");
    sqlite3_reset(update);
    Exec(db, "COMMIT");
  }
  sqlite3_finalize(update);
  state.counters["clear_in_db"] = static_cast<double>(CountInFile(file, kMarker));
  state.counters["clear_in_journal"] =
      static_cast<double>(CountInFile(file.string() + "-journal", kMarker));
  state.counters["journal_bytes"] =
      std::filesystem::exists(file.string() + "-journal")
          ? static_cast<double>(std::filesystem::file_size(file.string() + "-journal"))
          : 0.0;
  state.counters["tx_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  sqlite3_close(db);
  std::filesystem::remove(file);
  std::filesystem::remove(file.string() + "-journal");
}

BENCHMARK(BM_TransactionPerMessage)
    ->DenseRange(0, 2)
    ->Iterations(velotrix::bench::FullOrShort(500, 20))
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

VELOTRIX_BENCHMARK_MAIN();
