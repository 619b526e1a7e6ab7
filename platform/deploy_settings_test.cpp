/*
 * Checks the parsing, caching and error reports of the deployment settings against real files. The
 * settings are cached for the whole process, so a change of file or of VELOTRIX_CONF shows only
 * after ReloadDeploySettingsForTesting. UseConf does both steps for a test, and TearDown does them
 * again so that nothing leaks into the next one.
 */
#include "platform/deploy_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "platform/file_system.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/text_encoding.h"

namespace velotrix::platform {
namespace {

// Points VELOTRIX_CONF at a file of the test's own and puts the old value back.
class DeploySettingsTest : public ::testing::Test {
 protected:
  // previous_ stays empty when the variable is unset, which tells TearDown to unset it instead of
  // setting it to an empty text.
  void SetUp() override {
    if (const char* conf = std::getenv("VELOTRIX_CONF")) previous_ = conf;
  }
  void TearDown() override {
    if (previous_) {
      setenv("VELOTRIX_CONF", previous_->c_str(), 1);
    } else {
      unsetenv("VELOTRIX_CONF");
    }
    // Comes after the variable is restored, so the next lookup reads the file it names and not
    // this test's values.
    ReloadDeploySettingsForTesting();
  }
  // Writes the file before dropping the cache, so the next lookup finds the new text. Each call
  // overwrites the same path, so a test can go through several contents.
  void UseConf(std::string_view text) {
    std::string path = home_.Join("velotrix.conf");
    ASSERT_TRUE(
        WriteWholeFile(PathText::FromNative(path), text, NewEntries::kOwnerWritesOnly).ok());
    setenv("VELOTRIX_CONF", path.c_str(), 1);
    ReloadDeploySettingsForTesting();
  }

  velotrix::testing::ScopedTempHome home_;
  std::optional<std::string> previous_;
};

TEST_F(DeploySettingsTest, ReadsKeyValueLines) {
  // The first line contains an equals sign but must still be skipped as a comment. The frame_key
  // line has a '#' inside its value, which must be kept, and ends in a carriage return, which must
  // be trimmed.
  UseConf(
      "# comment = not a key\n"
      "  frame_key =  Vx7#kQ2m!Lp9  \r\n"
      "db_passphrase=123\n"
      "no equals sign here\n"
      "   # indented comment\n"
      "empty =\n"
      "db_passphrase = 57204836\n");
  EXPECT_EQ(DeploySetting("frame_key"), "Vx7#kQ2m!Lp9");
  EXPECT_EQ(DeploySetting("db_passphrase"), "57204836");  // the last line wins
  // The key is present, so its empty value is given and not the fallback.
  EXPECT_EQ(DeploySetting("empty", "fallback"), "");
  EXPECT_EQ(DeploySetting("# comment", "none"), "none");
  EXPECT_EQ(DeploySetting("missing", "fallback"), "fallback");
  EXPECT_EQ(DeploySetting("FRAME_KEY", "case matters"), "case matters");
}

TEST_F(DeploySettingsTest, IsReadOnceUntilReloaded) {
  UseConf("web_token_key = first\n");
  EXPECT_EQ(DeploySetting("web_token_key"), "first");
  // Writes the file directly instead of through UseConf, which would drop the cache.
  ASSERT_TRUE(WriteWholeFile(PathText::FromNative(home_.Join("velotrix.conf")),
                             "web_token_key = second\n", NewEntries::kOwnerWritesOnly)
                  .ok());
  EXPECT_EQ(DeploySetting("web_token_key"), "first");
  ReloadDeploySettingsForTesting();
  EXPECT_EQ(DeploySetting("web_token_key"), "second");
}

// A file that cannot be read gives the fallbacks, and the status names it and says why, so a
// program that needs its keys can say so at its start.
TEST_F(DeploySettingsTest, UnreadableFileGivesFallbacksAndAStatusNamingIt) {
  // The two cases fail at different steps: the absent file when it is opened, the folder only when
  // it is read.
  const struct {
    std::string path;
    std::string reason;
  } kCases[] = {
      {home_.Join("absent.conf"), "No such file or directory"},
      {home_.Path(), "Is a directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    setenv("VELOTRIX_CONF", c.path.c_str(), 1);
    ReloadDeploySettingsForTesting();
    EXPECT_EQ(DeploySetting("db_passphrase", "57204836"), "57204836");
    EXPECT_EQ(DeploySettingsStatus().message(),
              "the settings file \"" + c.path + "\" cannot be read: " + c.reason);
  }
  UseConf("db_passphrase = 1\n");
  // A reload replaces status and values together, so the earlier failure is gone.
  EXPECT_TRUE(DeploySettingsStatus().ok());
}

// A key a program cannot run without is named with the file when it is missing, empty or of the
// wrong length.
TEST_F(DeploySettingsTest, RequiredKeyIsNamedWithTheFile) {
  // UseConf writes to this same path in each case, so the text can be built once.
  const std::string file = "the settings file \"" + home_.Join("velotrix.conf") + "\"";
  const struct {
    const char* conf;
    const char* key;
    size_t length;
    std::string error;  // empty: ok
  } kCases[] = {
      {"", "db_passphrase", 0, file + " lacks db_passphrase"},
      {"# only a comment\n", "frame_key", 32, file + " lacks frame_key"},
      {"frame_key =\n", "frame_key", 32, file + " lacks frame_key"},
      {"frame_key = short\n", "frame_key", 32, file + ": frame_key must hold 32 characters, not 5"},
      {"frame_key = Vx7#kQ2m!Lp9$Rt4^Wn8&Zc3*Hb6@Jd1\n", "frame_key", 32, ""},
      {"db_passphrase = 1\n", "db_passphrase", 0, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.conf);
    UseConf(c.conf);
    const Status status = RequireDeploySetting(c.key, c.length);
    // Success is mapped to an empty text, so one comparison covers both outcomes.
    EXPECT_EQ(status.ok() ? std::string() : status.message(), c.error);
  }
  setenv("VELOTRIX_CONF", home_.Join("absent.conf").c_str(), 1);
  ReloadDeploySettingsForTesting();
  // The read error is passed on unchanged; saying that the key is lacking would hide the real
  // cause.
  EXPECT_EQ(RequireDeploySetting("db_passphrase").message(), DeploySettingsStatus().message());
}

TEST_F(DeploySettingsTest, RepositoryConfHoldsTheKeys) {
  // CTest runs the tests with VELOTRIX_CONF naming the repository's development file.
  if (!previous_) GTEST_SKIP() << "VELOTRIX_CONF is not set";
  // SetUp leaves the variable alone, so this lookup reads the file that it named before the test.
  ReloadDeploySettingsForTesting();
  EXPECT_EQ(DeploySetting("db_passphrase"), "57204836");
  EXPECT_EQ(DeploySetting("frame_key").size(), 32u);
  EXPECT_EQ(DeploySetting("web_token_key").size(), 32u);
}

TEST_F(DeploySettingsTest, AnsiCodePageIs936Or950) {
  // 936 is expected for a missing setting, for another code page and for a number with trailing
  // text; only an exact 950 selects the other one.
  const std::pair<const char*, int> cases[] = {{"", 936},
                                               {"ansi_code_page = 950\n", 950},
                                               {"ansi_code_page = 936\n", 936},
                                               {"ansi_code_page = 1252\n", 936},
                                               {"ansi_code_page = 950x\n", 936}};
  for (const auto& [conf, expected] : cases) {
    SCOPED_TRACE(conf);
    UseConf(conf);
    EXPECT_EQ(AnsiCodePage(), expected);
  }
}

}  // namespace
}  // namespace velotrix::platform
