// The encrypted connection: connection text, new-file flag, path text, database key, statement
// echo, the connection lock and the platform layer's write seam reaching the database files. The
// cipher settings are checked against the sqlcipher shell in sqlcipher_shell_test.cpp.
#include "litesql/sqlite3_backend.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "litesql/datasource.h"
#include "litesql/except.h"
#include "litesql/path_limit.h"
#include "litesql/testing/test_db.h"
#include "litesql/testing/test_support.h"
#include "platform/testing/scoped_umask.h"
#include "platform/testing/scoped_write_fault.h"

namespace litesql {
namespace {

using TestDatabase::Msg;
using TestDatabase::Note;
using TestDatabase::TestDB;
using ::testing::HasSubstr;

bool Exists(const std::string& native) { return ::access(native.c_str(), F_OK) == 0; }

struct ConnCase {
  const char* text;
  const char* database;  // nullptr: an error holding `error`
  const char* begin;
  const char* error;
};

const ConnCase kConnCases[] = {
    {"database=\\d\\common.db;transaction=immediate", "\\d\\common.db", "BEGIN IMMEDIATE", ""},
    {"database=x.db;transaction=exclusive", "x.db", "BEGIN EXCLUSIVE", ""},
    {"database=x.db;transaction=deferred", "x.db", "BEGIN", ""},
    {"database=x.db;transaction=Immediate", "x.db", "BEGIN", ""},
    {"database=x.db", "x.db", "BEGIN", ""},
    {"transaction=immediate;junk;database=x.db", "x.db", "BEGIN IMMEDIATE", ""},
    {";;database=x.db;", "x.db", "BEGIN", ""},
    {"transaction=immediate=x;database=x.db", "x.db", "BEGIN IMMEDIATE", ""},
    {"other=1;database=x.db", "x.db", "BEGIN", ""},
    {"Database=x.db", nullptr, "", "no database-param specified"},
    {"database=", nullptr, "", "no database-param specified"},
    {"", nullptr, "", "no database-param specified"},
    // Folders holding "=" or ";" are carried exactly, up to the last ";transaction=".
    {"database=\\a=b\\c.db;transaction=immediate", "\\a=b\\c.db", "BEGIN IMMEDIATE", ""},
    {"database=\\a;b\\c.db;transaction=immediate", "\\a;b\\c.db", "BEGIN IMMEDIATE", ""},
    {"database=\\a;b=c\\d.db;transaction=immediate", "\\a;b=c\\d.db", "BEGIN IMMEDIATE", ""},
    {"database=\\a;database=b\\user.db;transaction=immediate", "\\a;database=b\\user.db",
     "BEGIN IMMEDIATE", ""},
    {"database=\\a;transaction=b\\user.db;transaction=immediate", "\\a;transaction=b\\user.db",
     "BEGIN IMMEDIATE", ""},
    {"database=\\a;transaction=immediate\\user.db;transaction=deferred",
     "\\a;transaction=immediate\\user.db", "BEGIN", ""},
    {"database=\\a=;\\user.db", "\\a=;\\user.db", "BEGIN", ""},
    // Read-only is an open option; text asking for it is refused, never a file named after it.
    {"access=read;database=\\a\\MsgDB.db", nullptr, "", "connection text gives \"access\""},
    {"database=\\a\\MsgDB.db;access=read", nullptr, "", "the file name holds \";\""},
    {"database=\\a\\MsgDB.db;access=read;transaction=immediate", nullptr, "",
     "the file name holds \";\""},
    {"database=\\a\\MsgDB.db;transaction=immediate;access=read", nullptr, "",
     "connection text gives \"access\""},
    {"database=\\a;access=read\\MsgDB.db", "\\a;access=read\\MsgDB.db", "BEGIN", ""},
    {"transaction=immediate;database=x.db;transaction=exclusive", nullptr, "",
     "connection text gives \"transaction\" twice"},
};

TEST(ConnectionText, ParsesOrRefuses) {
  for (const ConnCase& c : kConnCases) {
    SCOPED_TRACE(c.text);
    if (c.database != nullptr) {
      const ConnectionParams params = ParseConnectionText(c.text);
      EXPECT_EQ(params.database, c.database);
      EXPECT_EQ(params.beginText, c.begin);
    } else {
      try {
        ParseConnectionText(c.text);
        ADD_FAILURE() << "no error";
      } catch (const DatabaseError& e) {
        EXPECT_THAT(e.what(), HasSubstr(std::string("DatabaseError: ") + c.error));
      }
    }
  }
}

class SQLite3Open : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(SQLite3Open, NewFileFlagIsTrueOnlyWhenTheFileWasMissing) {
  const std::string file = dir_.File("common.db");
  {
    TestDB db("sqlite3", testing::ConnectionText(file));
    EXPECT_TRUE(db.isNewFile());
    EXPECT_TRUE(db.backend().isNewFile());
    EXPECT_EQ(db.backend().beginText(), "BEGIN IMMEDIATE");
    db.create();
  }
  EXPECT_TRUE(Exists(file));
  TestDB again("sqlite3", testing::ConnectionText(file));
  EXPECT_FALSE(again.isNewFile());
  EXPECT_FALSE(again.needsUpgrade());
}

// Under any umask a new database and its journals are written by the user alone; in a folder
// shared with its group (set-group-ID, group-writable: the machine's shared data) the group may
// write them too, whatever the umask.
TEST_F(SQLite3Open, NewFileAndJournalsTakeNoWriteOfOthersButAFolderSharedWithItsGroup) {
  for (const bool shared : {false, true}) {
    for (const mode_t mask : {000, 022}) {
      SCOPED_TRACE(std::string(shared ? "shared folder" : "plain folder") + ", umask 0" +
                   std::to_string(mask));
      const std::string folder =
          dir_.File(std::string(shared ? "shared" : "plain") + std::to_string(mask));
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(folder.c_str(), shared ? 02775 : 0755), 0);
      velotrix::testing::ScopedUmask umask(mask);
      TestDB db("sqlite3", testing::ConnectionText(folder + "/x.db"));
      db.create();
      Msg msg(db);
      msg.msgGuid = "g";
      msg.update();
      // The journals are there while the connection is open.
      std::vector<std::string> files;
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        struct stat info {};
        ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
        files.push_back(entry.path().filename().string());
        EXPECT_EQ(info.st_mode & 07777, shared ? 0664u : 0644u & ~mask) << files.back();
      }
      EXPECT_GE(files.size(), 2u) << "no journal beside the file";
    }
  }
}

