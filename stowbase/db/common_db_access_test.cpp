/*
 * Checks the access object behind common.db by writing through its record calls, then reading back
 * through the same calls or through raw row counts. The fixture tests share one open access object
 * and its connection, and they reopen the file when a value must come from disk. Other tests build
 * their own object on fake links, which supply the folder, the volume serial and the user name and
 * so must be filled in before the file is opened. The last group covers the shared instance, whose
 * lifetime depends on who still holds a pointer to it.
 */
#include "db/common_db_access.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "litesql/testing/test_support.h"
#include "platform/file_system.h"
#include "platform/testing/scoped_write_fault.h"
#include "stowbase/testing/settings_db_test_support.h"

namespace velotrix {
namespace {

using CommonDatabase::AccountSecurity;
using CommonDatabase::CommonSet;
using CommonDatabase::ProxyInfo;
using testing::CommonDBTest;
using testing::RowCount;

TEST_F(CommonDBTest, NewFileHoldsOnlyTheThreeDefaultRows) {
  EXPECT_EQ(RowCount<ProxyInfo>(Db()), 1);
  EXPECT_EQ(RowCount<CommonSet>(Db()), 1);
  EXPECT_EQ(RowCount<AccountSecurity>(Db()), 1);
  EXPECT_EQ(RowCount<CommonDatabase::LastLoginInfo>(Db()), 0);
  EXPECT_EQ(RowCount<CommonDatabase::LoginUserInfo>(Db()), 0);
  EXPECT_EQ(RowCount<CommonDatabase::UserSetting>(Db()), 0);
  EXPECT_EQ(RowCount<CommonDatabase::MsgReminding>(Db()), 0);
  EXPECT_EQ(RowCount<CommonDatabase::QuickReplySet>(Db()), 0);
  EXPECT_EQ(RowCount<CommonDatabase::BusyReplySet>(Db()), 0);
  EXPECT_EQ(RowCount<CommonDatabase::HotKey>(Db()), 0);

  const ProxyInfo proxy = litesql::select<ProxyInfo>(Db()).one();
  EXPECT_EQ(proxy.proxyType.value(), 0);
  EXPECT_EQ(proxy.proxyPort.value(), 0);
  EXPECT_EQ(proxy.proxyHost.value(), "");
  // The default texts are '' rather than NULL.
  EXPECT_EQ(Db().query("SELECT COUNT(*) FROM ProxyInfo_ WHERE proxyPassword_ IS NULL")[0][0], "0");

  // The new file's security row is filled from the links: mac holds the volume serial as decimal
  // text and user holds the Windows user name.
  std::string mac, user;
  ASSERT_TRUE(access_->GetAccountSecurity(mac, user));
  EXPECT_EQ(mac, "305441741");
  EXPECT_EQ(user, "alice");
}

// Default rows belong to the making of the file, not to each open. A table emptied on purpose must
// still be empty after a restart.
TEST_F(CommonDBTest, ExistingFileGetsNoDefaultRows) {
  Db().delete_("CommonSet_");
  Db().delete_("AccountSecurity_");
  Reopen();
  EXPECT_EQ(RowCount<CommonSet>(Db()), 0);
  EXPECT_EQ(RowCount<AccountSecurity>(Db()), 0);
  // The outputs start non-empty to show that an empty table counts as a successful read that
  // clears both strings. A failed read leaves them alone, as the dropped-tables test checks.
  std::string mac = "x", user = "y";
  ASSERT_TRUE(access_->GetAccountSecurity(mac, user));
  EXPECT_EQ(mac, "");
  EXPECT_EQ(user, "");
}

// The upper two cases have the top bit set. Formatted as a signed 32-bit number, 0x80000000 would
// come out as -2147483648 and 0xFFFFFFFF as -1.
TEST(CommonDBSecurity, SerialNumberIsStoredAsUnsignedDecimal) {
  const struct {
    uint32_t serial;
    const char* text;
  } cases[] = {{0, "0"}, {0x80000000u, "2147483648"}, {0xFFFFFFFFu, "4294967295"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case needs its own folder, because the serial is stored only when the file is first
    // made. In a shared folder the second case would read back the first case's "0".
    litesql::testing::TempDir dir;
    auto links = std::make_shared<testing::FakeCommonDBLinks>();
    links->folder = testing::FolderText(dir);
    links->volumeSerial = c.serial;
    links->windowsUserName = u"\u5F20\u4E09";  // stored as UTF-8
    CCommonDBAccess access(links);
    ASSERT_TRUE(access.Open());
    std::string mac, user;
    ASSERT_TRUE(access.GetAccountSecurity(mac, user));
    EXPECT_EQ(mac, c.text);
    // Each of the two characters takes three bytes in UTF-8: U+5F20 becomes E5 BC A0 and U+4E09
    // becomes E4 B8 89.
    EXPECT_EQ(user, "\xE5\xBC\xA0\xE4\xB8\x89");
  }
}

TEST_F(CommonDBTest, AccountSecurityChangeSurvivesRestartInTheFirstRow) {
  // An object built on the connection is a new row, and update() inserts it after the default one.
  // The table now has two rows, so the test can tell which one the setter changes.
  AccountSecurity second(Db());
  second.mac = std::string("second");
  second.update();
  ASSERT_TRUE(access_->SetAccountSecurity("777", "bob"));
  Reopen();
  std::string mac, user;
  ASSERT_TRUE(access_->GetAccountSecurity(mac, user));
  EXPECT_EQ(mac, "777");
  EXPECT_EQ(user, "bob");
  // The added row keeps its own mac, so the setter changed one row and not the whole table.
  EXPECT_EQ(RowCount<AccountSecurity>(Db(), AccountSecurity::Mac == "second"), 1);
}

// ---- proxy ----

ProxyRecord Proxy(std::string host, uint16_t port) {
  // Every field gets a value that differs from the default row, so a column dropped on save or
  // load shows up in the round trip.
  ProxyRecord proxy;
  proxy.host = std::move(host);
  proxy.port = port;
  proxy.user = "pu";
  proxy.password = "pp";
  proxy.type = 3;
  proxy.domain = "dom";
  return proxy;
}

TEST_F(CommonDBTest, ProxyChangeSurvivesRestart) {
  // Starting from "old" and port 1 proves that loading the default row overwrites what the caller
  // passed in.
  ProxyRecord proxy = Proxy("old", 1);
  ASSERT_TRUE(access_->LoadProxy(proxy));
  EXPECT_EQ(proxy.host, "");
  EXPECT_EQ(proxy.port, 0);
  EXPECT_EQ(proxy.type, 0);
  ASSERT_TRUE(access_->SaveProxy(Proxy("proxy", 8080)));
  ASSERT_TRUE(access_->LoadProxy(proxy));
  EXPECT_EQ(proxy.host, "proxy");
  Reopen();
  ProxyRecord loaded;
  ASSERT_TRUE(access_->LoadProxy(loaded));
  EXPECT_EQ(loaded.host, "proxy");
  EXPECT_EQ(loaded.port, 8080);
  EXPECT_EQ(loaded.user, "pu");
  EXPECT_EQ(loaded.password, "pp");
  EXPECT_EQ(loaded.type, 3);
  EXPECT_EQ(loaded.domain, "dom");
  // Saving must update the default row; an insert would leave two rows here.
  EXPECT_EQ(RowCount<ProxyInfo>(Db()), 1);
}

// On an empty table the first load adds the default row itself. The second load must find that row
// instead of adding another.
TEST_F(CommonDBTest, ProxyDefaultIsWrittenOnceIntoAnEmptyTable) {
  Db().delete_("ProxyInfo_");
  ProxyRecord proxy;
  ASSERT_TRUE(access_->LoadProxy(proxy));
  ASSERT_TRUE(access_->LoadProxy(proxy));
  EXPECT_EQ(RowCount<ProxyInfo>(Db()), 1);
}

// The default writer saves nothing over a stored proxy: an empty setting would wipe it.
TEST_F(CommonDBTest, ProxyDefaultsNeverOverwriteAStoredProxy) {
  ASSERT_TRUE(access_->SaveProxy(Proxy("proxy", 8080)));
  access_->FillProxyInfoDefaults();
  ProxyRecord proxy;
  ASSERT_TRUE(access_->LoadProxy(proxy));
  EXPECT_EQ(proxy.host, "proxy");
}

TEST_F(CommonDBTest, SaveProxyChangesOnlyTheFirstRow) {
  ProxyInfo second(Db());
  second.proxyHost = std::string("second");
  second.update();
  ASSERT_TRUE(access_->SaveProxy(Proxy("first", 1)));
  // "first" replaced the empty host of the default row, while the row inserted above kept
  // "second".
  EXPECT_EQ(RowCount<ProxyInfo>(Db(), ProxyInfo::ProxyHost == "first"), 1);
  EXPECT_EQ(RowCount<ProxyInfo>(Db(), ProxyInfo::ProxyHost == "second"), 1);
}

// A stored port beyond the TCP range is refused, not cut to 16 bits (70000 would read as 4464).
TEST_F(CommonDBTest, StoredProxyPortOutsideTheTcpRangeIsRefused) {
  // The cases sit on both sides of the limits 0 and 65535. Cut to 16 bits, -1 would read as 65535
  // and pass for a real port.
  const struct {
    int storedPort;
    bool loads;
  } cases[] = {{70000, false}, {-1, false}, {65535, true}, {0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.storedPort);
    ASSERT_TRUE(access_->SaveProxy(Proxy("proxy", 8080)));
    // Proxy() takes a 16-bit port, so values such as 70000 and -1 can reach the column only
    // through direct SQL.
    Db().execute("UPDATE ProxyInfo_ SET proxyPort_=" + std::to_string(c.storedPort));
    // The marker values show that a refused load leaves the caller's host and port as they were,
    // rather than half filled.
    ProxyRecord proxy = Proxy("untouched", 1);
    EXPECT_EQ(access_->LoadProxy(proxy), c.loads);
    EXPECT_EQ(proxy.host, c.loads ? "proxy" : "untouched");
    EXPECT_EQ(proxy.port, c.loads ? c.storedPort : 1);
  }
}

// ---- secrets ----

TEST_F(CommonDBTest, PasswordsAreNeverEchoed) {
  litesql::testing::ScopedDebugOutput debug;
  access_->GetDatabase()->verbose = true;
  ::testing::internal::CaptureStderr();
  ProxyRecord proxy = Proxy("proxy", 8080);
  proxy.password = "proxy-secret-1";
  // Between the two capture calls the checks are EXPECT, not ASSERT: an early return would skip
  // GetCapturedStderr and leave stderr captured for the tests that follow.
  EXPECT_TRUE(access_->SaveProxy(proxy));
  LoginUserRecord account;
  account.userID = 5;
  account.userName = "alice";
  account.password = "login-secret-2";
  // Without this flag SaveAccount stores an empty password, and the search for the secret below
  // would prove nothing. The same holds for rememberPassword on the last sign-in.
  account.savePassword = true;
  EXPECT_TRUE(access_->SaveAccount(account));
  PlatformLoginRecord last;
  last.userName = "alice";
  last.userPassword = "login-secret-3";
  last.rememberPassword = true;
  EXPECT_TRUE(access_->SaveLastLogin(last));
  EXPECT_TRUE(access_->LoadProxy(proxy));
  const std::string echoed = ::testing::internal::GetCapturedStderr();
  // Finding the table names proves that statements were echoed at all; with no output the secret
  // checks would pass trivially.
  EXPECT_NE(echoed.find("ProxyInfo_"), std::string::npos);
  EXPECT_NE(echoed.find("LoginUserInfo_"), std::string::npos);
  for (const char* secret : {"proxy-secret-1", "login-secret-2", "login-secret-3"}) {
    EXPECT_EQ(echoed.find(secret), std::string::npos) << secret;
  }
}

// ---- connection, compaction, release ----

// Reopening for compaction closes the previous connection before the new one opens.
TEST_F(CommonDBTest, ReopeningClosesThePreviousConnection) {
  EXPECT_EQ(testing::OpenDescriptorsOf(DbFile()), 1);
  ASSERT_TRUE(access_->Open());
  ASSERT_TRUE(access_->Open());
  EXPECT_EQ(testing::OpenDescriptorsOf(DbFile()), 1);
  // The object must stay usable after compaction, which the load that follows confirms.
  EXPECT_TRUE(access_->Vacuum());
  ProxyRecord proxy;
  EXPECT_TRUE(access_->LoadProxy(proxy));
}

// The first open on a full disk: the new file cannot be made. Nothing half-made is used, and the
// first operation once there is room makes the file whole, with the three default rows of a new
// file.
TEST(CommonDBFullDisk, FileWhoseMakingTheDiskRefusedIsMadeWholeOnceThereIsRoom) {
  litesql::testing::TempDir dir;
  auto links = std::make_shared<testing::FakeCommonDBLinks>();
  links->folder = testing::FolderText(dir);
  CCommonDBAccess access(links);
  // Held in an optional so that the fault can be lifted halfway through the test while the same
  // access object lives on.
  std::optional<velotrix::testing::ScopedWriteFault> full;
  full.emplace([](const std::string& path, size_t) {
    // Matching on part of the path also catches side files named after the database, such as a
    // journal. Other paths get 0, meaning no error.
    return path.find("common.db") != std::string::npos ? ENOSPC : 0;
  });
  EXPECT_FALSE(access.Open());
  EXPECT_FALSE(access.IsOpen());
  CommonSetRecord set;
  set.msgSavePath = "kept";
  EXPECT_FALSE(access.LoadCommonSet(set));
  EXPECT_EQ(set.msgSavePath, "kept");

  full.reset();
  // Open() is not called again: the load itself has to retry the opening that failed earlier.
  ASSERT_TRUE(access.LoadCommonSet(set));
  EXPECT_EQ(set.msgSavePath, "\\home\\alice\\Documents\\Norvaldia\\QZ2012\\");
  std::string mac, user;
  ASSERT_TRUE(access.GetAccountSecurity(mac, user));
  EXPECT_EQ(mac, "305441741");
  EXPECT_EQ(user, "alice");
  EXPECT_EQ(testing::RowCount<ProxyInfo>(*access.GetDatabase()), 1);
  EXPECT_EQ(testing::RowCount<CommonSet>(*access.GetDatabase()), 1);
}

// Dropping the tables differs from emptying them: reads now fail and leave the outputs as they
// were, where an empty table would give success and cleared strings.
TEST_F(CommonDBTest, DroppedTablesFailLaterOperations) {
  ASSERT_TRUE(access_->DeleteAllTables());
  EXPECT_TRUE(litesql::testing::SchemaObjects(Db()).empty());
  ProxyRecord proxy;
  EXPECT_FALSE(access_->LoadProxy(proxy));
  std::string mac = "kept", user;
  EXPECT_FALSE(access_->GetAccountSecurity(mac, user));
  EXPECT_EQ(mac, "kept");
}

// Fixture for the shared instance. The links are installed before a test can ask for the instance,
// because the first GetInstance opens the file in the folder they name.
class CommonDBInstance : public ::testing::Test {
 protected:
  CommonDBInstance() : links_(std::make_shared<testing::FakeCommonDBLinks>()) {
    links_->folder = testing::FolderText(dir_);
    CCommonDBAccess::SetLinks(links_);
  }
  ~CommonDBInstance() override {
    // The instance is released before its links are withdrawn, and both happen while dir_ still
    // exists, since members are destroyed after this body.
    CCommonDBAccess::ReleaseInstance();
    CCommonDBAccess::SetLinks(nullptr);
  }

  litesql::testing::TempDir dir_;
  std::shared_ptr<testing::FakeCommonDBLinks> links_;
};

TEST_F(CommonDBInstance, ReleaseWithoutInstanceCreatesNone) {
  CCommonDBAccess::ReleaseInstance();
  // Creating an instance would also make the file, so a missing common.db shows that the release
  // did not build one just to drop it.
  EXPECT_FALSE(platform::PathExists(platform::PathText::FromNative(dir_.File("common.db"))));
}

TEST_F(CommonDBInstance, ConcurrentFirstCallsCreateOneInstance) {
  const auto seen = testing::InstancesOfConcurrentFirstCalls(&CCommonDBAccess::GetInstance);
  for (const std::shared_ptr<CCommonDBAccess>& access : seen) EXPECT_EQ(access, seen.front());
  EXPECT_TRUE(seen.front()->IsOpen());
  // One descriptor shows that no second connection was left open by a thread that lost the race.
  EXPECT_EQ(testing::OpenDescriptorsOf(dir_.File("common.db")), 1);
}

// A user that still holds the instance finishes on it; the file closes with the last one.
TEST_F(CommonDBInstance, ReleaseClosesOnceTheLastUserLetsGoAndTheNextCallOpensAgain) {
  std::shared_ptr<CCommonDBAccess> first = CCommonDBAccess::GetInstance();
  ASSERT_TRUE(first->IsOpen());
  EXPECT_EQ(CCommonDBAccess::GetInstance(), first);
  // From here `first` is the only owner, as the pointer compared above was a temporary. The write
  // still works, and resetting `first` closes the file.
  CCommonDBAccess::ReleaseInstance();
  ASSERT_TRUE(first->SetAccountSecurity("1", "u"));
  EXPECT_EQ(testing::OpenDescriptorsOf(dir_.File("common.db")), 1);
  first.reset();
  EXPECT_EQ(testing::OpenDescriptorsOf(dir_.File("common.db")), 0);
  const std::shared_ptr<CCommonDBAccess> second = CCommonDBAccess::GetInstance();
  ASSERT_TRUE(second->IsOpen());
  std::string mac, user;
  ASSERT_TRUE(second->GetAccountSecurity(mac, user));
  // The new instance reads the value written after the release, so it opened the same file and did
  // not put the defaults back.
  EXPECT_EQ(mac, "1");
}

TEST_F(CommonDBInstance, UnopenedInstanceFailsEveryOperationCleanly) {
  // An empty folder keeps the database from opening. GetInstance still returns an object, so
  // callers must rely on IsOpen() or on each call's result.
  links_->folder.clear();
  const std::shared_ptr<CCommonDBAccess> access = CCommonDBAccess::GetInstance();
  EXPECT_FALSE(access->IsOpen());
  ProxyRecord proxy = Proxy("kept", 1);
  EXPECT_FALSE(access->LoadProxy(proxy));
  EXPECT_EQ(proxy.host, "kept");
  EXPECT_FALSE(access->SaveProxy(proxy));
  EXPECT_FALSE(access->Vacuum());
  EXPECT_FALSE(access->DeleteAllTables());
  CommonSetRecord set;
  EXPECT_FALSE(access->LoadCommonSet(set));
  std::vector<AutoReplyRecord> replies;
  EXPECT_FALSE(access->LoadAutoReplies(1, replies));
  EXPECT_FALSE(access->ReplaceAutoReplies({}));
  EXPECT_FALSE(access->FillAutoReplyDefaults(1));
  std::map<int32_t, QuickReplyRecord> quick;
  EXPECT_FALSE(access->LoadQuickReplies(1, quick));
  std::map<int32_t, HotKeyRecord> keys;
  EXPECT_FALSE(access->LoadUserHotKeys(1, keys));
  PlatformLoginRecord last;
  // False is not specific to a closed database here: LoadLastLogin also returns it when the table
  // simply has no row.
  EXPECT_FALSE(access->LoadLastLogin(last));
  // The record has no user name, so SaveLastLogin skips the write and returns IsOpen(), which is
  // false here.
  EXPECT_FALSE(access->SaveLastLogin(last));
  UserSettingRecord person;
  EXPECT_FALSE(access->LoadPersonSet(1, person));
  EXPECT_TRUE(keys.empty() && quick.empty() && replies.empty());
}

}  // namespace
}  // namespace velotrix
