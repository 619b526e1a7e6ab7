/*
 * Checks the helpers in three ways. The version and palette functions are pure and run through
 * tables of inputs and expected results. The machine identity getters are compared with what the
 * platform layer itself returns, since the values differ from system to system. The two open
 * functions run against a script that replaces the real opener and logs its arguments, so a test
 * reads that log to see what was opened, or finds it absent after a refusal. The fixture must
 * install the script before a test body runs and put the default opener back afterwards.
 */
#include "public/system_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/shell.h"
#include "platform/system_info.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/wait_until.h"

namespace velotrix {
namespace {

TEST(VersionCodeOf, MapsSystemVersionsToCodes) {
  const struct {
    WindowsPlatform platform;
    uint32_t major;
    uint32_t minor;
    int code;
  } cases[] = {
      {WindowsPlatform::kNt, 4, 0, 0},     {WindowsPlatform::kNt, 5, 0, 6},
      {WindowsPlatform::kNt, 5, 1, 7},     {WindowsPlatform::kNt, 5, 2, 7},
      {WindowsPlatform::kNt, 6, 0, 9},     {WindowsPlatform::kNt, 6, 1, 10},
      {WindowsPlatform::kNt, 10, 0, 10},   {WindowsPlatform::kWin9x, 4, 10, 3},
      {WindowsPlatform::kWin9x, 4, 90, 4}, {WindowsPlatform::kWin9x, 5, 0, 0},
      {WindowsPlatform::kOther, 6, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    EXPECT_EQ(VersionCodeOf(c.platform, c.major, c.minor), c.code);
  }
  // The reported version is fixed at 6.1, so these results do not depend on the system the test
  // runs on.
  EXPECT_EQ(GetWindowsVersionCode(), 10);
  EXPECT_TRUE(IsVistaOrLater());
}

// A non-zero colour count wins over the bit depth: 8 bits with 16 colours gives 4 * 16 = 64, not
// 1024. The largest count gives 17179869180, where 32-bit arithmetic would wrap to 4294967292.
TEST(GetPaletteSize, FromColoursUsedOrBitsPerPixel) {
  const struct {
    uint16_t bitCount;
    uint32_t colorsUsed;
    uint64_t size;
  } cases[] = {
      {1, 0, 8},   {4, 0, 64},  {8, 0, 1024},
      {24, 0, 0},  {32, 0, 0},  {0, 0, 0},
      {8, 16, 64}, {24, 3, 12}, {8, 0xFFFFFFFFu, uint64_t{4} * 0xFFFFFFFFu},  // no wrap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bitCount) + " bits, " + std::to_string(c.colorsUsed) + " used");
    BitmapInfoHeader header;
    header.biBitCount = c.bitCount;
    header.biClrUsed = c.colorsUsed;
    EXPECT_EQ(GetPaletteSize(header), c.size);
  }
}

TEST(MachineIdentity, AdaptersVolumeAndUserComeFromThePlatform) {
  testing::ScopedTempHome home;
  // The seeded entry shows that the getter appends and does not clear; hence the "+ 1" below and
  // the loop that starts at 1.
  std::vector<std::u16string> all = {u"kept"};
  GetMacAddressText(all);
  std::vector<std::u16string> pci;
  GetPciMacAddressText(pci);
  Result<std::vector<platform::NetworkAdapter>> adapters = platform::ListNetworkAdapters();
  ASSERT_TRUE(adapters.ok());
  ASSERT_EQ(all.size(), adapters->size() + 1);
  EXPECT_EQ(all[0], u"kept");
  const std::regex form("([0-9A-F]{2}-){5}[0-9A-F]{2}");
  for (size_t i = 1; i < all.size(); ++i) {
    EXPECT_TRUE(std::regex_match(std::string(all[i].begin(), all[i].end()), form));
  }
  // The PCI list is a filtered part of the full one and may be empty on a machine without such
  // adapters, so just an upper bound can be checked.
  EXPECT_LE(pci.size(), adapters->size());

  // The user folder does not exist yet: the file system of the home holds it.
  Result<uint32_t> serial =
      platform::VolumeSerialNumber(platform::PathText::FromNative(home.Path()));
  ASSERT_TRUE(serial.ok());
  EXPECT_EQ(GetVolumeSerial(), *serial);

  // GetWindowsUserName leaves its argument alone on failure, so this seed would survive and fail
  // the comparison below.
  std::u16string user = u"unchanged";
  GetWindowsUserName(user);
  Result<std::string> name = platform::UserName();
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(user, std::u16string(name->begin(), name->end()));  // ASCII names in test systems
}

// Stands in for xdg-open: a script that appends "<count>:<first argument>" to a log file.
class ShellHelpersTest : public ::testing::Test {
 protected:
  ShellHelpersTest() {
    log_ = home_.Join("opened.log");
    std::string script = home_.Join("opener.sh");
    // The stream is a temporary that closes at the end of the statement, so the script is complete
    // before anything runs it.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> '" << log_ << "'\n";
    ::chmod(script.c_str(), 0700);
    platform::SetShellOpenProgramForTesting(script);
  }
  ~ShellHelpersTest() override { platform::SetShellOpenProgramForTesting("xdg-open"); }

  // The opener runs detached: waits until it has written its line.
  std::string OpenedLine() {
    std::string line;
    const bool opened = testing::WaitUntil([&] {
      std::ifstream in(log_);
      // Reaching the end of the file before a newline makes good() false, so a half-written line
      // is not accepted and the next poll opens the log afresh.
      return std::getline(in, line) && in.good();
    });
    return opened ? line : "nothing opened";
  }
  bool NothingOpened() { return !std::filesystem::exists(log_); }

  // GBK path text of a native path below the home.
  std::string GbkPath(const std::string& relative) {
    std::string text = home_.Join(relative);
    // Swapping byte by byte cannot damage a GBK character, as its second byte is 0x40 or above and
    // '/' is 0x2F. Callers supply non-ASCII names already in GBK.
    for (char& c : text) c = c == '/' ? '\\' : c;
    return text;
  }

  testing::ScopedTempHome home_;
  std::string log_;
};

TEST_F(ShellHelpersTest, OpenWithShellPassesThePathAsOneArgument) {
  EXPECT_FALSE(OpenWithShell(u""));
  EXPECT_FALSE(OpenWithShell(u"\\tmp\\x\xD800"));  // not UTF-16
  const std::string missing = home_.Join("missing.txt");
  EXPECT_FALSE(OpenWithShell(std::u16string(missing.begin(), missing.end())));
  EXPECT_TRUE(NothingOpened());
  // The space, semicolon, $(x) and quote would be split or interpreted if the path went through a
  // shell command line. The logged count of 1 shows it arrived whole.
  std::string native = home_.Join("a b;$(x)\".txt");
  std::ofstream(native) << "x";
  std::u16string wide(native.begin(), native.end());
  for (char16_t& c : wide) c = c == u'/' ? u'\\' : c;
  ASSERT_TRUE(OpenWithShell(wide));
  EXPECT_EQ(OpenedLine(), "1:" + native);
}

TEST_F(ShellHelpersTest, OpenFolderAndSelectRefusesWhatCannotBeResolved) {
  std::filesystem::create_directory(home_.Join("dir"));
  std::ofstream(home_.Join("dir/doc.txt")) << "x";
  const struct {
    const char* name;
    const char* path;
  } bad[] = {
      {"null", nullptr},
      {"empty", ""},
      {"no separator", "doc.txt"},
  };
  // These are refused before any file system lookup.
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(OpenFolderAndSelect(c.path));
  }
  const struct {
    const char* name;
    std::string path;
  } missing[] = {
      {"missing item", GbkPath("dir/none.txt")},
      {"missing folder", GbkPath("none/doc.txt")},
      {"item under a file", GbkPath("dir/doc.txt/x")},
      {"not GBK", GbkPath("dir/\xC4")},
  };
  // These have a separator, so they get further: "\xC4" is a lead byte without its second and
  // fails to decode, while doc.txt exists but is no directory and so cannot be the folder of "x".
  for (const auto& c : missing) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(OpenFolderAndSelect(c.path.c_str()));
  }
  EXPECT_TRUE(NothingOpened());
}

TEST_F(ShellHelpersTest, OpenFolderAndSelectOpensTheFolderOfTheItem) {
  // U+4E57 is 81 5C in GBK: its second byte is the byte of "\", which must not split the path.
  std::filesystem::create_directory(home_.Join("dir"));
  // The file is created under its UTF-8 name, E4 B9 97, while the call below passes the GBK bytes,
  // so it is found only if the path is decoded first.
  std::ofstream(home_.Join("dir/\xE4\xB9\x97")) << "x";
  ASSERT_TRUE(OpenFolderAndSelect(GbkPath("dir/\x81\x5C").c_str()));
  EXPECT_EQ(OpenedLine(), "1:" + home_.Join("dir"));
}

}  // namespace
}  // namespace velotrix