TEST_F(SQLite3Open, UnknownBackendIsRefusedBeforeAnyFile) {
  const std::string file = dir_.File("x.db");
  try {
    TestDB db("mysql", testing::ConnectionText(file));
    ADD_FAILURE() << "no error";
  } catch (const DatabaseError& e) {
    EXPECT_STREQ(e.what(), "DatabaseError: Unknown backend: mysql");
  }
  EXPECT_FALSE(Exists(file));
}

TEST_F(SQLite3Open, MissingFolderFailsWithSQLitesMessage) {
  try {
    TestDB db("sqlite3", testing::ConnectionText(dir_.File("none/x.db")));
    ADD_FAILURE() << "no error";
  } catch (const DatabaseError& e) {
    EXPECT_STREQ(e.what(), "DatabaseError: unable to open database file");
  }
}

// "database=<dir>\a;b\x.db" would otherwise open "<dir>\a", and "<dir>\a;database=b\x.db" the
// file "b\x.db" beside the process.
TEST_F(SQLite3Open, FolderHoldingSemicolonOrEqualsOpensNoOtherFile) {
  for (const char* folder : {"a;b", "a=b", "a;b=c", "a;database=b", "a;transaction=b"}) {
    SCOPED_TRACE(folder);
    const std::string conn = testing::ConnectionText(dir_.File(std::string(folder) + "/x.db"));
    EXPECT_THROW(TestDB("sqlite3", conn), DatabaseError);
    EXPECT_FALSE(Exists(dir_.File("a")));
    EXPECT_FALSE(Exists("b"));
  }
}

TEST_F(SQLite3Open, PathTextIsConvertedFromGbk) {
  // "\xD6\xD0\xCE\xC4" is GBK for the folder name that UTF-8 writes "\xE4\xB8\xAD\xE6\x96\x87".
  ASSERT_EQ(::mkdir(dir_.File("\xE4\xB8\xAD\xE6\x96\x87").c_str(), 0700), 0);
  // A folder text ending with "\" gives two separators before the file name.
  const std::string conn = "database=" + testing::PathText(dir_.native()) +
                           "\\\xD6\xD0\xCE\xC4\\\\user.db;transaction=immediate";
  TestDB db("sqlite3", conn);
  db.create();
  EXPECT_TRUE(Exists(dir_.File("\xE4\xB8\xAD\xE6\x96\x87/user.db")));
}

