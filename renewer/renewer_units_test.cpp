// The updater's command line, its settings file (private folder, read once and deleted), the
// version list with hostile names and broken attributes, versions, and the signatures of lists and
// installers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/testing/scoped_temp_home.h"
#include "public/string_conversion.h"
#include "renewer/renewdate.h"
#include "renewer_app.h"
#include "update_signature.h"
#include "version_list.h"
#include "webfetch/testing/https_server.h"

namespace velotrix::renewer {
namespace {

TEST(RenewerCommandLine, VersionModeAndFullFlag) {
  const struct {
    std::u16string line;
    std::u16string version;
    int mode;
    int full;
  } kCases[] = {
      {u"2.0.25.0 1 0", u"2.0.25.0", 1, 0},
      {u"2.0.25.0 5", u"2.0.25.0", 0, 5},
      {u"2.0.25.0 3 1", u"2.0.25.0", 3, 1},
      {u"2.0.25.0", u"", 0, 2},
      {u"v x y", u"v", 0, 0},
      {u"1.0 99999999999 -3", u"1.0", 2147483647, -3},
  };
  // Numbers are read leniently: "x" and "y" become 0, 99999999999 is held at 2147483647, the
  // largest 32-bit int, instead of wrapping, and "-3" keeps its sign.
  for (const auto& c : kCases) {
    const RenewerRun run = ParseRenewerCommandLine(c.line);
    EXPECT_EQ(run.targetVersion, c.version);
    EXPECT_EQ(run.mode, c.mode);
    EXPECT_EQ(run.fullFlag, c.full);
  }
}

class RenewdateTest : public ::testing::Test {
 protected:
  std::u16string Settings() { return platform::WideFromNativePath(Folder()).value(); }
  std::string Folder() { return home_.Join("run/QZ2012Renewdate_chinese"); }
  testing::ScopedTempHome home_;
};

// The folder is not made beforehand, so WriteRenewdateFile has to create it. The exact modes
// matter because the file can hold a proxy password: 0700 and 0600 leave no access to group or
// others.
TEST_F(RenewdateTest, WrittenPrivateThenReadOnceAndDeleted) {
  ASSERT_TRUE(WriteRenewdateFile(Settings(), {{kKeyVersionListUrl, u"https://u.example/list"},
                                              {kKeyProxyPassword, u"s3cret \u4F60"}})
                  .ok());
  struct stat info {};
  ASSERT_EQ(::stat(Folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((Folder() + "/Renewdate.ini").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const RenewdateSettings settings = RenewdateSettings::ReadOnceAndDelete(Settings());
  EXPECT_TRUE(settings.FileExisted());
  // The key is asked for in lower case, so the lookup must not depend on case; a key that was not
  // written reads as empty text.
  EXPECT_EQ(settings.Value(u"versionlisturl"), u"https://u.example/list");
  EXPECT_EQ(settings.Value(kKeyProxyPassword), u"s3cret \u4F60");
  EXPECT_EQ(settings.Value(kKeyProxyLogin), u"");
  EXPECT_FALSE(platform::PathExists(platform::PathText::FromNative(Folder() + "/Renewdate.ini")));
  EXPECT_FALSE(RenewdateSettings::ReadOnceAndDelete(Settings()).FileExisted());
}

TEST_F(RenewdateTest, FolderOpenToOthersIsRefusedAndItsFileNotRead) {
  ASSERT_TRUE(platform::CreateDirectories(platform::PathText::FromNative(Folder()),
                                          platform::NewEntries::kOwnerWritesOnly)
                  .ok());
  ::chmod(Folder().c_str(), 0777);
  // The file is well formed, so the folder's mode alone keeps it from being read. FileExisted is
  // then false, as if there were no file, and the reason text must name mode 0700.
  std::ofstream(Folder() + "/Renewdate.ini") << "[Renewdate]\nDownloadURL=https://evil.example/\n";
  std::string why;
  const RenewdateSettings settings = RenewdateSettings::ReadOnceAndDelete(Settings(), &why);
  EXPECT_FALSE(settings.FileExisted());
  EXPECT_NE(why.find("0700"), std::string::npos) << why;
  EXPECT_FALSE(WriteRenewdateFile(Settings(), {{kKeyDownloadUrl, u"x"}}).ok());
  ::chmod(Folder().c_str(), 0700);
  // The folder is private again here, so this refusal comes from the value: a line feed inside it
  // would begin a new line of the file and could pass for another key.
  EXPECT_FALSE(WriteRenewdateFile(Settings(), {{kKeyDownloadUrl, u"a\nb"}}).ok());
}

// One text tries several rules. Keys before a section and under [Other] are passed over,
// [renewdate] matches whatever its case, blanks and quotes around a value are dropped, and of two
// DownloadURL lines in the section the first wins. A value of 250 characters is cut to 199, not
// refused.
TEST(RenewdateParse, SectionsCaseQuotesAndTheCharacterLimit) {
  const std::string text =
      "DownloadURL=outside\r\n[Other]\r\nDownloadURL=other\r\n"
      "[renewdate]\r\n  downloadurl = \"https://d.example/\" \r\n"
      "DownloadURL=second\r\n; comment\r\nProxyType=1\r\nVersionListURL=" +
      std::string(250, 'v') + "\r\n";
  const RenewdateSettings settings = RenewdateSettings::Parse(text);
  EXPECT_EQ(settings.Value(kKeyDownloadUrl), u"https://d.example/");
  EXPECT_EQ(settings.Value(kKeyProxyType), u"1");
  EXPECT_EQ(settings.Value(kKeyVersionListUrl), std::u16string(199, u'v'));
}

// The result has its own order, bin, skin, other, although "other" stands first in the text, and a
// second bin element adds nothing. Inside a section the entries begin at the first file element:
// the note before it is skipped, while the extra element after it counts as an entry in spite of
// its tag.
TEST(VersionList, SectionsInOrderEntriesFromTheFirstFileElement) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"gb2312\"?><list><other><file name=\"o\"/></other>"
      "<bin><note/><file name=\"a.so\" version=\"1.0.0.1\" size=\"10\"/>"
      "<extra name=\"\xC4\xE3.so\" version=\"2\" size=\"-5\"/></bin><bin><file "
      "name=\"ignored\"/></bin>"
      "<skin><file name=\"s.skin\" version=\"3\"/></skin></list>";
  Result<std::vector<VersionSection>> sections = ParseVersionList(xml);
  ASSERT_TRUE(sections.ok()) << sections.message();
  ASSERT_EQ(sections->size(), 3u);
  EXPECT_EQ((*sections)[0].name, "bin");
  ASSERT_EQ((*sections)[0].entries.size(), 2u);
  EXPECT_EQ((*sections)[0].entries[1].name, u"\u4F60.so");
  EXPECT_FALSE(CheckVersionEntry("bin", (*sections)[0].entries[1], false).ok());  // negative size
  EXPECT_TRUE(CheckVersionEntry("bin", (*sections)[0].entries[0], false).ok());
  EXPECT_EQ((*sections)[1].name, "skin");
  EXPECT_FALSE(CheckVersionEntry("skin", (*sections)[1].entries[0], false).ok());  // no size
  EXPECT_EQ((*sections)[2].name, "other");

  for (const char* broken : {"", "<list><bin>", "not xml", "<?xml version=\"1.0\"?>"}) {
    SCOPED_TRACE(broken);
    EXPECT_FALSE(ParseVersionList(broken).ok());
  }
}

// The size is also the download's limit: only a positive decimal number is one.
TEST(VersionList, OnlyAPositiveDecimalSizeIsASize) {
  // A refused size is stored as 0. The limit is the signed 32-bit maximum: 2147483647 passes,
  // while 2147483648 is refused rather than wrapping to a negative number. Leading zeros are
  // allowed, so "007" is 7, but a sign, a blank or a trailing letter spoils the number.
  const struct {
    const char* text;
    int32_t size;  // 0: refused
  } kCases[] = {{"4096", 4096}, {"007", 7},        {"2147483647", 2147483647},
                {"0", 0},       {"-4", 0},         {"+4", 0},
                {"4k", 0},      {" 4", 0},         {"", 0},
                {"abc", 0},     {"2147483648", 0}, {"99999999999999999999", 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Result<std::vector<VersionSection>> sections = ParseVersionList(
        std::string("<u><bin><file name=\"a\" version=\"1\" size=\"") + c.text + "\"/></bin></u>");
    // A bad size does not fail the parse; the entry comes through and CheckVersionEntry refuses it
    // afterwards, so a caller has to make that check before using an entry.
    ASSERT_TRUE(sections.ok());
    const VersionEntry& entry = sections->at(0).entries.at(0);
    EXPECT_EQ(entry.size, c.size);
    const Status checked = CheckVersionEntry("bin", entry, false);
    EXPECT_EQ(checked.ok(), c.size > 0);
    if (!checked.ok()) {
      EXPECT_NE(checked.message().find("not a positive number"), std::string::npos);
    }
  }
}

TEST(VersionList, OnlyPlainNamesStayInsideTheirFolder) {
  for (const char16_t* good : {u"a.so", u"Velotrix.dll", u"..a", u"a..b", u"\u4F60"}) {
    EXPECT_TRUE(IsPlainFileName(good)) << UnicodeToUtf8(good);
  }
  // Both separators are refused, since path texts use "\" and native paths "/".
  for (const char16_t* bad :
       {u"", u".", u"..", u"../x", u"..\\x", u"/etc/passwd", u"\\etc\\passwd", u"a/b", u"a\nb"}) {
    EXPECT_FALSE(IsPlainFileName(bad)) << UnicodeToUtf8(bad);
  }
  EXPECT_FALSE(IsPlainFileName(std::u16string(256, u'a')));
  // The length is given so that the zero character stays in the string; from the plain literal it
  // would be just "a", a good name.
  EXPECT_FALSE(IsPlainFileName(std::u16string(u"a\0b", 3)));
}

class UpdateSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(pki_.publicKeyBase64.empty()); }
  std::u16string Path(const std::string& name) {
    return platform::WideFromNativePath(home_.Join(name)).value();
  }
  const webfetch::testing::TestPki& pki_ = webfetch::testing::TestPki::Get();
  testing::ScopedTempHome home_;
};

// A signature binds the list to its target version: an older signed list cannot be replayed as
// the list of another version.
TEST_F(UpdateSignatureTest, ListVerifiesOnlyAsTheListOfItsVersionWithTheKey) {
  const std::string list = "<u><bin/></u>";
  // What is signed is the statement built from version and list, not the list alone. The later
  // rows each differ from the first, which verifies, in one point, so a failure names the part
  // that was not checked.
  ASSERT_TRUE(pki_.SignBytes(VersionListStatement(u"2.0.25.0", list), home_.Join("list.sig")));
  const struct {
    const char* name;
    std::string key;
    std::u16string version;
    std::string list;
    const char* signature;
    bool verifies;
  } kCases[] = {
      {"as signed", pki_.publicKeyBase64, u"2.0.25.0", list, "list.sig", true},
      {"other version", pki_.publicKeyBase64, u"2.0.26.0", list, "list.sig", false},
      {"list changed", pki_.publicKeyBase64, u"2.0.25.0", list + " ", "list.sig", false},
      {"other key", pki_.otherPublicKeyBase64, u"2.0.25.0", list, "list.sig", false},
      {"no key", "", u"2.0.25.0", list, "list.sig", false},
      {"key not base64", "not base64!", u"2.0.25.0", list, "list.sig", false},
      {"no signature", pki_.publicKeyBase64, u"2.0.25.0", list, "missing.sig", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VerifyVersionList(c.key, c.version, c.list, Path(c.signature)).ok(), c.verifies);
  }
}

TEST_F(UpdateSignatureTest, InstallerVerifiesOnlyForItsVersionAndEdition) {
  std::ofstream(home_.Join("installer")) << "#!/bin/sh\necho installed\n";
  const Result<std::string> digest = FileSha256(Path("installer"));
  ASSERT_TRUE(digest.ok()) << digest.message();
  // The signature covers the version, the edition number 0 and the installer's digest.
  // VerifyInstaller is given a path, not the digest, so it has to hash the file itself.
  ASSERT_TRUE(
      pki_.SignBytes(InstallerStatement(u"2.0.25.0", 0, *digest), home_.Join("installer.sig")));
  const std::u16string installer = Path("installer");
  const std::u16string signature = Path("installer.sig");
  EXPECT_TRUE(VerifyInstaller(pki_.publicKeyBase64, installer, signature, u"2.0.25.0", 0).ok());
  EXPECT_FALSE(VerifyInstaller(pki_.publicKeyBase64, installer, signature, u"2.0.24.0", 0).ok());
  EXPECT_FALSE(VerifyInstaller(pki_.publicKeyBase64, installer, signature, u"2.0.25.0", 5).ok());
  EXPECT_FALSE(
      VerifyInstaller(pki_.otherPublicKeyBase64, installer, signature, u"2.0.25.0", 0).ok());
  // Version, edition, key and signature are those that passed above; the added line alone changes
  // the digest and must break the match.
  std::ofstream(home_.Join("installer"), std::ios::app) << "rm -rf ~\n";  // changed after signing
  EXPECT_FALSE(VerifyInstaller(pki_.publicKeyBase64, installer, signature, u"2.0.25.0", 0).ok());
}

TEST_F(UpdateSignatureTest, Sha256OfAFile) {
  std::ofstream(home_.Join("abc")) << "abc";
  EXPECT_EQ(FileSha256(Path("abc")).value_or("?"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::ofstream(home_.Join("big")) << std::string(200000, 'x');  // more than one read
  EXPECT_EQ(FileSha256(Path("big")).value_or("?"),
            "91e3faafd322bcdf160f3f0ce886acb092b9b9e2a1e8526b40f21a8898a8700b");
  EXPECT_FALSE(FileSha256(Path("missing")).ok());
}

TEST(VersionList, VersionsCompareAsNumbers) {
  using Numbers = std::array<uint32_t, 4>;
  EXPECT_EQ(ParseVersionNumbers(u"2.0.25.0"), (Numbers{2, 0, 25, 0}));
  EXPECT_EQ(ParseVersionNumbers(u"2.1"), (Numbers{2, 1, 0, 0}));
  EXPECT_LT(*ParseVersionNumbers(u"2.0.9.0"), *ParseVersionNumbers(u"2.0.10.0"));
  for (const char16_t* bad :
       {u"", u"2.0.x", u"1..2", u"1.", u"1.2.3.4.5", u"65536", u" 1", u"-1"}) {
    EXPECT_FALSE(ParseVersionNumbers(bad).has_value()) << UnicodeToUtf8(bad);
  }
}

TEST(VersionList, ASignedListNamesTheSha256OfEveryFile) {
  VersionEntry entry;
  // g++ 12 at -O3 warns on assigning a short literal to a string: a known false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#pragma GCC diagnostic ignored "-Wrestrict"
  entry.name = u"a.so";
#pragma GCC diagnostic pop
  entry.hasName = entry.hasVersion = entry.hasSize = true;
  entry.size = 4;
  EXPECT_TRUE(CheckVersionEntry("bin", entry, false).ok());
  EXPECT_FALSE(CheckVersionEntry("bin", entry, true).ok());
  entry.sha256 = std::string(64, 'A');
  EXPECT_TRUE(CheckVersionEntry("bin", entry, true).ok());
  // A digest that is present has to be 64 hex digits, in either case, even where none is required;
  // these are one short, one long and one with a letter outside hex.
  for (const std::string& bad :
       {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'g')}) {
    entry.sha256 = bad;
    EXPECT_FALSE(CheckVersionEntry("bin", entry, false).ok()) << bad;
  }
}

}  // namespace
}  // namespace velotrix::renewer
