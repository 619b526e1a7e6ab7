// The updater's command line, its settings file (private folder, read once and deleted), the
// version list with hostile names and broken attributes, and the installer signature.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "installer_signature.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/testing/scoped_temp_home.h"
#include "public/string_conversion.h"
#include "renewer/renewdate.h"
#include "renewer_app.h"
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
  EXPECT_EQ(settings.Value(u"versionlisturl"), u"https://u.example/list");
  EXPECT_EQ(settings.Value(kKeyProxyPassword), u"s3cret \u4F60");
  EXPECT_EQ(settings.Value(kKeyProxyLogin), u"");
  EXPECT_FALSE(platform::PathExists(platform::PathText::FromNative(Folder() + "/Renewdate.ini")));
  EXPECT_FALSE(RenewdateSettings::ReadOnceAndDelete(Settings()).FileExisted());
}

TEST_F(RenewdateTest, FolderOpenToOthersIsRefusedAndItsFileNotRead) {
  ASSERT_TRUE(platform::CreateDirectories(platform::PathText::FromNative(Folder())).ok());
  ::chmod(Folder().c_str(), 0777);
  std::ofstream(Folder() + "/Renewdate.ini") << "[Renewdate]\nDownloadURL=https://evil.example/\n";
  std::string why;
  const RenewdateSettings settings = RenewdateSettings::ReadOnceAndDelete(Settings(), &why);
  EXPECT_FALSE(settings.FileExisted());
  EXPECT_NE(why.find("0700"), std::string::npos) << why;
  EXPECT_FALSE(WriteRenewdateFile(Settings(), {{kKeyDownloadUrl, u"x"}}).ok());
  ::chmod(Folder().c_str(), 0700);
  EXPECT_FALSE(WriteRenewdateFile(Settings(), {{kKeyDownloadUrl, u"a\nb"}}).ok());
}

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
  EXPECT_FALSE(CheckVersionEntry("bin", (*sections)[0].entries[1]).ok());  // negative size
  EXPECT_TRUE(CheckVersionEntry("bin", (*sections)[0].entries[0]).ok());
  EXPECT_EQ((*sections)[1].name, "skin");
  EXPECT_FALSE(CheckVersionEntry("skin", (*sections)[1].entries[0]).ok());  // no size
  EXPECT_EQ((*sections)[2].name, "other");

  for (const char* broken : {"", "<list><bin>", "not xml", "<?xml version=\"1.0\"?>"}) {
    SCOPED_TRACE(broken);
    EXPECT_FALSE(ParseVersionList(broken).ok());
  }
}

// The size is also the download's limit: only a positive decimal number is one.
TEST(VersionList, OnlyAPositiveDecimalSizeIsASize) {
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
    ASSERT_TRUE(sections.ok());
    const VersionEntry& entry = sections->at(0).entries.at(0);
    EXPECT_EQ(entry.size, c.size);
    const Status checked = CheckVersionEntry("bin", entry);
    EXPECT_EQ(checked.ok(), c.size > 0);
    if (!checked.ok())
      EXPECT_NE(checked.message().find("not a positive number"), std::string::npos);
  }
}

TEST(VersionList, OnlyPlainNamesStayInsideTheirFolder) {
  for (const char16_t* good : {u"a.so", u"Velotrix.dll", u"..a", u"a..b", u"\u4F60"}) {
    EXPECT_TRUE(IsPlainFileName(good)) << UnicodeToUtf8(good);
  }
  for (const char16_t* bad :
       {u"", u".", u"..", u"../x", u"..\\x", u"/etc/passwd", u"\\etc\\passwd", u"a/b", u"a\nb"}) {
    EXPECT_FALSE(IsPlainFileName(bad)) << UnicodeToUtf8(bad);
  }
  EXPECT_FALSE(IsPlainFileName(std::u16string(256, u'a')));
  EXPECT_FALSE(IsPlainFileName(std::u16string(u"a\0b", 3)));
}

TEST(InstallerSignature, VerifiesOnlyWithTheConfiguredKey) {
  const webfetch::testing::TestPki& pki = webfetch::testing::TestPki::Get();
  ASSERT_FALSE(pki.publicKeyBase64.empty());
  testing::ScopedTempHome home;
  const std::string installer = home.Join("installer");
  std::ofstream(installer) << "#!/bin/sh\necho installed\n";
  ASSERT_TRUE(pki.Sign(installer, installer + ".sig"));
  const std::u16string path = platform::WideFromNativePath(installer).value();
  EXPECT_TRUE(VerifyFileSignature(pki.publicKeyBase64, path, path + u".sig").ok());
  EXPECT_FALSE(VerifyFileSignature(pki.otherPublicKeyBase64, path, path + u".sig").ok());
  EXPECT_FALSE(VerifyFileSignature("", path, path + u".sig").ok());
  EXPECT_FALSE(VerifyFileSignature("not base64!", path, path + u".sig").ok());
  EXPECT_FALSE(VerifyFileSignature(pki.publicKeyBase64, path, path + u".missing").ok());
  std::ofstream(installer, std::ios::app) << "rm -rf ~\n";  // changed after signing
  EXPECT_FALSE(VerifyFileSignature(pki.publicKeyBase64, path, path + u".sig").ok());
}

}  // namespace
}  // namespace velotrix::renewer