TEST_F(SQLite3Open, ConvertCodePageWorksInFixedBuffers) {
  TestDB db("sqlite3", testing::ConnectionText(dir_.File("c.db")));
  std::vector<char> out(Backend::kConvertBufferBytes + 16, 'x');
  EXPECT_EQ(db.backend().convertCodePage(936, 65001, "\xD6\xD0\\a", out.data()), 5);
  EXPECT_STREQ(out.data(), "\xE4\xB8\xAD\\a");
  EXPECT_EQ(db.backend().convertCodePage(65001, 936, "\xE4\xB8\xAD", out.data()), 2);
  EXPECT_STREQ(out.data(), "\xD6\xD0");
  EXPECT_EQ(db.backend().convertCodePage(1252, 65001, "a", out.data()), -1);
  // 4095 GBK characters fit the UTF-16 buffer but not the 8192 bytes as UTF-8 (3 bytes each).
  std::string longText;
  for (int i = 0; i < 4095; ++i) longText += "\xD6\xD0";
  EXPECT_EQ(db.backend().convertCodePage(936, 65001, longText.c_str(), out.data()), -1);
  EXPECT_STREQ(out.data(), "");
  EXPECT_EQ(out[Backend::kConvertBufferBytes], 'x');  // nothing past the buffer
}

TEST_F(SQLite3Open, BadGbkPathIsRefused) {
  const std::string conn = "database=" + testing::PathText(dir_.native()) + "\\\xD6.db";
  EXPECT_THROW(TestDB("sqlite3", conn), DatabaseError);
}

// The key is the pass phrase's first four characters.
TEST_F(SQLite3Open, KeyIsTheFirstFourCharactersOfThePassphrase) {
  const std::string file = dir_.File("k.db");
  {
    testing::ScopedPassphrase passphrase(dir_, "57204836");
    TestDB db("sqlite3", testing::ConnectionText(file));
    db.create();
    db.execute("INSERT INTO Msg_ (msgGuid_) VALUES (?)", {"g"});
  }
  {
    testing::ScopedPassphrase samePrefix(dir_, "57209999");
    TestDB db("sqlite3", testing::ConnectionText(file));
    EXPECT_EQ(select<Msg>(db).count(), 1);
  }
  testing::ScopedPassphrase other(dir_, "12344836");
  TestDB db("sqlite3", testing::ConnectionText(file));  // opening does not notice
  try {
    db.needsUpgrade();
    ADD_FAILURE() << "no error";
  } catch (const SQLError& e) {
    EXPECT_STREQ(e.what(), "SQLError: file is encrypted or is not a database");
  }
}

// Commits keep the journal file with its header zeroed (no file made and deleted per
// transaction), and what it keeps of old pages is encrypted: a text of the rows is in neither file.
TEST_F(SQLite3Open, JournalIsKeptZeroedAndHoldsNothingInTheClear) {
  const std::string file = dir_.File("j.db");
  const std::string journal = file + "-journal";
  const std::string marker = "PLAINTEXTMARKER";
  auto countIn = [&marker](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int count = 0;
    for (size_t at = bytes.find(marker); at != std::string::npos; at = bytes.find(marker, at + 1)) {
      ++count;
    }
    return count;
  };
  {
    TestDB db("sqlite3", testing::ConnectionText(file));
    db.create();
    EXPECT_EQ(db.query("PRAGMA journal_mode")[0][0], "persist");
    for (int i = 0; i < 20; ++i) {
      db.execute("INSERT INTO Msg_ (msgGuid_) VALUES (?)", {marker + std::to_string(i)});
    }
    db.execute("DELETE FROM Msg_");  // old pages holding the texts go through the journal
    ASSERT_TRUE(Exists(journal));
    std::ifstream in(journal, std::ios::binary);
    char header[28] = {};
    ASSERT_TRUE(in.read(header, sizeof header));
    EXPECT_EQ(std::count(std::begin(header), std::end(header), '\0'), 28);
    EXPECT_EQ(countIn(journal), 0);
  }
  EXPECT_EQ(countIn(file), 0);
  EXPECT_EQ(countIn(journal), 0);
  TestDB again("sqlite3", testing::ConnectionText(file));  // the kept journal is not replayed
  EXPECT_EQ(select<Msg>(again).count(), 0);
}

