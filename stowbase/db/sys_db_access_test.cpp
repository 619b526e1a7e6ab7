// sys.db's access object: the defaults of a new file per product type, reopening, the refill after
// a schema change (and what a failed refill keeps), the singleton, an absent database, and a change
// in every table surviving a restart.
#include "db/sys_db_access.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "stowbase/testing/settings_db_test_support.h"
#include "stowbase/testing/sys_db_test_support.h"

namespace velotrix::testing {
namespace {

using ::testing::ElementsAre;

// Runs the sys.db access object on files in temporary folders and checks what survives opening,
// reopening and refilling. The SysDBAccessTest cases open a database through the fixture, alter it
// by the object's own methods or by raw SQL, and compare row counts with kChineseCounts. Folder
// and product type reach the object through links_, so a test sets them before it opens. The
// SysDBInstanceTest cases use the shared instance instead and judge by links_->folderRequests how
// often one was created.
struct TableCount {
  const char* table;
  int rows;
};

// The tables in fill order, with their default row counts for the Chinese editions.
constexpr TableCount kChineseCounts[] = {
    {"ServerInfo_", 6},   {"LoginStatus_", 5}, {"Renewer_", 6},    {"SystemSetting_", 1},
    {"EmotionShow_", 40}, {"Headimage_", 14},  {"GroupType_", 17}, {"QZURL_", 7},
    {"PlatformInfo_", 6}, {"Config_", 1},      {"SkinMgr_", 7},    {"Sensitive_", 46},
    {"HotKey_", 7},
};

// Answers from kChineseCounts, except that product type 4 has 6 group types instead of 17 and no
// sensitive words instead of 46. The names are compared as string_view because == on two const
// char* would compare addresses. An unlisted table gives -1, which no row count can equal.
int DefaultCount(const char* table, int32_t productType) {
  if (productType == 4 && std::string_view(table) == "GroupType_") return 6;
  if (productType == 4 && std::string_view(table) == "Sensitive_") return 0;
  for (const TableCount& count : kChineseCounts) {
    if (std::string_view(count.table) == table) return count.rows;
  }
  return -1;
}

class SysDBAccessTest : public SysDBTest {
 protected:
  int TotalRows() {
    int total = 0;
    for (const TableCount& count : kChineseCounts) total += Count(count.table);
    return total;
  }
  void ExpectDefaultCounts(int32_t productType) {
    for (const TableCount& count : kChineseCounts) {
      SCOPED_TRACE(count.table);
      EXPECT_EQ(Count(count.table), DefaultCount(count.table, productType));
    }
  }
  // Makes the recorded statement of HotKey_ differ from the schema, as an older program's would.
  void AgeHotKeySchema() {
    // Only the text stored in schema_ changes; the HotKey_ table itself keeps its columns and
    // rows. The next open finds the recorded statement different and takes that for a schema
    // change.
    Execute(
        "UPDATE schema_ SET sql_='CREATE TABLE HotKey_ (id_ INTEGER PRIMARY KEY,type_ "
        "TEXT,hotkeytype_ INTEGER)' WHERE name_='HotKey_'");
  }
};

TEST_F(SysDBAccessTest, NewFileHoldsTheDefaultsOfItsProductType) {
  // The totals are sums over the default counts: 163 rows in full, and 163 - 11 - 46 = 106 for
  // type 4, because GroupType_ drops from 17 rows to 6 and Sensitive_ from 46 to 0.
  const struct {
    int32_t productType;
    int total;
  } cases[] = {{0, 163}, {4, 106}, {5, 163}, {2, 163}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.productType);
    litesql::testing::TempDir folder;
    links_->folder = litesql::testing::PathText(folder.native()) + "\\";
    ASSERT_NE(Open(c.productType).GetDatabase(), nullptr);
    EXPECT_EQ(TotalRows(), c.total);
    ExpectDefaultCounts(c.productType);
    EXPECT_EQ(Text("SELECT installType_ FROM Config_"), std::to_string(c.productType));
    EXPECT_FALSE(Db().needsUpgrade());
    // The folder is destroyed at the end of this pass while access_ would outlive it, so the
    // access object has to go first.
    access_.reset();
  }
}

// The changed server is the probe: a refill would put the default host back and still leave 163
// rows, so the count alone could not show it.
TEST_F(SysDBAccessTest, ReopeningAnUnchangedFileWritesNothing) {
  ASSERT_TRUE(Open(0).SetServer("changed.test", 8443));
  Reopen();
  EXPECT_EQ(TotalRows(), 163);
  ServerRecord server;
  ASSERT_TRUE(Access().LoadServer(server));
  EXPECT_EQ(server.host, "changed.test");
  EXPECT_EQ(server.port, 8443);
}

TEST_F(SysDBAccessTest, SchemaChangeResetsEveryTableToTheCurrentDefaults) {
  Open(0);
  ASSERT_TRUE(Access().SetServer("changed.test", 8443));
  Execute("INSERT INTO EmotionShow_ (emotionID_) VALUES (99)");
  Execute("DELETE FROM Headimage_");
  AgeHotKeySchema();
  // Changed before the reopen, so that the refill must use the current product type, 4, and not
  // the 0 stored in Config_ when the file was made.
  links_->productType = 4;

  ASSERT_NE(Reopen().GetDatabase(), nullptr);
  EXPECT_EQ(TotalRows(), 106);
  ExpectDefaultCounts(4);
  EXPECT_EQ(Text("SELECT installType_ FROM Config_"), "4");
  EXPECT_EQ(Text("SELECT serverIP_ FROM ServerInfo_ WHERE installType_=0"), "login.cn.test");
  EXPECT_FALSE(Db().needsUpgrade());
}

TEST_F(SysDBAccessTest, FailedRefillKeepsTheOldRows) {
  // Type 0 matters here: it has 46 Sensitive_ rows to insert, whereas type 4 has none and the
  // trigger below would not fire.
  Open(0);
  ASSERT_TRUE(Access().SetServer("changed.test", 8443));
  AgeHotKeySchema();
  // Sensitive_ is filled late, so the refill fails after emptying and refilling most tables.
  Execute(
      "CREATE TRIGGER refuse BEFORE INSERT ON Sensitive_ BEGIN SELECT RAISE(ABORT,'full'); END");

  ASSERT_NE(Reopen().GetDatabase(), nullptr);
  EXPECT_FALSE(Db().needsUpgrade());
  EXPECT_EQ(TotalRows(), 163);
  ExpectDefaultCounts(0);
  // A refill would have left login.cn.test here. RAISE(ABORT) undoes only the failing INSERT, so
  // keeping the changed host takes a rollback of the whole refill, including the tables already
  // emptied and filled.
  EXPECT_EQ(Text("SELECT serverIP_ FROM ServerInfo_ WHERE installType_=0"), "changed.test");

  // The statement has to be aged again because the reopen brought schema_ up to date. The trigger
  // is still in the file, so the refill fails once more, and this time the failure shows in the
  // result of Open.
  AgeHotKeySchema();
  EXPECT_FALSE(Access().Open());
  EXPECT_EQ(TotalRows(), 163);
}

// Runs the same checks for two folders that cannot hold a database; in the second, a file stands
// where the directory should be. A failed operation must return false and leave the caller's
// values alone, which is why the outputs start with recognisable contents.
TEST_F(SysDBAccessTest, UnusableFolderLeavesNoDatabaseAndEveryOperationFails) {
  const struct {
    const char* name;
    std::string folder;
  } folders[] = {
      {"unknown", ""},
      {"a file in the way", litesql::testing::PathText(dir_.File("velotrix.conf")) + "\\"},
  };
  for (const auto& f : folders) {
    SCOPED_TRACE(f.name);
    links_->folder = f.folder;
    CSysDBAccess& access = Reopen();
    EXPECT_FALSE(access.Open());
    EXPECT_EQ(access.GetDatabase(), nullptr);

    RenewerRecord renewer{"a", "b", "c", "d", "e"};
    ServerRecord server{"host", 7};
    int32_t number = 7;
    std::string text = "kept";
    std::map<int32_t, HeadImageInfo> images;
    std::vector<std::u16string> words;
    const std::function<bool()> operations[] = {
        [&] { return access.LoadRenewerRecord(renewer); },
        [&] { return access.SaveRenewerRecord(renewer); },
        [&] { return access.SetRenewerVersionUrl("x"); },
        [&] { return access.SetConfigVersion("x"); },
        [&] { return access.GetConfigFriendMax(number); },
        [&] { return access.GetConfigFaceUploadUrl(text); },
        [&] { return access.GetConfigInstallType(number); },
        [&] { return access.LoadServer(server); },
        [&] { return access.SetServer("x", 1); },
        [&] { return access.LoadSkinPaths(text, text, number, 2052); },
        [&] { return access.LoadLoginStatuses(images); },
        [&] { return access.LoadGroupTypes(images); },
        [&] { return access.LoadSensitiveWords(words); },
        [&] { return access.LoadSysHeadImages(images); },
        [&] { return access.FillConfigDefaults(); },
        [&] { return access.FillSensitiveWordDefaults(); },
    };
    for (const auto& operation : operations) EXPECT_FALSE(operation());
    access.FillServerInfoDefaults();
    access.FillDefaultRows();
    EXPECT_EQ(renewer.version, "e");
    EXPECT_EQ(server.host, "host");
    EXPECT_EQ(number, 7);
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(images.empty());
  }
}

// Each case names a table, a change and a test for that change. The loop runs the test three
// times: before the change, where it must fail, after it, and again after a reopen, where a refill
// with defaults would make it fail.
TEST_F(SysDBAccessTest, EveryTableKeepsAChangeAcrossARestart) {
  struct Case {
    const char* table;
    std::function<bool(CSysDBAccess&)> change;
    std::function<bool(CSysDBAccess&)> changeIsThere;
  };
  const Case cases[] = {
      {"ServerInfo_", [](CSysDBAccess& a) { return a.SetServer("moved.test", 9000); },
       [](CSysDBAccess& a) {
         ServerRecord s;
         return a.LoadServer(s) && s.host == "moved.test" && s.port == 9000;
       }},
      {"Renewer_", [](CSysDBAccess& a) { return a.SetRenewerDownloadUrl("http://dl.test/"); },
       [](CSysDBAccess& a) {
         RenewerRecord r;
         return a.LoadRenewerRecord(r) && r.downloadUrl == "http://dl.test/";
       }},
      {"Config_", [](CSysDBAccess& a) { return a.SetConfigVersion("2.1.0.0"); },
       [](CSysDBAccess& a) {
         RenewerRecord r;
         return a.LoadRenewerRecord(r) && r.version == "2.1.0.0";
       }},
      {"LoginStatus_",
       [this](CSysDBAccess&) {
         Execute("UPDATE LoginStatus_ SET statusName_='Common_Gone' WHERE status_=2");
         return true;
       },
       [](CSysDBAccess& a) {
         // Login statuses are delivered in HeadImageInfo, with the statusName_ column in headMd5.
         std::map<int32_t, HeadImageInfo> m;
         return a.LoadLoginStatuses(m) && m[2].headMd5 == "Common_Gone";
       }},
      {"SystemSetting_",
       [this](CSysDBAccess&) {
         Execute("UPDATE SystemSetting_ SET videoMTType_=1");
         return true;
       },
       [](CSysDBAccess& a) {
         SystemSettingRecord s;
         return a.LoadSystemSetting(s) && s.videoMTType == 1 && s.dataMTType == 2;
       }},
      {"EmotionShow_",
       [this](CSysDBAccess&) {
         Execute("UPDATE EmotionShow_ SET emotionUse_=0 WHERE emotionID_=7");
         return true;
       },
       [](CSysDBAccess& a) {
         std::map<int32_t, EmotionInfo> m;
         return a.LoadSysEmotions(m) && !m[7].emotionUse && m[8].emotionUse;
       }},
      {"Headimage_",
       [this](CSysDBAccess&) {
         Execute("UPDATE Headimage_ SET headMD5_='abc' WHERE headid_=3");
         return true;
       },
       [](CSysDBAccess& a) {
         std::map<int32_t, HeadImageInfo> m;
         return a.LoadSysHeadImages(m) && m[3].headMd5 == "abc";
       }},
      {"GroupType_",
       [this](CSysDBAccess&) {
         Execute("DELETE FROM GroupType_ WHERE grouptypeid_>3");
         return true;
       },
       [](CSysDBAccess& a) {
         // Of the 17 default group types, deleting those above 3 removes 14 and leaves 3.
         std::map<int32_t, HeadImageInfo> m;
         return a.LoadGroupTypes(m) && m.size() == 3;
       }},
      {"QZURL_",
       [this](CSysDBAccess&) {
         Execute("UPDATE QZURL_ SET helpurl_='http://help.test' WHERE installType_=1");
         return true;
       },
       [](CSysDBAccess& a) {
         std::map<int32_t, QZUrlRecord> m;
         return a.LoadQZUrls(m, 2052) && m[1].helpurl == "http://help.test";
       }},
      {"PlatformInfo_",
       [this](CSysDBAccess&) {
         Execute("UPDATE PlatformInfo_ SET encryptpassword_=0 WHERE platformType_=1");
         return true;
       },
       [](CSysDBAccess& a) {
         std::map<int32_t, PlatformLoginRecord> m;
         return a.LoadPlatformMap(m) && !m[1].encryptPassword && m[0].encryptPassword;
       }},
      {"SkinMgr_",
       [this](CSysDBAccess&) {
         Execute("UPDATE SkinMgr_ SET releasepath_='..\\skin\\new.pkg' WHERE installType_=0");
         return true;
       },
       [](CSysDBAccess& a) {
         std::string debug, release;
         int32_t style = 0;
         return a.LoadSkinPaths(debug, release, style, 2052) && release == "..\\skin\\new.pkg";
       }},
      {"Sensitive_",
       [this](CSysDBAccess&) {
         Execute("INSERT INTO Sensitive_ (type_,sensiname_) VALUES ('Sensitive','spam')");
         return true;
       },
       [](CSysDBAccess& a) {
         std::vector<std::u16string> words;
         return a.LoadSensitiveWords(words) && words.size() == 47 && words.back() == u"spam";
       }},
      {"HotKey_",
       [this](CSysDBAccess&) {
         Execute("UPDATE HotKey_ SET shiftkeyset_=1 WHERE hotkeytype_=6");
         return true;
       },
       [](CSysDBAccess& a) {
         std::map<int32_t, HotKeyRecord> m;
         return a.LoadSysHotKeys(m) && m[6].shift && !m[5].shift;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    litesql::testing::TempDir folder;
    links_->folder = litesql::testing::PathText(folder.native()) + "\\";
    CSysDBAccess& access = Open(0);
    EXPECT_FALSE(c.changeIsThere(access));  // a default row, not yet the change
    ASSERT_TRUE(c.change(access));
    EXPECT_TRUE(c.changeIsThere(access));
    EXPECT_TRUE(c.changeIsThere(Reopen()));
    // The total stays at 163 unless the change itself adds or removes rows: 164 for Sensitive_,
    // and 149 for GroupType_.
    EXPECT_EQ(TotalRows(), 163 + (std::string_view(c.table) == "Sensitive_" ? 1 : 0) -
                               (std::string_view(c.table) == "GroupType_" ? 14 : 0));
    access_.reset();
  }
}

// The process-wide instance, on links installed for the test.
class SysDBInstanceTest : public SysDBTest {
 protected:
  SysDBInstanceTest() { CSysDBAccess::SetLinks(links_); }
  // The instance is released while its links are still installed. Clearing both keeps the next
  // test from getting this one's database.
  ~SysDBInstanceTest() override {
    CSysDBAccess::ReleaseInstance();
    CSysDBAccess::SetLinks(nullptr);
  }
};

TEST_F(SysDBInstanceTest, ReleasingWithoutAnInstanceCreatesNone) {
  // Creating an instance asks the links for a folder, so zero requests show that none was made
  // merely to be released.
  CSysDBAccess::ReleaseInstance();
  EXPECT_EQ(links_->folderRequests, 0);
}

TEST_F(SysDBInstanceTest, ReleaseClosesAndTheNextGetReopensTheSameFile) {
  const std::shared_ptr<CSysDBAccess> first = CSysDBAccess::GetInstance();
  EXPECT_EQ(CSysDBAccess::GetInstance(), first);
  ASSERT_TRUE(first->SetConfigVersion("3.0.0.0"));
  CSysDBAccess::ReleaseInstance();

  // The variable first still owns the old object here, so the new instance must be able to open
  // the file while that object exists.
  const std::shared_ptr<CSysDBAccess> second = CSysDBAccess::GetInstance();
  EXPECT_EQ(links_->folderRequests, 2);
  RenewerRecord record;
  ASSERT_TRUE(second->LoadRenewerRecord(record));
  EXPECT_EQ(record.version, "3.0.0.0");
  int32_t friendMax = 0;
  ASSERT_TRUE(second->GetConfigFriendMax(friendMax));
  EXPECT_EQ(friendMax, 300);
}

TEST_F(SysDBInstanceTest, ConcurrentFirstCallsCreateOneInstance) {
  // Equal pointers alone would not reveal a second instance that was built and then dropped; the
  // single folder request checked below rules that out.
  const auto seen = InstancesOfConcurrentFirstCalls(&CSysDBAccess::GetInstance);
  for (const std::shared_ptr<CSysDBAccess>& access : seen) EXPECT_EQ(access, seen.front());
  EXPECT_EQ(links_->folderRequests, 1);
}

TEST_F(SysDBInstanceTest, WithoutAHostEveryOperationFails) {
  // Undoes the fixture's SetLinks before the first GetInstance. The caller still gets an object,
  // not null, but one without a database.
  CSysDBAccess::SetLinks(nullptr);
  const std::shared_ptr<CSysDBAccess> access = CSysDBAccess::GetInstance();
  ASSERT_NE(access, nullptr);
  EXPECT_EQ(access->GetDatabase(), nullptr);
  std::map<int32_t, HotKeyRecord> hotKeys;
  EXPECT_FALSE(access->LoadSysHotKeys(hotKeys));
  EXPECT_TRUE(hotKeys.empty());
}

}  // namespace
}  // namespace velotrix::testing
