// The data folder length rule of velotrix-host's start: each folder that holds database files may
// be as long as leaves its longest database path within SQLite's limit, one byte more is refused
// with the folder's name and length and the longest that would do. That the longest accepted
// folder opens every database is shown with the real program (host_long_home_road_test.cpp).
#include "host_session.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.h"
#include "platform/testing/scoped_temp_home.h"
#include "public/edition.h"

namespace velotrix::host {
namespace {

// The longest folder of each kind, by the longest database path below it (the default edition,
// the longest account number; the limit is 512 bytes less "-journal"):
// "/Norvaldia/QZ2012/users/4294967295/groupmsg.db" below the documents folder, "/documents..."
// below a data folder, "/Norvaldia/QZ2012//common.db" and "...//sys.db" below the per-user and the
// machine's data folders, "//QZ2012tmp_4294967295/Record.db" below the temporary folder.
constexpr size_t kLongestDocuments = 504 - 46;
constexpr size_t kLongestHome = kLongestDocuments - 10;
constexpr size_t kLongestUserData = 504 - 28;
constexpr size_t kLongestMachineData = 504 - 25;
constexpr size_t kLongestTemp = 504 - 32;

class DataFolderLength : public ::testing::Test {
 protected:
  // Paths over `variables`, short folders of the test's home for the others.
  platform::Paths PathsWith(std::map<std::string, std::string> variables) const {
    for (const char* name :
         {"XDG_DATA_HOME", "VELOTRIX_MACHINE_DIR", "XDG_DOCUMENTS_DIR", "TMPDIR"}) {
      variables.emplace(name, home_.Join(name));
    }
    variables.emplace("HOME", home_.Path());
    return platform::Paths([variables](const char* name) -> std::optional<std::string> {
      const auto it = variables.find(name);
      if (it == variables.end()) return std::nullopt;
      return it->second;
    });
  }
  testing::ScopedTempHome home_;
};

TEST_F(DataFolderLength, LongestFolderIsAcceptedAndOneByteMoreIsRefusedNamingBoth) {
  const struct {
    const char* variable;
    const char* suffix;  // what Paths adds to the variable's folder
    const char* name;
    size_t longestBytes;
  } kCases[] = {
      {"VELOTRIX_HOME", "", "the data folder", kLongestHome},
      {"XDG_DOCUMENTS_DIR", "", "the documents folder", kLongestDocuments},
      {"XDG_DATA_HOME", "/velotrix", "the per-user data folder", kLongestUserData},
      {"VELOTRIX_MACHINE_DIR", "", "the machine's data folder", kLongestMachineData},
      {"TMPDIR", "", "the temporary folder", kLongestTemp},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.variable);
    const bool isHome = std::string_view(c.variable) == "VELOTRIX_HOME";
    const size_t suffixBytes = std::string_view(c.suffix).size();
    const std::string fits = home_.MakeLongFolder(c.longestBytes - suffixBytes);
    EXPECT_TRUE(CheckDatabasePathLengths(PathsWith({{c.variable, fits}}), isHome ? fits : "").ok());

    const std::string tooLong = home_.MakeLongFolder(c.longestBytes - suffixBytes + 1);
    const Status refused =
        CheckDatabasePathLengths(PathsWith({{c.variable, tooLong}}), isHome ? tooLong : "");
    EXPECT_EQ(refused.message(),
              std::string(c.name) + " \"" + tooLong + c.suffix + "\" is " +
                  std::to_string(c.longestBytes + 1) +
                  " characters long; database paths must stay within SQLite's 512 bytes: choose a "
                  "folder of at most " +
                  std::to_string(c.longestBytes) + " characters");
  }
}

// A name that is not ASCII is counted as SQLite counts it, in bytes of UTF-8, and said so.
TEST_F(DataFolderLength, FolderThatIsNotAsciiIsCountedInBytes) {
  const std::string folder = home_.MakeLongFolder(kLongestHome - 1) + "\xC3\xA9";  // "é", two bytes
  const Status refused = CheckDatabasePathLengths(PathsWith({{"VELOTRIX_HOME", folder}}), folder);
  EXPECT_EQ(refused.message(),
            "the data folder \"" + folder + "\" is " + std::to_string(kLongestHome + 1) +
                " bytes (UTF-8) long; database paths must stay within SQLite's 512 bytes: choose a "
                "folder of at most " +
                std::to_string(kLongestHome) + " bytes (UTF-8)");
}

// `length` letters between two separators of `separator`: "\\fff\\". Built by appending (g++ 12
// at -O3 warns falsely on a text added to a made string).
std::string Between(char separator, size_t length) {
  std::string text(1, separator);
  text.append(length, 'f');
  text.push_back(separator);
  return text;
}

// The inner edition names an account's folder by the user name, which the start's check could not
// count: a login whose longest database path would pass the limit is refused, naming it and the
// longest name that fits; a name that fits exactly, and any name of the other editions, pass.
TEST(AccountFolderLength, InnerEditionRefusesAUserNameTooLongForTheDatabases) {
  // "users\" + name + "\groupmsg.db" below the message folder.
  const std::string messageFolder = Between('\\', 440);  // 442 bytes native
  const size_t longestName = 504 - 442 - 6 - 12;
  const std::string fits(longestName, 'n');
  const std::string tooLong(longestName + 1, 'n');
  EXPECT_TRUE(CheckAccountFolder(kEditionInner, messageFolder, fits).ok());
  for (int32_t edition : {0, kEditionEnglish}) {
    EXPECT_TRUE(CheckAccountFolder(edition, messageFolder, tooLong).ok());
  }
  EXPECT_TRUE(CheckAccountFolder(kEditionInner, "", tooLong).ok());
  std::string path = Between('/', 440);
  path.append("users/").append(tooLong).append("/groupmsg.db");
  std::string said = "the account \"";
  said.append(tooLong).append("\" cannot be stored here: its database \"").append(path);
  said.append("\" would be 505 bytes long; database paths must stay within SQLite's 512 bytes: ");
  said.append("a user name of at most ").append(std::to_string(longestName)).append(" bytes fits");
  EXPECT_EQ(CheckAccountFolder(kEditionInner, messageFolder, tooLong).message(), said);
  EXPECT_TRUE(CheckAccountFolder(kEditionInner, Between('\\', 500), "n")
                  .message()
                  .ends_with("no user name fits: choose a shorter data folder"));
}

// The inner edition refuses a user name that cannot be one folder, whose databases would open
// nowhere (or, for "..", in the folder of every account), saying why; the message folder plays no
// part. The other editions name the folder by the number and take any name.
TEST(AccountFolder, InnerEditionRefusesAUserNameThatCannotBeOneFolder) {
  const std::string messageFolder = "\\h\\documents\\Norvaldia\\NORVALDQZ\\";
  const struct {
    std::string name;
    std::string why;  // empty: taken
  } kCases[] = {
      {"corp\\alice",
       "the name holds a separator (\"/\" or \"\\\"), so it would name a folder inside "
       "another"},
      {"a/b",
       "the name holds a separator (\"/\" or \"\\\"), so it would name a folder inside another"},
      {".", "\".\" and \"..\" name folders that are there already"},
      {"..", "\".\" and \"..\" name folders that are there already"},
      {"", "the name is empty"},
      {std::string(256, 'n'),
       "the name is 256 bytes long (UTF-8); a folder's name holds at most 255"},
      {"\xF0\x9F\x98\x80",
       "the name holds U+1F600, a character that GBK, the code page of the paths, cannot "
       "write"},
      // GBK drops the tag characters without failing: the name would be alice's folder.
      {"alice\xF3\xA0\x80\x81",
       "the name holds U+E0001, a character that GBK, the code page of the paths, cannot "
       "write"},
      {"a\xE5\xBC\xA0\xF3\xA0\x81\xBF",
       "the name holds U+E007F, a character that GBK, the code page of the paths, cannot "
       "write"},
      {"a..b", ""},
      {"\xE5\xBC\xA0\xE4\xB8\x89", ""},
      {std::string(255, 'n'), ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const std::string& folder : {messageFolder, std::string()}) {
      const Status checked = CheckAccountFolder(kEditionInner, folder, c.name);
      EXPECT_EQ(checked.message(), c.why.empty()
                                       ? std::string()
                                       : "the user name " + QuoteEscaped(c.name) +
                                             " cannot name the account's folder: " + c.why);
    }
    for (int32_t edition : {0, kEditionEnglish}) {
      EXPECT_TRUE(CheckAccountFolder(edition, messageFolder, c.name).ok());
    }
  }
}

}  // namespace
}  // namespace velotrix::host