// A reading connection opened beside a live one (in write-ahead-log mode, which keeps a shared lock
// on the file while it is open) neither changes the file's journal mode nor takes the live one's
// lock away: closing a descriptor of the file would drop every lock the process holds on it, and
// another process would then take the file for unused and delete its log under the live one.
TEST_F(SQLite3Open, ReadingConnectionKeepsTheModeAndTheLiveConnectionsLock) {
  const std::string file = dir_.File("w.db");
  // Open for the whole test: closing it would itself drop the process's locks on the file.
  const int probe = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(probe, 0);
  // Whether a lock of this process covers the shared-lock bytes of the file (an open-file-
  // description lock conflicts with the process's own record locks).
  const auto sharedLockHeld = [probe] {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x40000000 + 2;  // SQLite's shared-lock range
    lock.l_len = 510;
    EXPECT_EQ(::fcntl(probe, F_OFD_GETLK, &lock), 0);
    return lock.l_type != F_UNLCK;
  };
  {
    TestDB live("sqlite3", testing::ConnectionText(file));
    live.create();
    live.query("PRAGMA journal_mode=WAL");
    live.execute("INSERT INTO Msg_ (msgGuid_) VALUES ('a')");
    ASSERT_TRUE(sharedLockHeld());

    TestDB reader("sqlite3", testing::ConnectionText(file), OpenOptions{.readOnly = true});
    EXPECT_EQ(select<Msg>(reader).count(), 1);
    EXPECT_TRUE(sharedLockHeld());
    EXPECT_EQ(reader.query("PRAGMA journal_mode")[0][0], "wal");
    EXPECT_THROW(reader.execute("INSERT INTO Msg_ (msgGuid_) VALUES ('b')"), Except);
    live.execute("INSERT INTO Msg_ (msgGuid_) VALUES ('c')");
    EXPECT_EQ(select<Msg>(reader).count(), 2);
  }
  ::close(probe);
}

// Read-only as text after the path once named a file "w.db;access=read" and opened it read-write.
// Neither that text nor a reading connection of a missing file makes any file.
TEST_F(SQLite3Open, ReadOnlyTextOrMissingFileOpensNothing) {
  const std::string file = dir_.File("w.db");
  const std::string texts[] = {"database=" + testing::PathText(file) + ";access=read",
                               "access=read;" + testing::ConnectionText(file)};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_THROW(TestDB("sqlite3", text), DatabaseError);
  }
  EXPECT_THROW(TestDB("sqlite3", testing::ConnectionText(file), OpenOptions{.readOnly = true}),
               DatabaseError);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.native()));
}

// No key is built into the program: without the setting nothing opens, and no file is made that
// a key of the source would unlock.
TEST_F(SQLite3Open, MissingOrEmptyPassphraseIsRefusedBeforeAnyFile) {
  const std::optional<std::string_view> cases[] = {"", std::nullopt};
  for (const std::optional<std::string_view>& passphrase : cases) {
    SCOPED_TRACE(passphrase ? "empty" : "missing");
    testing::ScopedPassphrase scoped(dir_, passphrase);
    EXPECT_EQ(DatabaseKey(), "");
    try {
      TestDB db("sqlite3", testing::ConnectionText(dir_.File("e.db")));
      ADD_FAILURE() << "no error";
    } catch (const DatabaseError& e) {
      EXPECT_STREQ(e.what(), "DatabaseError: the setting db_passphrase is missing or empty");
    }
    EXPECT_FALSE(Exists(dir_.File("e.db")));
  }
  testing::ScopedPassphrase shortOne(dir_, "57");
  EXPECT_EQ(DatabaseKey(), "57");
}

