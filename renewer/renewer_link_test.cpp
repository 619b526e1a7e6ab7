// The messenger's side of the updater: the settings it writes reach the updater's reader whole,
// the updater is started with its three arguments, the instance lock says the messenger runs, and
// the "update ready" window counts the updater's messages.
#include "renewer/renewer_link.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/lock_file.h"
#include "platform/path_text.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/wait_until.h"
#include "platform/window_property.h"
#include "public/edition.h"

namespace velotrix::renewer {
namespace {

// Round trip through the real file: each field is written by the messenger's code and read back by
// the updater's, so a key or an encoding that differs between the two shows up here.
TEST(RenewerLink, SettingsWrittenAreReadByTheUpdater) {
  testing::ScopedTempHome home;
  // Asked for after the temporary home is set up, so that the path lies inside it and not in the
  // real user's folder.
  const std::u16string folder = RenewdateFolder().value();
  UpdaterSettings settings;
  settings.versionListUrl = u"https://u.example/list";
  settings.currentVersion = u"1.0.0.0";
  settings.versionDownloadUrl = u"https://u.example/files/";
  settings.downloadUrl = u"https://u.example/full/";
  settings.proxyType = 1;
  settings.proxyHostAndPort = u"proxy.example:3128";
  // A character outside ASCII, which has to survive the conversion to bytes on writing and back on
  // reading.
  settings.proxyLogin = u"\u4F60";
  settings.proxyPassword = u"pw";
  ASSERT_TRUE(WriteUpdaterSettings(settings).ok());  // this user's folder by default
  const RenewdateSettings read = RenewdateSettings::ReadOnceAndDelete(folder);
  ASSERT_TRUE(read.FileExisted());
  EXPECT_EQ(read.Value(kKeyVersionListUrl), settings.versionListUrl);
  EXPECT_EQ(read.Value(kKeyCurrentVersion), settings.currentVersion);
  EXPECT_EQ(read.Value(kKeyVersionDownloadUrl), settings.versionDownloadUrl);
  EXPECT_EQ(read.Value(kKeyDownloadUrl), settings.downloadUrl);
  EXPECT_EQ(read.Value(kKeyProxyType), u"1");
  EXPECT_EQ(read.Value(kKeyProxyHostAndPort), settings.proxyHostAndPort);
  EXPECT_EQ(read.Value(kKeyProxyLogin), settings.proxyLogin);
  EXPECT_EQ(read.Value(kKeyProxyPassword), settings.proxyPassword);
  // A value with a line break must fail the write as a whole.
  settings.proxyPassword = u"line\nbreak";
  EXPECT_FALSE(WriteUpdaterSettings(settings).ok());
}

// The test program stands in for the updater and writes its arguments to the log named in the
// environment, which it inherits. The variable must be set before the start.
TEST(RenewerLink, UpdaterStartsWithVersionModeAndFlag) {
  testing::ScopedTempHome home;
  const std::string log = home.Join("updater.log");
  ::setenv("UIHOST_RENEW_LOG", log.c_str(), 1);
  ASSERT_TRUE(StartUpdater(u"2.0.25.0", 1, 0, VELOTRIX_RENEW_DOUBLE).ok());
  std::string text;
  // The start is detached and gives no sign of the end, so the log is polled until something is in
  // it.
  EXPECT_TRUE(testing::WaitUntil([&] {
    std::ifstream in(log);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    text = bytes.str();
    return !text.empty();
  }));
  EXPECT_EQ(text, "started 2.0.25.0 1 0\n");
  ::unsetenv("UIHOST_RENEW_LOG");
  // The blank inside the version is refused before any program is started.
  EXPECT_FALSE(StartUpdater(u"2.0 1", 0, 0, VELOTRIX_RENEW_DOUBLE).ok());
}

// How the updater ended is told once it has ended, and once only.
TEST(RenewerLink, UpdaterRunTellsHowTheUpdaterEndedOnce) {
  testing::ScopedTempHome home;
  ::setenv("UIHOST_RENEW_LOG", home.Join("updater.log").c_str(), 1);
  // One program that ends with 0 and one that fails: /bin/false ends with 1, the updater's own
  // failure status, so both outcomes pass through the same path.
  for (const auto& [program, status] : {std::pair<std::string, int>{VELOTRIX_RENEW_DOUBLE, 0},
                                        {"/bin/false", renewer::kExitUpdateFailed}}) {
    SCOPED_TRACE(program);
    Result<std::unique_ptr<UpdaterRun>> run = UpdaterRun::Start(u"2.0.25.0", 1, 0, program);
    ASSERT_TRUE(run.ok()) << run.message();
    std::optional<int> ended;
    // The status is kept inside the condition, because the call that finds it also uses it up;
    // asking again after the wait would give nothing.
    ASSERT_TRUE(testing::WaitUntil([&] { return (ended = (*run)->TakeExitStatus()).has_value(); }));
    EXPECT_EQ(*ended, status);
    EXPECT_FALSE((*run)->TakeExitStatus().has_value());
  }
  EXPECT_FALSE(UpdaterRun::Start(u"2.0 1", 0, 0, VELOTRIX_RENEW_DOUBLE).ok());
  // A program that does not exist is an error of Start itself, not an exit status to be collected
  // later.
  EXPECT_FALSE(UpdaterRun::Start(u"2.0.25.0", 0, 0, "/no/such/updater").ok());
  ::unsetenv("UIHOST_RENEW_LOG");
}

TEST(RenewerLink, InstanceLockIsHeldOncePerEdition) {
  testing::ScopedTempHome home;
  Result<platform::LockFile> first = HoldMessengerInstance();
  ASSERT_TRUE(first.ok() && first->IsHeld());
  // The second try is a good Result that holds nothing: a lock taken by someone else is not an
  // error, even within one process.
  EXPECT_FALSE(HoldMessengerInstance()->IsHeld());
  EXPECT_TRUE(platform::LockFile::IsHeldAnywhere(AppendProductSuffix(kMessengerInstanceName)));
  // Releasing by hand, while the object still lives, shows that the lock follows Release and not
  // just the destructor.
  first->Release();
  EXPECT_FALSE(platform::LockFile::IsHeldAnywhere(AppendProductSuffix(kMessengerInstanceName)));
}

TEST(RenewerLink, UpdateReadyWindowCountsTheUpdatersMessagesUntilItCloses) {
  testing::ScopedTempHome home;
  const std::u16string property = AppendProductSuffix(kUpdateReadyProperty);
  Result<std::unique_ptr<UpdateReadyWindow>> window = UpdateReadyWindow::Start();
  ASSERT_TRUE(window.ok()) << window.message();
  EXPECT_TRUE(platform::AnyWindowHasProperty(property));
  // The return value is the number of windows reached, so 1 shows that exactly one window carries
  // the property.
  EXPECT_EQ(platform::PostMessageToPropertyHolders(property, kWmUpdateReady, 0, 0), 1);
  EXPECT_EQ(platform::PostMessageToPropertyHolders(property, kWmUpdateReady, 0, 0), 1);
  int received = 0;
  EXPECT_TRUE(testing::WaitUntil([&] {
    // Taking the count resets it, and the two messages may be seen in separate polls as 1 and 1,
    // so the takes are added up.
    received += (*window)->TakeUpdateReady();
    return received >= 2;
  }));
  EXPECT_EQ(received, 2);
  EXPECT_EQ((*window)->TakeUpdateReady(), 0);
  window->reset();
  // No wait is needed: the destructor joins the window's thread, so the window is gone once
  // reset() returns.
  EXPECT_FALSE(platform::AnyWindowHasProperty(property));
}

}  // namespace
}  // namespace velotrix::renewer
