// Data folders as long as the databases allow: a `--home` whose database files would get longer
// paths than SQLite opens is refused at the start, before anything is made in it, naming its
// length and the longest folder that would do; a folder of exactly that length holds every
// database of the account with the longest number, which logs in and keeps what it sends.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "host_road.h"
#include "litesql/path_limit.h"

// A namespace of its own: the road test files are compiled as one unit.
namespace velotrix::road::long_home {
namespace {

// Carol's number is the longest a 32-bit account number has; she shares a group with Bob.
constexpr char kCarolSeed[] = R"(
user id=4294967294 usernum=4294967295 name=carol password=pw3 nickname="Carol Chen"
contact owner=4294967294 user=1002 group=0
group id=5002 name="Long folders" creator=4294967294 members=4294967294,1002
)";

class LongHomeRoad : public HostRoad {
 protected:
  // velotrix-host with the data folder `home` (a native path), its output logged as `logName`.
  Result<std::unique_ptr<ChildProcess>> StartAt(const std::string& home,
                                                const std::string& logName) {
    return ChildProcess::Start(
        {kBin + "velotrix-host", "--home", home, "--server", ServerAddress()},
        {.environment = {{"VELOTRIX_NETWORK_ALIVE", "1"}},
         .pipeInput = true,
         .pipeOutput = true,
         .outputFile = home_.Join(logName)});
  }
};

TEST_F(LongHomeRoad, FolderTooLongForTheDatabasesIsRefusedAndTheLongestThatFitsHoldsThemAll) {
  ASSERT_NO_FATAL_FAILURE(StartServer({}, false, kCarolSeed));

  const std::string tooLong = home_.MakeLongFolder(1000);
  Result<std::unique_ptr<ChildProcess>> refused = StartAt(tooLong, "refused.log");
  ASSERT_TRUE(refused.ok()) << refused.message();
  EXPECT_EQ((*refused)->Finish(kWait), 1);
  const std::string said = ReadAll(home_.Join("refused.log"));
  EXPECT_NE(said.find("velotrix-host: the data folder \"" + tooLong +
                      "\" is 1000 characters long; database paths must stay within SQLite's 512 "
                      "bytes: choose a folder of at most "),
            std::string::npos)
      << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_TRUE(std::filesystem::is_empty(tooLong)) << "nothing is made in a refused folder";

  // The longest folder the refusal offers: every database of Carol's opens in it.
  const long long longest = NumberAfter(said, "choose a folder of at most ");
  ASSERT_GT(longest, 400) << said;
  const std::string fits = home_.MakeLongFolder(static_cast<size_t>(longest));
  Result<std::unique_ptr<ChildProcess>> process = StartAt(fits, "carol.log");
  ASSERT_TRUE(process.ok()) << process.message();
  Host carol(std::move(*process), "carol");
  ASSERT_NO_FATAL_FAILURE(LogInWithFolders(carol, "carol", "pw3"));
  carol.Command("send 1002 from the longest folder");
  carol.Command("gsend 5002 to the group from the longest folder");
  EXPECT_TRUE(carol.WaitFor("> gsend").has_value());

  // Each read once: it includes what was sent before its command.
  const std::vector<std::string> history = carol.Run("history 1002");
  EXPECT_TRUE(std::any_of(history.begin(), history.end(), [](const std::string& line) {
    return line.find("4294967294 message \"from the longest folder\"") != std::string::npos;
  })) << carol.Seen();
  const std::vector<std::string> groupHistory = carol.Run("ghistory 5002");
  EXPECT_TRUE(std::any_of(groupHistory.begin(), groupHistory.end(), [](const std::string& line) {
    return line.find("\"to the group from the longest folder\"") != std::string::npos;
  })) << carol.Seen();
  const std::vector<std::string> codes = carol.Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "UICODE_WRITE_FAILED"), 0) << carol.Seen();
  EXPECT_EQ(carol.Quit(), 1);  // Run's markers are wrong lines

  // The folder was as long as it could be: the longest database path in it is at the limit.
  size_t longestPath = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fits)) {
    if (entry.path().extension() == ".db") {
      longestPath = std::max(longestPath, entry.path().string().size());
    }
  }
  EXPECT_EQ(longestPath, litesql::kMaxDatabasePathBytes);
}

