// sys.db: the updater's addresses ("Renewer_") and the configuration row ("Config_").
#include <gtest/gtest.h>

#include "db/sys_db_access.h"
#include "stowbase/testing/sys_db_test_support.h"

namespace velotrix::testing {
namespace {

using SysDBUpdateTest = SysDBTest;

// Spells the addresses out again instead of calling the builders, so a changed path in MakeRenewer
// fails the tests.
RenewerRecord Addresses(const std::string& host) {
  return RenewerRecord{"http://" + host + "/qz/release/num", "http://" + host + "/qz/release/xml",
                       "http://" + host + "/qz/release/getfile/",
                       "http://" + host + "/qz/release/download/", ""};
}

// Leaves the version out, because it comes from another table than the addresses; tests that care
// check it themselves.
void ExpectAddresses(const RenewerRecord& actual, const RenewerRecord& expected) {
  EXPECT_EQ(actual.versionUrl, expected.versionUrl);
  EXPECT_EQ(actual.versionListUrl, expected.versionListUrl);
  EXPECT_EQ(actual.downloadUrl, expected.downloadUrl);
  EXPECT_EQ(actual.releaseDownloadUrl, expected.releaseDownloadUrl);
}

// Opens one database and changes the install type between loads, so each case must find its own
// row among the six stored ones.
TEST_F(SysDBUpdateTest, DefaultsServeEachInstallTypeFromItsHost) {
  const struct {
    int32_t installType;
    const char* host;
  } cases[] = {{0, "web.cn.test"}, {1, "web.cn.test"},       {2, "web.cn.test"},
               {3, "web.cn.test"}, {4, "web.int.test:1029"}, {5, "web.en.test"}};
  Open(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installType);
    // Takes effect on the next call, since the install type is asked for each time and not kept
    // from Open.
    links_->installType = c.installType;
    RenewerRecord record;
    ASSERT_TRUE(Access().LoadRenewerRecord(record));
    ExpectAddresses(record, Addresses(c.host));
    EXPECT_EQ(record.version, "2.0.24.0");
  }
  // Still six after six loads: every type found its row, so none was added.
  EXPECT_EQ(Count("Renewer_"), 6);
  EXPECT_EQ(Text("SELECT count(*) FROM Renewer_ WHERE currentVersion_=''"), "6");
}

TEST_F(SysDBUpdateTest, ConfigDefaultsFollowTheProductType) {
  const struct {
    int32_t productType;
    int32_t friendMax;
    const char* imageHost;
  } cases[] = {{0, 300, "img.cn.test"}, {4, 30000, "web.int.test:1029"}, {5, 300, "img.en.test"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.productType);
    // Each case needs an empty folder, because the configuration row is stored for the product
    // type in use at that time and an existing database would keep the row of the case before.
    litesql::testing::TempDir folder;
    links_->folder = litesql::testing::PathText(folder.native()) + "\\";
    CSysDBAccess& access = Open(c.productType);
    // Starts at a value no case expects, so a getter that reports success without writing is
    // noticed.
    int32_t installType = -1;
    ASSERT_TRUE(access.GetConfigInstallType(installType));
    EXPECT_EQ(installType, c.productType);

    using Getter = bool (CSysDBAccess::*)(int32_t&);
    // Member function pointers let one loop check the nine numeric getters. The friend limit is
    // the one that varies with the product type.
    const std::pair<Getter, int32_t> limits[] = {
        {&CSysDBAccess::GetConfigFriendMax, c.friendMax},
        {&CSysDBAccess::GetConfigUserGroupMax, 20},
        {&CSysDBAccess::GetConfigRecentMax, 50},
        {&CSysDBAccess::GetConfigBlackMax, 50},
        {&CSysDBAccess::GetConfigGroupUserMax, 300},
        {&CSysDBAccess::GetConfigCGroupMax, 5},
        {&CSysDBAccess::GetConfigAddGroupMax, 20},
        {&CSysDBAccess::GetConfigPicHeight, 100},
        {&CSysDBAccess::GetConfigPicWeight, 100},
    };
    size_t index = 0;
    for (const auto& [getter, expected] : limits) {
      // Puts the position in the table into a failure message, since the getters' names do not
      // appear there.
      SCOPED_TRACE(index++);
      int32_t value = -1;
      ASSERT_TRUE((access.*getter)(value));
      EXPECT_EQ(value, expected);
    }
    std::string upload, download;
    ASSERT_TRUE(access.GetConfigFaceUploadUrl(upload));
    ASSERT_TRUE(access.GetConfigFaceDownloadUrl(download));
    // A single percent sign: the doubled one of the pattern was reduced when the host was filled
    // in.
    EXPECT_EQ(upload, "http://" + std::string(c.imageHost) + "/qz/image/upload?token=%s");
    EXPECT_EQ(download,
              "http://" + std::string(c.imageHost) + "/qz/image/download?token=%s&fileid=%s");
    // Closes the database before folder goes out of scope and removes its directory; Windows does
    // not delete a file that is still open.
    access_.reset();
  }
}

// Setters once wrote the first row of the table (install type 0's) while the loader read the
// install type's row, so a changed address never came back outside the Chinese edition.
TEST_F(SysDBUpdateTest, SettersWriteTheRowTheLoaderReads) {
  // Type 5 has the last row of the defaults, so a setter that wrote the table's first row would be
  // caught by the load below.
  Open(5);
  ASSERT_TRUE(Access().SetRenewerVersionUrl("http://v.test/num"));
  ASSERT_TRUE(Access().SetRenewerVersionListUrl("http://v.test/xml"));
  ASSERT_TRUE(Access().SetRenewerDownloadUrl("http://v.test/get/"));
  ASSERT_TRUE(Access().SetRenewerReleaseDownloadUrl("http://v.test/dl/"));
  RenewerRecord record;
  ASSERT_TRUE(Access().LoadRenewerRecord(record));
  ExpectAddresses(record, {"http://v.test/num", "http://v.test/xml", "http://v.test/get/",
                           "http://v.test/dl/", ""});
  // Switching to type 0 shows that the four setters left another type's row unchanged.
  links_->installType = 0;
  RenewerRecord chinese;
  ASSERT_TRUE(Access().LoadRenewerRecord(chinese));
  ExpectAddresses(chinese, Addresses("web.cn.test"));
}

// Follows the version through both tables: saving a record changes "Renewer_", while the loader
// goes on reporting "Config_" until that is set too.
TEST_F(SysDBUpdateTest, SavedVersionGoesToRenewerAndTheLoaderReportsConfig) {
  Open(0);
  RenewerRecord saved = Addresses("new.test");
  saved.version = "2.0.30.0";
  ASSERT_TRUE(Access().SaveRenewerRecord(saved));
  EXPECT_EQ(Text("SELECT currentVersion_ FROM Renewer_ WHERE installType_=0"), "2.0.30.0");
  RenewerRecord loaded;
  ASSERT_TRUE(Access().LoadRenewerRecord(loaded));
  ExpectAddresses(loaded, saved);
  EXPECT_EQ(loaded.version, "2.0.24.0");

  ASSERT_TRUE(Access().SetConfigVersion("2.0.30.0"));
  // Goes through a reopened database, so the values must come from the file and not from the first
  // object.
  ASSERT_TRUE(Reopen().LoadRenewerRecord(loaded));
  EXPECT_EQ(loaded.version, "2.0.30.0");
  EXPECT_EQ(Count("Renewer_"), 6);
}

// Empties both tables after Open to show the difference: the updater's rows come back on the next
// access, the configuration row does not.
TEST_F(SysDBUpdateTest, EmptyTables) {
  Open(0);
  Execute("DELETE FROM Renewer_");
  Execute("DELETE FROM Config_");
  RenewerRecord record;
  record.version = "untouched";
  ASSERT_TRUE(Access().LoadRenewerRecord(record));
  // Six rows, although the call asked for type 0: into an empty table the whole set is stored.
  EXPECT_EQ(Count("Renewer_"), 6);
  ExpectAddresses(record, Addresses("web.cn.test"));
  // With no configuration row the loader skips the version, so the caller's text remains.
  EXPECT_EQ(record.version, "untouched");

  int32_t value = -1;
  std::string url = "untouched";
  EXPECT_FALSE(Access().GetConfigPicWeight(value));
  EXPECT_FALSE(Access().GetConfigFaceDownloadUrl(url));
  EXPECT_EQ(value, -1);
  EXPECT_EQ(url, "untouched");
  // Reports success with nothing to update, unlike the getters above, which return false on the
  // same empty table.
  EXPECT_TRUE(Access().SetConfigVersion("9.9.9.9"));
  EXPECT_EQ(Count("Config_"), 0);

  Execute("DELETE FROM Renewer_");
  ASSERT_TRUE(Access().SetRenewerVersionUrl("http://v.test/num"));
  // The setter restores the defaults before its change, so it leaves six rows and not a single
  // one.
  EXPECT_EQ(Count("Renewer_"), 6);
}

// A loader that found no row of its install type once appended all six defaults on every call.
TEST_F(SysDBUpdateTest, MissingInstallTypeRowIsAddedOnce) {
  Open(2);
  Execute("DELETE FROM Renewer_ WHERE installType_=2");
  // The first call adds the missing row and the next two must find it; the count of six also shows
  // that the other five were not added again.
  for (int call = 0; call < 3; ++call) {
    RenewerRecord record;
    ASSERT_TRUE(Access().LoadRenewerRecord(record));
    ExpectAddresses(record, Addresses("web.cn.test"));
  }
  EXPECT_EQ(Count("Renewer_"), 6);
  EXPECT_EQ(Text("SELECT count(*) FROM Renewer_ WHERE installType_=2"), "1");
}

TEST_F(SysDBUpdateTest, InstallTypeWithoutDefaultsGetsARowOfItsOwnWhenSet) {
  Open(0);
  // Type 7 has no default row, so loading succeeds with an empty record and leaves the table at
  // six rows.
  links_->installType = 7;
  RenewerRecord record;
  ASSERT_TRUE(Access().LoadRenewerRecord(record));
  EXPECT_EQ(record.versionUrl, "");
  EXPECT_EQ(Count("Renewer_"), 6);
  ASSERT_TRUE(Access().SetRenewerVersionUrl("http://seven.test/num"));
  ASSERT_TRUE(Access().LoadRenewerRecord(record));
  EXPECT_EQ(record.versionUrl, "http://seven.test/num");
  // The seventh row is the one ChangeRenewerRow made for type 7.
  EXPECT_EQ(Count("Renewer_"), 7);
}

// An install type the system cache never read selects nothing and writes nothing.
TEST_F(SysDBUpdateTest, UnknownInstallTypeIsNotUsed) {
  Open(0);
  Execute("DELETE FROM Renewer_");
  // An empty optional stands for an unknown install type. The table was emptied first, so a call
  // that stored defaults before checking the type would show up in the count.
  links_->installType.reset();
  RenewerRecord record;
  record.versionUrl = "untouched";
  EXPECT_FALSE(Access().LoadRenewerRecord(record));
  EXPECT_FALSE(Access().SetRenewerDownloadUrl("http://x.test/"));
  EXPECT_EQ(record.versionUrl, "untouched");
  EXPECT_EQ(Count("Renewer_"), 0);
}

}  // namespace
}  // namespace velotrix::testing
