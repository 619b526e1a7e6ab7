// A peer we did not write, the sqlcipher command-line shell, reads and writes our files under the
// same key and cipher settings, and reads nothing under another key. Needs /usr/bin/sqlcipher (the
// Debian package sqlcipher, installed by scripts/install-deps.sh).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "litesql/datasource.h"
#include "litesql/sqlite3_backend.h"
#include "litesql/testing/test_db.h"
#include "litesql/testing/test_support.h"
#include "platform/testing/child_process.h"

namespace litesql {
namespace {

using TestDatabase::Msg;
using TestDatabase::TestDB;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kShell = "/usr/bin/sqlcipher";

class SqlcipherShell : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::access(kShell, X_OK), 0) << kShell << " is missing: install the package sqlcipher";
    TestDB db("sqlite3", testing::ConnectionText(file_));
    db.create();
    Msg msg(db);
    msg.msgGuid = "guid-1";
    msg.body = "hello";
    msg.update();
  }

  // Runs the shell on our file with `key` and the cipher settings, then `sql`; returns what it
  // printed on both streams.
  std::string Shell(const std::string& key, const std::string& sql) {
    std::ostringstream script;
    script << "PRAGMA key = '" << key << "';\n";
    for (const char* pragma : kCipherPragmas) script << pragma << ";\n";
    script << sql << "\n";
    const std::string printed = dir_.File("printed.txt");
    EXPECT_TRUE(Run(script.str(), printed));
    std::ostringstream output;
    output << std::ifstream(printed).rdbuf();
    return output.str();
  }

  testing::TempDir dir_;
  const std::string file_ = dir_.File("shell.db");

 private:
  // The shell with our file as its argument, `script` on its standard input and both output
  // streams written to `outputFile`, with no command shell in between; true when it ran and
  // exited.
  bool Run(const std::string& script, const std::string& outputFile) {
    auto shell = velotrix::testing::ChildProcess::Start(
        {kShell, file_}, {.pipeInput = true, .outputFile = outputFile});
    if (!shell.ok() || !(*shell)->Write(script)) return false;
    const int status = (*shell)->Finish();
    return status >= 0 && status < 128;  // not ended by a signal
  }
};

TEST_F(SqlcipherShell, ReadsAndWritesOurFileUnderTheSameKey) {
  EXPECT_THAT(Shell(DatabaseKey(), "SELECT msgGuid_ || '|' || body_ FROM Msg_;"),
              HasSubstr("guid-1|hello"));
  Shell(DatabaseKey(),
        "INSERT INTO Msg_ (type_,msgGuid_,body_) VALUES ('Msg','guid-2','from the shell');");
  TestDB db("sqlite3", testing::ConnectionText(file_));
  EXPECT_EQ(select<Msg>(db, Msg::MsgGuid == "guid-2").one().body.value(), "from the shell");
}

// Our later connections to a file are keyed with its derived key, not the pass phrase.
TEST_F(SqlcipherShell, ReadsWhatOurDerivedKeyWrote) {
  {
    TestDB db("sqlite3", testing::ConnectionText(file_));
    Msg msg(db);
    msg.msgGuid = "guid-3";
    msg.body = "through the derived key";
    msg.update();
  }
  EXPECT_THAT(Shell(DatabaseKey(), "SELECT msgGuid_ || '|' || body_ FROM Msg_ ORDER BY id_;"),
              HasSubstr("guid-1|hello\nguid-3|through the derived key"));
}

TEST_F(SqlcipherShell, ReadsNothingUnderAnotherKey) {
  std::string header(16, '\0');
  std::ifstream(file_, std::ios::binary).read(header.data(), 16);
  EXPECT_NE(header, std::string("SQLite format 3\0", 16));  // not a plain SQLite file
  const std::string other = DatabaseKey() == "9999" ? "8888" : "9999";
  const std::string printed = Shell(other, "SELECT msgGuid_ FROM Msg_;");
  EXPECT_THAT(printed, HasSubstr("file is encrypted or is not a database"));
  EXPECT_THAT(printed, Not(HasSubstr("guid-1")));
}

}  // namespace
}  // namespace litesql
