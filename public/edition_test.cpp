// The edition file and the English edition's language: the file's number as atol reads it within
// its first 100 bytes, and the registry value with its fall-backs.
#include "public/edition.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file_system.h"
#include "platform/registry_store.h"
#include "platform/testing/scoped_temp_home.h"
#include "public/name_collation.h"
#include "public/registry.h"

namespace velotrix {
namespace {

constexpr char16_t kKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velotrix-en";

class EditionTest : public ::testing::Test {
 protected:
  void WriteEditionFile(const std::string& bytes) {
    ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(home_.Join("pro.dat")),
                                         bytes, platform::NewEntries::kOwnerWritesOnly)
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

namespace velotrix {
namespace {

// Every per-edition name against the edition table: 4, 5, and the Chinese row for -1, 0 to 3 and
// any number above 5.
TEST(EditionNames, EveryEditionNumberFindsItsRow) {
  const struct {
    int32_t edition;
    const char16_t* suffix;
    const char16_t* taggedExe;
    const char16_t* skinChinese;
    const char16_t* skinEnglish;
  } kCases[] = {
      {4, u"_norvaldQZ", u"Velotrix-inner.exe", u"", u""},
      {5, u"_zelmar", u"Velotrix-en.exe", u"_en_chs", u"_en"},
      {-1, u"_chinese", u"Velotrix.exe", u"_chs", u"_chs"},
      {0, u"_chinese", u"Velotrix.exe", u"_chs", u"_chs"},
      {3, u"_chinese", u"Velotrix.exe", u"_chs", u"_chs"},
      {7, u"_chinese", u"Velotrix.exe", u"_chs", u"_chs"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.edition);
    EXPECT_EQ(GetProductSuffixOf(c.edition), c.suffix);
    EXPECT_EQ(AddProductTagToFileNameOf(c.edition, u"Velotrix.exe"), c.taggedExe);
    EXPECT_EQ(GetLanguageSuffixOf(c.edition, 2052), c.skinChinese);
    EXPECT_EQ(GetLanguageSuffixOf(c.edition, 1033), c.skinEnglish);
  }
}

TEST(EditionNames, TagGoesBeforeTheLastDotOrAtTheFront) {
  EXPECT_EQ(AddProductTagToFileNameOf(4, u"a.b.exe"), u"a.b-inner.exe");
  EXPECT_EQ(AddProductTagToFileNameOf(5, u"noext"), u"-ennoext");
  EXPECT_EQ(AddProductTagToFileNameOf(0, u"noext"), u"noext");
}

// Without "pro.dat" beside the test program the edition is the Chinese one: the suffix is appended
// and the messenger is velotrix-host beside the program.
TEST(EditionNames, ProcessFunctionsUseTheEditionBesideTheProgram) {
  EXPECT_EQ(AppendProductSuffix(u"\\\\.\\pipe\\Velotrix"), u"\\\\.\\pipe\\Velotrix_chinese");
  const std::u16string messenger = GetMessengerExePath();
  ASSERT_FALSE(messenger.empty());
  EXPECT_EQ(messenger.substr(messenger.size() - 14), u"\\velotrix-host");
}

TEST_F(EditionTest, ReadInstallLanguageNeedsAnOpenKeyAndATextThatFits) {
  std::u16string out = u"kept";
  CRegistry registry(platform::Hive::kCurrentUser);
  EXPECT_FALSE(registry.Open(kKey));
  EXPECT_FALSE(ReadInstallLanguage(registry, &out));
  SetInstallLanguage(platform::RegistryValue::String(std::u16string(99, u'7')));  // 200 bytes
  ASSERT_TRUE(registry.Open(kKey));
  ASSERT_TRUE(ReadInstallLanguage(registry, &out));
  EXPECT_EQ(out, std::u16string(99, u'7'));
  SetInstallLanguage(platform::RegistryValue::String(std::u16string(100, u'7')));
  out = u"kept";
  EXPECT_FALSE(ReadInstallLanguage(registry, &out));
  EXPECT_EQ(out, u"kept");
}

TEST_F(EditionTest, VolatileKeyTakesAStringValue) {
  CRegistry registry(platform::Hive::kCurrentUser);
  ASSERT_TRUE(registry.CreateVolatile(u"Software\\MozillaPlugins\\@x/y"));
  ASSERT_TRUE(registry.SetStringValue(u"Path", u"npvelotrix.so"));
  Result<platform::RegistryStore> store = platform::RegistryStore::OpenDefault();
  ASSERT_TRUE(store.ok());
  Result<platform::RegistryValue> value =
      store->GetValue(platform::Hive::kCurrentUser, u"Software\\MozillaPlugins\\@x/y", u"Path");
  ASSERT_TRUE(value.ok()) << value.message();
  EXPECT_EQ(value->text, u"npvelotrix.so");
}

}  // namespace
}  // namespace velotrix
