// sys.db: the login server of each install type, the media settings and the skins.
#include <gtest/gtest.h>

#include "db/sys_db_access.h"
#include "public/string_conversion.h"
#include "stowbase/testing/sys_db_test_support.h"

namespace velotrix::testing {
namespace {

using SysDBServerTest = SysDBTest;

// Covers both ends of the shared range, 0 and 3, and the two install types with a host of their
// own.
TEST_F(SysDBServerTest, NewFileServesTheServerOfTheEdition) {
  const struct {
    int32_t productType;
    const char* host;
    uint16_t port;
  } cases[] = {{0, "login.cn.test", 443},
               {3, "login.cn.test", 443},
               {4, "login.int.test", 1114},
               {5, "login.en.test", 443}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.productType);
    // A new folder for each case, so that the defaults are written anew for that product type.
    litesql::testing::TempDir folder;
    links_->folder = litesql::testing::PathText(folder.native()) + "\\";
    ServerRecord server;
    ASSERT_TRUE(Open(c.productType).LoadServer(server));
    EXPECT_EQ(server.host, c.host);
    EXPECT_EQ(server.port, c.port);
    // Lets go of the database before the folder leaves scope at the end of the pass.
    access_.reset();
  }
}

// The file is made for install type 4, so getting the server of type 0 shows that the empty table
// was read as 0.
TEST_F(SysDBServerTest, EmptyConfigReadsAsInstallTypeZero) {
  Open(4);
  Execute("DELETE FROM Config_");
  // A value the call must overwrite, as the expected result is 0.
  int32_t installType = -1;
  ASSERT_TRUE(Access().GetConfigInstallType(installType));
  EXPECT_EQ(installType, 0);
  ServerRecord server;
  ASSERT_TRUE(Access().LoadServer(server));
  EXPECT_EQ(server.host, "login.cn.test");
}

// LoadServer once went on with whatever install type a failed read had left behind.
TEST_F(SysDBServerTest, UnreadableInstallTypeSelectsNothing) {
  Open(0);
  // Makes the selection itself fail. Deleting the rows would leave a readable, empty table, which
  // counts as install type 0.
  Execute("DROP TABLE Config_");
  // Any value that must still be there after the failed read.
  int32_t installType = 42;
  EXPECT_FALSE(Access().GetConfigInstallType(installType));
  EXPECT_EQ(installType, 42);
  ServerRecord server{"untouched", 1};
  EXPECT_FALSE(Access().LoadServer(server));
  EXPECT_EQ(server.host, "untouched");
  EXPECT_FALSE(Access().SetServer("x.test", 80));
  // Asked through SQL, since LoadServer cannot answer without an install type.
  EXPECT_EQ(Text("SELECT count(*) FROM ServerInfo_ WHERE serverIP_='x.test'"), "0");
}

// SetServer once wrote the first row (install type 0's) while LoadServer read the install type's.
TEST_F(SysDBServerTest, SetServerWritesTheRowLoadServerReads) {
  // Types 0 and 3 start with the same host, so after the change their rows show which one was
  // written.
  Open(3);
  ASSERT_TRUE(Access().SetServer("moved.test", 8443));
  ServerRecord server;
  // Reads through Reopen(), so the new server must have reached the file.
  ASSERT_TRUE(Reopen().LoadServer(server));
  EXPECT_EQ(server.host, "moved.test");
  EXPECT_EQ(server.port, 8443);
  EXPECT_EQ(Text("SELECT serverIP_ FROM ServerInfo_ WHERE installType_=0"), "login.cn.test");
  // The row was changed in place, not added.
  EXPECT_EQ(Count("ServerInfo_"), 6);
}

TEST_F(SysDBServerTest, SetServerOnAnEmptyTableWritesTheDefaultsFirst) {
  Open(0);
  Execute("DELETE FROM ServerInfo_");
  ASSERT_TRUE(Access().SetServer("moved.test", 8443));
  // Six, not seven: the defaults were stored and the one for type 0 was then changed.
  EXPECT_EQ(Count("ServerInfo_"), 6);
  // Defaults are stored in install type order, so the lowest id belongs to type 0.
  EXPECT_EQ(Text("SELECT serverIP_ FROM ServerInfo_ ORDER BY id_ LIMIT 1"), "moved.test");
  EXPECT_EQ(Text("SELECT serverIP_ FROM ServerInfo_ WHERE installType_=5"), "login.en.test");
}

// An install type without default rows once grew the table by six rows per call.
TEST_F(SysDBServerTest, InstallTypeWithoutDefaultsKeepsTheTableStable) {
  Open(0);
  // Changed in the table because that is where LoadServer gets its install type; 7 has no default
  // row.
  Execute("UPDATE Config_ SET installType_=7");
  ServerRecord server{"untouched", 1};
  // Each call finds no row and no matching default, so it succeeds, stores nothing and leaves
  // `server` alone.
  for (int call = 0; call < 3; ++call) ASSERT_TRUE(Access().LoadServer(server));
  EXPECT_EQ(server.host, "untouched");
  EXPECT_EQ(Count("ServerInfo_"), 6);
  // Here the missing row is created, which makes seven rows and gives LoadServer something to
  // read.
  ASSERT_TRUE(Access().SetServer("seven.test", 7000));
  ASSERT_TRUE(Access().LoadServer(server));
  EXPECT_EQ(server.host, "seven.test");
  EXPECT_EQ(server.port, 7000);
  EXPECT_EQ(Count("ServerInfo_"), 7);
}

TEST_F(SysDBServerTest, PortsOutsideTcpRangeAreRefused) {
  Open(0);
  // 65536 is the first value above the range and 65535, accepted below, the last one inside it.
  EXPECT_FALSE(Access().SetServer("x.test", 65536));
  EXPECT_FALSE(Access().SetServer("x.test", -1));
  EXPECT_TRUE(Access().SetServer("x.test", 65535));
  // Written past SetServer, which would refuse it, to reach the check in LoadServer.
  Execute("UPDATE ServerInfo_ SET serverPort_=70000 WHERE installType_=0");
  ServerRecord server{"untouched", 1};
  EXPECT_FALSE(Access().LoadServer(server));
  EXPECT_EQ(server.host, "untouched");
  // Neither 70000 nor its low 16 bits, 4464, may arrive here.
  EXPECT_EQ(server.port, 1);
}

TEST_F(SysDBServerTest, SystemSettingDefaultsReachTheirOwnFields) {
  Open(0);
  SystemSettingRecord setting;
  ASSERT_TRUE(Access().LoadSystemSetting(setting));
  EXPECT_EQ(setting.audioMTType, 0);
  // The video channels read videoMTType, the file channels dataMTType: never swapped.
  EXPECT_EQ(setting.videoMTType, 0);
  // Differs from the 0 of videoMTType, so swapping the two would fail here.
  EXPECT_EQ(setting.dataMTType, 2);
  EXPECT_EQ(setting.framecraft, 1);
  EXPECT_EQ(setting.videoDevice, 0);
  EXPECT_EQ(setting.videoSize, 3);
  EXPECT_EQ(setting.videoQuality, 2);
  EXPECT_EQ(setting.videoFrame, 2);
  EXPECT_TRUE(setting.deinterlace);
  EXPECT_TRUE(setting.denoising);
  EXPECT_EQ(setting.fileTransMost, 5);
  // 30 * 1048576.
  EXPECT_EQ(setting.fileDataMax, 31457280);
  EXPECT_EQ(setting.picDataMax, 1048576);
}

TEST_F(SysDBServerTest, SystemSettingReadsTheFirstRowAndRefillsAnEmptyTable) {
  Open(0);
  // Stored after the default row and different from it, so reading 0 below shows that the first
  // row is used.
  Execute("INSERT INTO SystemSetting_ (type_,audioMTType_) VALUES ('SystemSetting',1)");
  SystemSettingRecord setting;
  ASSERT_TRUE(Access().LoadSystemSetting(setting));
  EXPECT_EQ(setting.audioMTType, 0);
  Execute("DELETE FROM SystemSetting_");
  ASSERT_TRUE(Access().LoadSystemSetting(setting));
  // Both rows were deleted, and the refill stores exactly one default.
  EXPECT_EQ(Count("SystemSetting_"), 1);
  EXPECT_EQ(setting.fileDataMax, 31457280);
}

TEST_F(SysDBServerTest, SkinOfInstallTypeAndLanguage) {
  const struct {
    int32_t installType;
    int32_t lcid;
    const char* debugPath;
    const char* releasePath;
    int32_t codeStyle;
  } cases[] = {
      {5, 1033, "..\\skin\\zelmar_en\\config.xml", "..\\skin\\zelmar_en.pkg", 1033},
      {5, 2052, "..\\skin\\zelmar_cn\\config.xml", "..\\skin\\zelmar_cn.pkg", 2052},
      {4, 2052, "..\\skin\\norvaldqz\\config.xml", "..\\skin\\norvaldqz.pkg", 2052},
      {1, 2052, "..\\skin\\main\\config.xml", "..\\skin\\main.pkg", 2052},
      // No row: the fall-back, and no rows are added.
      {0, 1033, "..\\skin\\main\\config.xml", "..\\skin\\main.pkg", 2052},
      {5, 1028, "..\\skin\\main\\config.xml", "..\\skin\\main.pkg", 2052},
  };
  // Config_ keeps install type 0 throughout; the cases change the one in links_, which is what
  // LoadSkinPaths follows.
  Open(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.installType << "/" << c.lcid);
    links_->installType = c.installType;
    std::string debugPath, releasePath;
    // No case expects 0, so the call has to set it, on the fall-back path too.
    int32_t codeStyle = 0;
    ASSERT_TRUE(Access().LoadSkinPaths(debugPath, releasePath, codeStyle, c.lcid));
    EXPECT_EQ(debugPath, c.debugPath);
    EXPECT_EQ(releasePath, c.releasePath);
    EXPECT_EQ(codeStyle, c.codeStyle);
  }
  // The seven defaults and nothing more, although the last two cases found no row.
  EXPECT_EQ(Count("SkinMgr_"), 7);
  EXPECT_EQ(Text("SELECT describe_ FROM SkinMgr_ WHERE installType_=0"), UnicodeToUtf8(u"中文版"));
  EXPECT_EQ(Text("SELECT describe_ FROM SkinMgr_ WHERE installType_=1"), UnicodeToUtf8(u"Pexa版"));
  EXPECT_EQ(Text("SELECT describe_ FROM SkinMgr_ WHERE installType_=2"), UnicodeToUtf8(u"汽配版"));
  // Plain ASCII reads the same in UTF-8, so no conversion is needed.
  EXPECT_EQ(Text("SELECT describe_ FROM SkinMgr_ WHERE installType_=3"), "Teskora");
  EXPECT_EQ(Text("SELECT describe_ FROM SkinMgr_ WHERE installType_=4"), UnicodeToUtf8(u"内部版"));
  // Install type 5 has two rows with one description, so they are counted, with the text passed as
  // a bound value.
  EXPECT_EQ(Db().query("SELECT count(*) FROM SkinMgr_ WHERE installType_=5 AND describe_=?",
                       {UnicodeToUtf8(u"英文版")})[0][0],
            "2");
}

TEST_F(SysDBServerTest, SkinOfAnUnreadInstallTypeIsNotLookedUp) {
  Open(0);
  // With no install type the lookup stops before the table, so not even the fall-back paths are
  // returned.
  links_->installType.reset();
  std::string debugPath = "untouched", releasePath;
  int32_t codeStyle = 0;
  EXPECT_FALSE(Access().LoadSkinPaths(debugPath, releasePath, codeStyle, 2052));
  EXPECT_EQ(debugPath, "untouched");
}

}  // namespace
}  // namespace velotrix::testing