// The inner edition names an account's folder by its user name. At the longest --home it
// accepts, a user name too long for the databases' paths is refused at its login with the
// reason, and a short one logs in and keeps what it sends: never a login whose databases do not
// open. The program runs as an inner edition's installation has it: beside a pro.dat naming it.
TEST_F(LongHomeRoad, InnerEditionRefusesAUserNameTooLongForItsDatabases) {
  const std::string longName(40, 'u');
  ASSERT_NO_FATAL_FAILURE(StartServer(
      {}, false, "user id=1003 name=" + longName + " password=pw4 nickname=\"Long Name\"\n"));
  const std::string install = home_.Join("inner");
  std::filesystem::create_directories(install);
  std::filesystem::copy_file(kBin + "velotrix-host", install + "/velotrix-host-inner");
  std::ofstream(install + "/pro.dat") << "4";

  // 512 bytes less "-journal", less "/documents/Norvaldia/NORVALDQZ/users/" + a name of 10 +
  // "/groupmsg.db": the longest --home the inner edition takes at its start.
  const size_t longest = 504 - 37 - 10 - 12;
  auto start = [&](const std::string& home, const std::string& log) {
    return ChildProcess::Start(
        {install + "/velotrix-host-inner", "--home", home, "--server", ServerAddress()},
        {.environment = {{"VELOTRIX_NETWORK_ALIVE", "1"}},
         .pipeInput = true,
         .pipeOutput = true,
         .outputFile = home_.Join(log)});
  };
  Result<std::unique_ptr<ChildProcess>> refused =
      start(home_.MakeLongFolder(longest + 1), "inner-refused.log");
  ASSERT_TRUE(refused.ok()) << refused.message();
  EXPECT_EQ((*refused)->Finish(kWait), 1);
  EXPECT_NE(ReadAll(home_.Join("inner-refused.log"))
                .find("choose a folder of at most " + std::to_string(longest) + " characters"),
            std::string::npos)
      << ReadAll(home_.Join("inner-refused.log"));

  const std::string fits = home_.MakeLongFolder(longest);
  Result<std::unique_ptr<ChildProcess>> process = start(fits, "inner.log");
  ASSERT_TRUE(process.ok()) << process.message();
  Host host(std::move(*process), "inner");
  host.Command("login " + longName + " pw4");
  const std::optional<std::string> error = host.WaitFor("error: login: ");
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("the account \"" + longName + "\" cannot be stored here: its database \"" +
                        fits + "/documents/Norvaldia/NORVALDQZ/users/" + longName +
                        "/groupmsg.db\" would be 534 bytes long; database paths must stay within "
                        "SQLite's 512 bytes: a user name of at most 10 bytes fits"),
            std::string::npos)
      << *error;
  EXPECT_FALSE(std::filesystem::exists(fits + "/documents/Norvaldia/NORVALDQZ/users/" + longName));
  // A user name that cannot be one folder is refused the same way, saying why.
  for (const auto& [name, shown, why] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"corp\\alice", "corp\\\\alice", "holds a separator"},
           {"a/b", "a/b", "holds a separator"},
           {"..", "..", "\".\" and \"..\" name folders that are there already"}}) {
    SCOPED_TRACE(name);
    host.Command("login " + name + " pw1");
    const std::optional<std::string> refusal = host.WaitFor("error: login: ");
    ASSERT_TRUE(refusal.has_value());
    EXPECT_TRUE(refusal->starts_with("error: login: the user name \"" + shown +
                                     "\" cannot name the account's folder: "))
        << *refusal;
    EXPECT_NE(refusal->find(why), std::string::npos) << *refusal;
  }
  EXPECT_FALSE(std::filesystem::exists(fits + "/documents/Norvaldia/NORVALDQZ/users"));

  // A name that fits: every database opens, and what is sent is in the history.
  ASSERT_NO_FATAL_FAILURE(LogIn(host, "alice", "pw1"));
  host.Command("send 1002 from the inner edition");
  const std::vector<std::string> history = host.Run("history 1002");
  EXPECT_TRUE(std::any_of(history.begin(), history.end(), [](const std::string& line) {
    return line.find("1001 message \"from the inner edition\"") != std::string::npos;
  })) << host.Seen();
  const std::vector<std::string> codes = host.Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "UICODE_WRITE_FAILED"), 0) << host.Seen();
  EXPECT_TRUE(
      std::filesystem::exists(fits + "/documents/Norvaldia/NORVALDQZ/users/alice/MsgDB.db"));
  EXPECT_EQ(host.Quit(), 1);  // the refused login, and Run's markers
}

}  // namespace
}  // namespace velotrix::road::long_home
