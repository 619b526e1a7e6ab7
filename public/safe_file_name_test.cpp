/*
 * Checks the name rules with a table, then path building and the search for a free name against a
 * real temporary folder. The fixture keeps that folder twice: as a native path for creating
 * entries and as backslash UTF-8 text for the calls under test. Expected paths are plain
 * concatenations onto the second form, which therefore has to end with a backslash.
 */
#include "public/safe_file_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/testing/scoped_temp_home.h"
#include "public/string_conversion.h"

namespace velotrix {
namespace {

TEST(SafeFileName, AcceptsOnlyPlainBaseNames) {
  const struct {
    std::string name;
    bool safe;
  } cases[] = {
      {"photo 1.jpg", true},
      {"\xE6\x96\x87\xE4\xBB\xB6.doc", true},  // UTF-8 name
      {".profile", true},
      {"a..b", true},
      {"console.txt", true},
      {"COM10", true},
      {std::string(255, 'a'), true},
      {"", false},
      {".", false},
      {"..", false},
      {"..\\a.exe", false},
      {"../a.exe", false},
      {"a/b", false},
      {"a\\b", false},
      {"C:evil", false},
      {"a\x01", false},
      {"a\tb", false},
      {"a\x7F", false},
      {std::string("a\0b", 3), false},
      {"trailing.", false},
      {"trailing ", false},
      {"CON", false},
      {"con.txt", false},
      {"Nul.tar.gz", false},
      {"com1", false},
      {"LPT9.doc", false},
      {std::string(256, 'a'), false},
      {"\xC0\xAF", false},      // overlong "/"
      {"\xED\xA0\x80", false},  // surrogate
      {"\xE6\x96", false},      // cut short
      {"\xFF\xFE.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsSafeFileName(c.name), c.safe);
  }
}

TEST(SafeFileName, ExecutableFlagIgnoresCase) {
  EXPECT_TRUE(IsExecutableName("setup.exe"));
  EXPECT_TRUE(IsExecutableName("Setup.EXE"));
  EXPECT_TRUE(IsExecutableName(".eXe"));
  EXPECT_FALSE(IsExecutableName("exe"));
  EXPECT_FALSE(IsExecutableName("setup.exe.txt"));
  // The last four characters are "pexe": without the dot it is no extension.
  EXPECT_FALSE(IsExecutableName("setupexe"));
}

class SafeFilePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The added "/" is what gives folder_ its ending backslash.
    Result<std::u16string> wide = platform::WideFromNativePath(home_.Path() + "/");
    ASSERT_TRUE(wide.ok());
    folder_ = UnicodeToUtf8(*wide);
  }

  // A failed assertion here leaves only this helper; the calling test is marked failed but runs
  // on.
  void Touch(const std::string& name) {
    // Goes through the native path, so the entry is made without the functions under test.
    ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(home_.Join(name)), "x",
                                         platform::NewEntries::kOwnerWritesOnly));
  }

  testing::ScopedTempHome home_;
  std::string folder_;  // UTF-8 path text ending with "\"
};

TEST_F(SafeFilePathTest, JoinsInsideTheFolder) {
  Result<std::string> path = SafeFilePath(folder_, "p.jpg");
  ASSERT_TRUE(path.ok()) << path.message();
  EXPECT_EQ(*path, folder_ + "p.jpg");
  // Without the ending "\" the same path comes out.
  path = SafeFilePath(folder_.substr(0, folder_.size() - 1), "p.jpg");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, folder_ + "p.jpg");
  // An existing picture keeps its exact name.
  Touch("p.jpg");
  path = SafeFilePath(folder_, "p.jpg");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, folder_ + "p.jpg");
}

TEST_F(SafeFilePathTest, RefusesUnsafeNamesAndNoFolder) {
  for (const char* name : {"..", "..\\x", "a/b", "", "CON"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(SafeFilePath(folder_, name).ok());
    // The free-name search returns the path builder's error before it looks at the disk.
    EXPECT_FALSE(UniqueFilePath(folder_, name).ok());
  }
  // The name is a good one, because the name check runs before the folder check and would hide it.
  EXPECT_FALSE(SafeFilePath("", "a.txt").ok());
}

TEST_F(SafeFilePathTest, UniqueNamesNeverNameAnExistingEntry) {
  Result<std::string> path = UniqueFilePath(folder_, "report.tar.gz");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, folder_ + "report.tar.gz");

  Touch("report.tar.gz");
  Touch("report.tar (1).gz");
  // The plain name and number 1 are both on disk, so 2 is the first free number; it goes before
  // ".gz", the part from the last dot.
  path = UniqueFilePath(folder_, "report.tar.gz");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, folder_ + "report.tar (2).gz");

  Touch("README");
  // With no dot the number goes at the end.
  path = UniqueFilePath(folder_, "README");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, folder_ + "README (1)");

  Touch(".hidden");
  // The only dot is the leading one, so the whole name counts as stem.
  path = UniqueFilePath(folder_, ".hidden");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, folder_ + ".hidden (1)");
}

TEST_F(SafeFilePathTest, PathsTheCallerHoldsCountAsTaken) {
  Touch("a.png");
  // This path is never created, so only the callback can make the search skip it: "a.png" is taken
  // on disk, "a (1).png" by the callback.
  const std::string held = folder_ + "a (1).png";
  Result<std::string> path =
      UniqueFilePath(folder_, "a.png", [&](const std::string& p) { return p == held; });
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, folder_ + "a (2).png");
  // The name without a number is put to the callback too, though nothing on disk has it.
  path = UniqueFilePath(folder_, "b.png",
                        [&](const std::string& p) { return p == folder_ + "b.png"; });
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, folder_ + "b (1).png");
}

TEST_F(SafeFilePathTest, DanglingLinkCountsAsTaken) {
  // The target does not exist, so an existence check that followed the link would report the name
  // as free.
  ASSERT_EQ(::symlink("/nonexistent/target", home_.Join("link.txt").c_str()), 0);
  Result<std::string> path = UniqueFilePath(folder_, "link.txt");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, folder_ + "link (1).txt");
}

TEST_F(SafeFilePathTest, NameAtTheLengthLimitHasNoUniqueForm) {
  const std::string name(255, 'n');
  // Without this entry the plain name would be free and returned. With it, " (1)" makes 259 bytes,
  // which the name check refuses, and the search stops at once.
  Touch(name);
  EXPECT_FALSE(UniqueFilePath(folder_, name).ok());
}

}  // namespace
}  // namespace velotrix
