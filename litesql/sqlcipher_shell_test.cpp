// A peer we did not write, the sqlcipher command-line shell, reads and writes our files under the
// same key and cipher settings, and reads nothing under another key. Needs /usr/bin/sqlcipher (the
// Debian package sqlcipher, installed by scripts/install-deps.sh).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "litesql/datasource.h"
#include "litesql/sqlite3_backend.h"
#include "litesql/testing/test_db.h"
#include "litesql/testing/test_support.h"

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
    const std::string script = dir_.File("script.sql");
    {
      std::ofstream out(script);
      out << "PRAGMA key = '" << key << "';\n";
      for (const char* pragma : kCipherPragmas) out << pragma << ";\n";
      out << sql << "\n";
    }
    const std::string printed = dir_.File("printed.txt");
    EXPECT_TRUE(Run(script, printed));
    std::ostringstream output;
    output << std::ifstream(printed).rdbuf();
    return output.str();
  }

  testing::TempDir dir_;
  const std::string file_ = dir_.File("shell.db");

 private:
  // The shell with our file as its argument, `inputFile` as its standard input and both output
  // streams written to `outputFile`, with no command shell in between; true when it ran and
  // exited.
  bool Run(const std::string& inputFile, const std::string& outputFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv = {const_cast<char*>(kShell), const_cast<char*>(file_.c_str()),
                               nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, kShell, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status);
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