TEST_F(SQLite3Open, EchoShowsPlaceholdersNeverValues) {
  testing::ScopedDebugOutput debug;
  TestDB db("sqlite3", testing::ConnectionText(dir_.File("echo.db")));
  db.verbose = true;
  db.create();
  ::testing::internal::CaptureStderr();
  Msg msg(db);
  msg.msgGuid = "secret-guid";
  msg.body = "my password";
  msg.update();
  select<Msg>(db, Msg::Body == "my password").all();
  const std::string echoed = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(echoed, HasSubstr("INSERT INTO Msg_ (id_,type_,msgGuid_,body_) VALUES (?,?,?,?)\n"));
  EXPECT_THAT(echoed, HasSubstr("WHERE Msg_.body_ = ?"));
  EXPECT_EQ(echoed.find("password"), std::string::npos);
  EXPECT_EQ(echoed.find("secret"), std::string::npos);
}

// The echo needs both: the database's verbose flag and the debug output (VELOTRIX_DEBUG).
TEST_F(SQLite3Open, EchoIsOffUnlessVerboseAndDebugOutputIsOn) {
  TestDB quiet("sqlite3", testing::ConnectionText(dir_.File("quiet.db")));
  {
    testing::ScopedDebugOutput debug;
    ::testing::internal::CaptureStderr();
    quiet.create();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  testing::ScopedDebugOutput off(false);
  TestDB verbose("sqlite3", testing::ConnectionText(dir_.File("verbose.db")));
  verbose.verbose = true;
  ::testing::internal::CaptureStderr();
  verbose.create();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A native path of exactly `length` bytes below `folder`: folders of "d"s (each within a file
// system's 255-byte name limit) and then a file name ending in ".db". Its folders are made.
std::string DatabasePathOfLength(const std::string& folder, size_t length) {
  std::string path = folder;
  constexpr size_t kFileNameBytes = 8;  // "/" and "x...x.db"
  while (path.size() + kFileNameBytes < length) {
    size_t name = std::min<size_t>(200, length - kFileNameBytes - path.size() - 1);
    // Never one byte short of the file name: a folder needs "/" and at least one letter.
    if (length - kFileNameBytes - path.size() - 1 - name == 1) --name;
    path += "/" + std::string(name, 'd');
  }
  std::filesystem::create_directories(path);
  path += "/" + std::string(length - path.size() - 4, 'x') + ".db";
  return path;
}

// The limit the programs check their data folders against is the file layer's own: a database
// whose path is kMaxDatabasePathBytes long opens and keeps its rollback journal, its write-ahead
// log and its shared-memory file beside it; one byte more opens nothing and makes no file.
TEST_F(SQLite3Open, LongestDatabasePathOpensWithItsJournalLogAndSharedMemory) {
  const std::string longest = DatabasePathOfLength(dir_.File("a"), kMaxDatabasePathBytes);
  ASSERT_EQ(longest.size(), kMaxDatabasePathBytes);
  {
    TestDB db("sqlite3", testing::ConnectionText(longest));
    db.create();
    db.execute("INSERT INTO Msg_ (msgGuid_) VALUES (?)", {"in the journal"});
    EXPECT_TRUE(Exists(longest + "-journal"));
    EXPECT_EQ(db.query("PRAGMA journal_mode = WAL")[0][0], "wal");
    db.execute("INSERT INTO Msg_ (msgGuid_) VALUES (?)", {"in the log"});
    EXPECT_TRUE(Exists(longest + "-wal"));
    EXPECT_TRUE(Exists(longest + "-shm"));
  }
  TestDB again("sqlite3", testing::ConnectionText(longest));
  EXPECT_EQ(select<Msg>(again).count(), 2);

  const std::string tooLong = DatabasePathOfLength(dir_.File("b"), kMaxDatabasePathBytes + 1);
  ASSERT_EQ(tooLong.size(), kMaxDatabasePathBytes + 1);
  try {
    TestDB db("sqlite3", testing::ConnectionText(tooLong));
    ADD_FAILURE() << "no error";
  } catch (const DatabaseError& e) {
    EXPECT_STREQ(e.what(), "DatabaseError: unable to open database file");
  }
  EXPECT_FALSE(Exists(tooLong));
}

class ConnectionLock : public ::testing::Test {
 protected:
  ConnectionLock() : db_("sqlite3", testing::ConnectionText(dir_.File("lock.db"))) { db_.create(); }
  int Rows(const std::string& guid) { return select<Msg>(db_, Msg::MsgGuid == guid).count(); }
  void Insert(const std::string& guid) {
    db_.execute("INSERT INTO Msg_ (msgGuid_) VALUES (?)", {guid});
  }

  testing::TempDir dir_;
  TestDB db_;
};

// Another thread's statement waits for the transaction instead of joining it, so a rollback takes
// back only the transaction's own rows.
TEST_F(ConnectionLock, OtherThreadsWaitForTheTransaction) {
  db_.begin();
  Insert("in-transaction");
  std::atomic<bool> started{false};
  std::thread other([&] {
    started = true;
    Insert("other-thread");
  });
  while (!started) std::this_thread::yield();
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  db_.rollback();
  other.join();
  EXPECT_EQ(Rows("in-transaction"), 0);
  EXPECT_EQ(Rows("other-thread"), 1);
}

TEST_F(ConnectionLock, UnbalancedCallsLeaveTheLockUsable) {
  EXPECT_THROW(db_.commit(), SQLError);
  EXPECT_THROW(db_.rollback(), SQLError);
  db_.begin();
  EXPECT_THROW(db_.begin(), SQLError);  // nested: refused, the outer one goes on
  Insert("a");
  db_.commit();
  std::thread other([&] { Insert("b"); });
  other.join();
  EXPECT_EQ(Rows("a"), 1);
  EXPECT_EQ(Rows("b"), 1);
}

// A full disk under the file: the write fails as SQLite's own full-disk error, the rows before it
// stay, and the same connection writes again once space returns.
TEST_F(ConnectionLock, WriteSeamFailsTheFilesWritesUntilItsScopeEnds) {
  Insert("before");
  const std::string folder = dir_.native() + "/";
  {
    velotrix::testing::ScopedWriteFault full([&](const std::string& path, size_t) {
      return path.compare(0, folder.size(), folder) == 0 ? ENOSPC : 0;
    });
    try {
      Insert("while-full");
      ADD_FAILURE() << "no error";
    } catch (const SQLError& e) {
      EXPECT_THAT(e.what(), HasSubstr("full"));
    }
    velotrix::testing::ScopedWriteFault broken([](const std::string&, size_t) { return EIO; });
    EXPECT_THROW(Insert("while-broken"), SQLError);
  }
  Insert("after");
  EXPECT_EQ(Rows("before"), 1);
  EXPECT_EQ(Rows("while-full"), 0);
  EXPECT_EQ(Rows("while-broken"), 0);
  EXPECT_EQ(Rows("after"), 1);
}

// A read that another thread gives up: its statement stops where it is, whether it is handing
// rows over or still counting, and every later statement on the connection fails too until the
// mark is cleared; then the connection reads as before. The reads are endless: only an interrupt
// ends them, and the interrupt does not wait for the connection's lock, which the read holds.
TEST(Interrupt, RunningReadStopsAndTheConnectionReadsAgainOnceCleared) {
  constexpr const char* kNumbers =
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) ";
  const struct {
    const char* sql;
    bool rows;  // hands rows over: interrupted after the first; else at any moment
  } cases[] = {{"SELECT x FROM n", true}, {"SELECT count(*) FROM n", false}};
  testing::TempDir dir;
  TestDB db("sqlite3", testing::ConnectionText(dir.File("read.db")));
  db.create();
  db.execute("INSERT INTO Msg_ (msgGuid_) VALUES ('a')");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    std::atomic<bool> firstRow{false};
    std::future<std::string> read = std::async(std::launch::async, [&] {
      const RowCallback onRow = [&](const RowReader&) { firstRow = true; };
      try {
        db.runStatement(std::string(kNumbers) + c.sql, {}, &onRow);
        return std::string("ended");
      } catch (const SQLError& error) {
        return std::string(error.what());
      }
    });
    if (c.rows) {
      while (!firstRow) std::this_thread::yield();
    }
    db.interrupt();
    EXPECT_THAT(read.get(), HasSubstr("interrupted"));
    try {
      db.query("SELECT count(*) FROM Msg_");
      ADD_FAILURE() << "the next statement ran before the mark was cleared";
    } catch (const SQLError& error) {
      EXPECT_THAT(error.what(), HasSubstr("interrupted"));
    }
    db.clearInterrupt();
    EXPECT_EQ(db.query("SELECT count(*) FROM Msg_"), (Records{{"1"}}));
  }
}

}  // namespace
}  // namespace litesql
