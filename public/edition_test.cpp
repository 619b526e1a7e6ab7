// The edition file and the English edition's language: the file's number as atol reads it within
// its first 100 bytes, and the registry value with its fall-backs.
#include "public/edition.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file_system.h"
#include "platform/registry_store.h"
#include "platform/testing/scoped_temp_home.h"
#include "public/name_collation.h"

namespace velotrix {
namespace {

constexpr char16_t kKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velotrix-en";

class EditionTest : public ::testing::Test {
 protected:
  void WriteEditionFile(const std::string& bytes) {
    ASSERT_TRUE(
        platform::WriteWholeFile(platform::PathText::FromNative(home_.Join("pro.dat")), bytes)
            .ok());
  }
  void SetInstallLanguage(const platform::RegistryValue& value) {
    Result<platform::RegistryStore> registry = platform::RegistryStore::OpenDefault();
    ASSERT_TRUE(registry.ok()) << registry.message();
    ASSERT_TRUE(registry->CreateKey(platform::Hive::kCurrentUser, kKey).ok());
    ASSERT_TRUE(
        registry->SetValue(platform::Hive::kCurrentUser, kKey, u"Install Language", value).ok());
  }

  testing::ScopedTempHome home_;
};

TEST_F(EditionTest, FileNumberReadsAsAtolWithinTheFirstHundredBytes) {
  const struct {
    std::string bytes;
    int32_t edition;
  } kCases[] = {
      {"5\r\n", 5},
      {"  4", 4},
      {"", 0},
      {"x7", 0},
      {"-3", -3},
      // The 101st byte would make the number larger: it is not read.
      {std::string(99, ' ') + "12", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bytes);
    WriteEditionFile(c.bytes);
    EXPECT_EQ(ReadEditionFile(home_.Path()), c.edition);
  }
}

TEST_F(EditionTest, MissingFileIsUnreadable) {
  EXPECT_EQ(ReadEditionFile(home_.Path()), std::nullopt);
}

TEST_F(EditionTest, LanguageIsChineseOutsideTheEnglishEdition) {
  SetInstallLanguage(platform::RegistryValue::String(u"1033"));
  for (int32_t edition : {-1, 0, 4, 7}) EXPECT_EQ(GetUILanguageOf(edition), 2052) << edition;
}

TEST_F(EditionTest, EnglishEditionReadsTheInstallerLanguage) {
  EXPECT_EQ(GetUILanguageOf(5), 1033);  // no key yet
  SetInstallLanguage(platform::RegistryValue::String(u"2052"));
  EXPECT_EQ(GetUILanguageOf(5), 2052);
  SetInstallLanguage(platform::RegistryValue::String(std::u16string(100, u'1')));
  EXPECT_EQ(GetUILanguageOf(5), 1033);  // longer than the 200-byte buffer
  SetInstallLanguage(platform::RegistryValue::Number(2052));
  EXPECT_EQ(GetUILanguageOf(5), 1033);  // not a text
}

// The language chosen here is the one the name collation orders by: both headers name it.
TEST_F(EditionTest, LanguagesAreTheCollationLanguages) {
  EXPECT_EQ(GetUILanguageOf(0), static_cast<int32_t>(kLanguageChinese));
  EXPECT_EQ(GetUILanguageOf(kEditionEnglish), static_cast<int32_t>(kLanguageEnglish));
}

}  // namespace
}  // namespace velotrix
