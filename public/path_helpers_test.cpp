/*
 * Checks the path helpers, first those that only cut text and then those that touch the disk or
 * the known folders. The second group runs in a fixture with a temporary home, whose native path
 * is turned into the backslash form for the expected values. The resource test needs no home,
 * because registered resources live in memory.
 */
#include "public/path_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/scoped_temp_home.h"

namespace velotrix {
namespace {

// A native ASCII path in the system's form: "/tmp/a" -> u"\\tmp\\a".
std::u16string SystemForm(const std::string& native) {
  // Copies byte for unit, which is right for ASCII alone; a multi-byte character would become
  // several wrong units.
  std::u16string text(native.begin(), native.end());
  for (char16_t& c : text) c = c == u'/' ? u'\\' : c;
  return text;
}

TEST(GetFileNameFromPath, CutsAfterTheLastSeparator) {
  const struct {
    std::u16string_view path;
    std::u16string_view name;
  } cases[] = {
      {u"C:/dir/file.txt", u"file.txt"},
      {u"C:\\dir\\", u"dir"},
      {u"name", u"name"},
      {u"\\name", u"\\name"},  // one separator at the very start: the whole text
      {u"\\\\", u""},
      {u"", u""},
      {u"a\\b/c\\\\", u"c"},
      {u"\\home\\\u4F60\u597D.txt", u"\u4F60\u597D.txt"},
  };
  for (const auto& c : cases) {
    // Narrows each unit to a char for the failure message only, so non-ASCII names may look
    // garbled there.
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    EXPECT_EQ(GetFileNameFromPath(c.path), c.name);
  }
  // The narrow version has no fallback to the whole text: without a backslash, or with nothing
  // after it, the name is empty.
  EXPECT_EQ(GetFileNameFromPathA("a\\b.txt"), "b.txt");
  EXPECT_EQ(GetFileNameFromPathA("b.txt"), "");
  EXPECT_EQ(GetFileNameFromPathA("a\\"), "");
}

TEST(GetFileExtension, LowerCaseWithOrWithoutTheDot) {
  EXPECT_EQ(GetFileExtension(u"A.JPG", false), u"jpg");
  EXPECT_EQ(GetFileExtension(u"A.JPG", true), u".jpg");
  EXPECT_EQ(GetFileExtension(u"a.tar.GZ", false), u"gz");
  EXPECT_EQ(GetFileExtension(u"noext", true), u"");
  EXPECT_EQ(GetFileExtension(u"x.\u00C4B", false), u"\u00C4b");  // only A-Z are lowered
}

TEST(GetImageTypeByExtension, KnownTypesIgnoringCase) {
  const struct {
    std::u16string_view path;
    std::u16string_view type;
  } cases[] = {
      {u"x.Jpeg", u"JPG"}, {u"x.jpg", u"JPG"}, {u"a.b.BMP", u"BMP"}, {u"x.gif", u"GIF"},
      {u"x.ICO", u"ICO"},  {u"x.png", u"PNG"}, {u"png", u"PNG"},     {u"x.tif", u""},
      {u"x.", u""},        {u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    EXPECT_EQ(GetImageTypeByExtension(c.path), c.type);
  }
}

// GoogleTest builds a new fixture object for each test, so files made in one test's home are not
// seen by the next.
class PathHelpersTest : public ::testing::Test {
 protected:
  testing::ScopedTempHome home_;
};

TEST_F(PathHelpersTest, FindFileInDirJoinsOnlyWhatExists) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is looked up.
  std::ofstream(home_.Join("f.txt")) << "x";
  const std::u16string folder = SystemForm(home_.Path());
  // The two calls differ only in the folder's trailing backslash and must give the same path, with
  // one separator.
  EXPECT_EQ(FindFileInDir(folder, u"f.txt"), folder + u"\\f.txt");
  EXPECT_EQ(FindFileInDir(folder + u"\\", u"f.txt"), folder + u"\\f.txt");
  EXPECT_EQ(FindFileInDir(folder, u"missing.txt"), u"");
  EXPECT_EQ(FindFileInDir(u"", u"f.txt"), u"");
  EXPECT_EQ(FindFileInDir(folder, u""), u"");
}

TEST_F(PathHelpersTest, EnsureDirectoryCreatesParentsAndRefusesBadPaths) {
  const std::u16string folder = SystemForm(home_.Path());
  EXPECT_TRUE(EnsureDirectory(folder + u"\\a\\b\\c"));
  EXPECT_TRUE(std::filesystem::is_directory(home_.Join("a/b/c")));
  EXPECT_TRUE(EnsureDirectory(folder + u"\\a\\b\\c"));  // exists already

  // A regular file that the next table uses as a parent folder, which no directory can be created
  // under.
  std::ofstream(home_.Join("file")) << "x";
  // The last path passes its length of 4 explicitly; built from the bare literal, the string would
  // end before the zero character.
  const struct {
    const char* name;
    std::u16string path;
  } bad[] = {
      {"empty", u""},
      {"file in the way", folder + u"\\file\\sub"},
      {"unpaired surrogate", folder + u"\\x\xD800y"},
      {"zero character", folder + std::u16string(u"\\x\0y", 4)},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(EnsureDirectory(c.path));
  }
}

TEST_F(PathHelpersTest, KnownFoldersComeFromTheHomeInTheSystemForm) {
  const std::u16string folder = SystemForm(home_.Path());
  // GetAppDataDir and kAppData name the same folder; they differ in the closing backslash.
  EXPECT_EQ(GetAppDataDir(), folder + u"\\user\\");
  EXPECT_EQ(GetSpecialFolder(SpecialFolder::kAppData), folder + u"\\user");
  EXPECT_EQ(GetSpecialFolder(SpecialFolder::kCommonAppData), folder + u"\\machine");
  EXPECT_EQ(GetSpecialFolder(SpecialFolder::kDocuments), folder + u"\\documents");
  EXPECT_EQ(GetSpecialFolder(SpecialFolder::kPictures), folder + u"\\pictures");
  EXPECT_EQ(GetTempDir(), folder + u"\\tmp");
  std::u16string exeDir = GetExeDir();
  // The program does not run from the temporary home, so only the form of its folder can be
  // checked. The assertion stops the test first, as front() and back() on an empty string are
  // undefined.
  ASSERT_FALSE(exeDir.empty());
  EXPECT_EQ(exeDir.front(), u'\\');
  EXPECT_EQ(exeDir.back(), u'\\');
}

TEST(LoadResourceText, FindsRegisteredTextUpToItsFirstZero) {
  // "Hi" in UTF-16LE, a zero unit, then more.
  RegisterResource("Stowbase.dll", 102, "TXT", std::string("H\0i\0\0\0x\0", 8));
  // The literal is split because "A" is a hex digit and would otherwise be read as part of the
  // \x4F escape. Its three bytes decode to one unit, and the third is left out.
  RegisterResource("Stowbase.dll", 105, "TXT",
                   std::string("\x60\x4F"
                               "A",
                               3));  // odd end
  EXPECT_EQ(LoadResourceText("Stowbase.dll", 102, "TXT"), u"Hi");
  EXPECT_EQ(LoadResourceText("Stowbase.dll", 105, "TXT"), u"\u4F60");
  // The three misses change one part of the key at a time: id, type, then module.
  EXPECT_EQ(LoadResourceText("Stowbase.dll", 103, "TXT"), u"");
  EXPECT_EQ(LoadResourceText("Stowbase.dll", 102, "BIN"), u"");
  EXPECT_EQ(LoadResourceText("Other.dll", 102, "TXT"), u"");
}

}  // namespace
}  // namespace velotrix
