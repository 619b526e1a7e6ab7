/*
 * Checks which name a transfer gets when files, side files or other transfers stand in its way,
 * and when no other name can be given. The table test creates each row's files in a fresh
 * temporary home, asks for a.bin there and compares the chosen path. The second test covers
 * targets that must end in an error.
 */
#include "public/resume_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/testing/scoped_temp_home.h"
#include "public/string_conversion.h"

namespace velotrix {
namespace {

TEST(ResumeTarget, SideFilesOfOthersMoveTheTransferToTheNextFreeName) {
  const struct {
    const char* name;
    std::vector<std::string> present;  // files in the folder before
    std::string ours;                  // the name whose side files are the transfer's own
    std::string held;                  // a name another transfer holds
    std::string expected;
  } cases[] = {
      {"nothing there", {}, "", "", "a.bin"},
      {"a file at the target alone", {"a.bin"}, "", "", "a.bin"},
      {"someone's data file", {"a.bin.bak"}, "", "", "a (1).bin"},
      {"someone's resume file", {"a.bin.tmp"}, "", "", "a (1).bin"},
      {"our own pair", {"a.bin.bak", "a.bin.tmp"}, "a.bin", "", "a.bin"},
      {"our own pair further on",
       {"a.bin.tmp", "a (1).bin", "a (2).bin.bak"},
       "a (2).bin",
       "",
       "a (2).bin"},
      {"numbered names taken by a file or a side file",
       {"a.bin.bak", "a (1).bin", "a (2).bin.tmp"},
       "",
       "",
       "a (3).bin"},
      {"held by another transfer", {}, "", "a.bin", "a (1).bin"},
      {"our pair held by another transfer", {"a.bin.bak"}, "a.bin", "a.bin", "a (1).bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedTempHome home;
    for (const std::string& name : c.present) {
      ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(home.Join(name)), "x",
                                           platform::NewEntries::kOwnerWritesOnly));
    }
    Result<std::u16string> wide = platform::WideFromNativePath(home.Path());
    ASSERT_TRUE(wide.ok());
    // The native path is converted to wide text and then UTF-8, the form the target is passed in.
    // The backslash ends the folder part, so the callbacks below can compare whole paths.
    const std::string folder = UnicodeToUtf8(*wide) + "\\";
    ResumeTargetRules rules;
    rules.suffixes = {".bak", ".tmp"};
    rules.isOurs = [&](const std::string& path) { return path == folder + c.ours; };
    // This callback is asked before isOurs, so the row where our own pair is held by another
    // transfer moves on to "a (1).bin".
    rules.isTaken = [&](const std::string& path) { return path == folder + c.held; };
    // In the row "our own pair further on", a.bin fails on its .tmp file and "a (1).bin" on the
    // file itself. "a (2).bin" is accepted despite its .bak file because it is ours.
    Result<std::string> target = ResumeTarget(folder + "a.bin", rules);
    ASSERT_TRUE(target.ok()) << target.message();
    EXPECT_EQ(*target, folder + c.expected);
    // Nothing was made or removed.
    for (const std::string& name : c.present) {
      EXPECT_TRUE(platform::PathExists(platform::PathText::FromNative(home.Join(name)))) << name;
    }
  }
}

TEST(ResumeTarget, TargetWithoutAFolderOrAnUnsafeNameHasNoOtherName) {
  ResumeTargetRules rules;
  rules.suffixes = {".bak"};
  // Refusing each candidate forces the search for another name, which a free target would skip.
  rules.isTaken = [](const std::string&) { return true; };
  EXPECT_FALSE(ResumeTarget("a.bin", rules).ok());
  EXPECT_FALSE(ResumeTarget("\\in\\CON", rules).ok());
  // Every name held: the tries run out.
  EXPECT_FALSE(ResumeTarget("\\in\\a.bin", rules).ok());
}

}  // namespace
}  // namespace velotrix
