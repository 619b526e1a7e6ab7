#include "public/account_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/path_text.h"
#include "public/string_conversion.h"

namespace velotrix {
namespace {

// The UTF-8 bytes of the code point `code` (not a surrogate).
std::string Utf8Of(uint32_t code) {
  std::string bytes;
  if (code < 0x80) {
    bytes += static_cast<char>(code);
  } else if (code < 0x800) {
    bytes += static_cast<char>(0xC0 | (code >> 6));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    bytes += static_cast<char>(0xE0 | (code >> 12));
    bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    bytes += static_cast<char>(0xF0 | (code >> 18));
    bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  }
  return bytes;
}

// Every one-character suffix of a name, U+0001 to U+10FFFF: refused, or a folder of its own. Its
// own: the folder's native name is the user name itself, in the data manager's GBK form and in the
// UTF-8 form the account's pictures and files use alike. A character that GBK drops or changes on
// its way would give two names one folder (alice's history to whoever logs in as "alice" followed
// by a tag character), or one name two folders.
TEST(AccountFolder, EveryOneCharacterSuffixIsRefusedOrGetsItsOwnFolder) {
  const std::string messageFolder = "\\m\\";
  std::vector<std::string> faults;
  uint32_t refused = 0;
  uint32_t tagsRefused = 0;
  uint32_t own = 0;
  for (uint32_t code = 1; code <= 0x10FFFF && faults.size() < 10; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;  // surrogates are no characters
    const std::string name = "alice" + Utf8Of(code);
    // The GBK form is built from the UTF-8 one: a name refused there is refused in both.
    const Result<std::string> text = AccountFolderText(messageFolder, name);
    if (!text.ok()) {
      ++refused;
      if (code >= 0xE0000 && code <= 0xE007F) ++tagsRefused;
      continue;
    }
    const Result<std::string> gbk = AccountFolderGbk(messageFolder, name);
    char number[16];
    std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(code));
    const std::string expected = "/m/users/" + name;
    const Result<std::string> fromGbk = platform::PathText(*gbk).ToNative();
    const Result<std::string> fromText = platform::PathText(Utf8ToUnicode(*text)).ToNative();
    if (fromGbk.value_or("") != expected || fromText.value_or("") != expected) {
      faults.push_back(std::string(number) + ": the folder is \"" + fromGbk.value_or("?") +
                       "\" (GBK) and \"" + fromText.value_or("?") + "\" (UTF-8)");
      continue;
    }
    ++own;
  }
  EXPECT_EQ(faults, std::vector<std::string>{});
  EXPECT_EQ(refused + own, 0x10FFFFu - 0x800u);
  EXPECT_EQ(tagsRefused, 0x80u);
  // GBK's characters, the separators excepted, have folders of their own.
  EXPECT_GT(own, 20000u);
}

TEST(AccountFolder, BuildsOneFolderOrSaysWhyNot) {
  const struct {
    std::string messageFolder;
    std::string name;
    std::string text;  // empty: refused
    std::string says;  // in the refusal
  } kCases[] = {
      {"\\h\\docs\\Norvaldia\\QZ2012\\", "1001", "\\h\\docs\\Norvaldia\\QZ2012\\users\\1001", ""},
      {"\\h\\", "\xE5\xBC\xA0\xE4\xB8\x89", "\\h\\users\\\xE5\xBC\xA0\xE4\xB8\x89", ""},
      {"", "1001", "", "no message folder is set"},
      {"\\h\\", "", "", "the name is empty"},
      {"\\h\\", "..", "", "\"..\" name folders"},
      {"\\h\\", "corp\\alice", "", "separator"},
      {"\\h\\", "alice\xF3\xA0\x80\x81", "", "the name holds U+E0001, a character that GBK"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.messageFolder + " " + c.name);
    const Result<std::string> text = AccountFolderText(c.messageFolder, c.name);
    EXPECT_EQ(text.value_or(""), c.text);
    if (!c.says.empty()) {
      EXPECT_NE(text.message().find(c.says), std::string::npos) << text.message();
      EXPECT_EQ(AccountFolderGbk(c.messageFolder, c.name).message(), text.message());
    }
  }
  // The GBK form of a Chinese name, and of a message folder GBK cannot write: no folder rather
  // than a "?" in place of the character, which would name another one.
  EXPECT_EQ(AccountFolderGbk("\\h\\", "\xE5\xBC\xA0").value_or(""), "\\h\\users\\\xD5\xC5");
  const Result<std::string> emoji = AccountFolderGbk("\\h\\\xF0\x9F\x98\x80\\", "1001");
  ASSERT_FALSE(emoji.ok());
  EXPECT_EQ(emoji.message(), "the message folder holds a character GBK cannot write");
  EXPECT_EQ(AccountFolderText("\\h\\\xF0\x9F\x98\x80\\", "1001").value_or(""),
            "\\h\\\xF0\x9F\x98\x80\\users\\1001");
  EXPECT_EQ(AccountsFolderText("\\h\\").value_or(""), "\\h\\users");
}

}  // namespace
}  // namespace velotrix
