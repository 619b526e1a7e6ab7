// The desktop side of a scheme's registration: the entry's name and text, its Exec line for
// hostile folder names, xdg-mime made to name it the default handler, and a link opened the way a
// desktop browser opens it reaching the handler as one argument.
#include "desktop_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "platform/shell.h"
#include "platform/testing/scoped_umask.h"
#include "platform/testing/wait_until.h"
#include "reg_helpers.h"
#include "testing/registration_sandbox.h"

namespace velotrix::webpeg {
namespace {

using testing::RegistrationSandbox;

std::string ReadText(const std::string& file) {
  return platform::ReadWholeFile(platform::PathText::FromNative(file)).value_or("<missing>");
}

// PATH holds only `folder` until the end of the scope.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& folder) {
    const char* previous = std::getenv("PATH");
    previous_ = previous != nullptr ? previous : "";
    ::setenv("PATH", folder.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", previous_.c_str(), 1); }

 private:
  std::string previous_;
};

TEST(SchemeDesktopFileName, IsTheSchemeInLowerCase) {
  EXPECT_EQ(SchemeDesktopFileName(u"Velotrix").value_or("?"), "velotrix-url-velotrix.desktop");
  EXPECT_EQ(SchemeDesktopFileName(u"Velotrix-en").value_or("?"),
            "velotrix-url-velotrix-en.desktop");
  EXPECT_EQ(SchemeDesktopFileName(u"a1+b.c").value_or("?"), "velotrix-url-a1+b.c.desktop");
  for (std::u16string_view bad : {u"", u"1abc", u"a b", u"a/b", u"a\\b", u"\u00e4", u"a:b"}) {
    EXPECT_FALSE(SchemeDesktopFileName(bad).ok()) << std::string(bad.begin(), bad.end());
  }
}

TEST(SchemeDesktopEntry, ExecLineQuotesThePathAndPassesTheLinkAsOneArgument) {
  EXPECT_EQ(SchemeDesktopEntry(u"Velotrix-en", "/opt/velotrix/hookline").value_or("?"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Velotrix-enProtocol\n"
            "Exec=\"/opt/velotrix/hookline\" %u\n"
            "Terminal=false\n"
            "NoDisplay=true\n"
            "MimeType=x-scheme-handler/velotrix-en;\n");

  // The file's own escapes apply first ("\\" is one backslash), then the Exec quoting.
  const struct {
    std::string path;
    std::string exec;
  } kCases[] = {
      {"/a b/h", "Exec=\"/a b/h\" %u"},
      {"/a\"b/h", "Exec=\"/a\\\\\"b/h\" %u"},
      {"/a$HOME/h", "Exec=\"/a\\\\$HOME/h\" %u"},
      {"/a`id`/h", "Exec=\"/a\\\\`id\\\\`/h\" %u"},
      {"/a\\b/h", "Exec=\"/a\\\\\\\\b/h\" %u"},
      {"/100%u/h", "Exec=\"/100%%u/h\" %u"},
      {"/a;'b'&|<>*?#()~/h", "Exec=\"/a;'b'&|<>*?#()~/h\" %u"},
      {"/\xE4\xBD\xA0/h", "Exec=\"/\xE4\xBD\xA0/h\" %u"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const std::string entry = SchemeDesktopEntry(u"Velotrix", c.path).value_or("?");
    EXPECT_NE(entry.find("\n" + c.exec + "\n"), std::string::npos) << entry;
  }
}

TEST(SchemeDesktopEntry, PathsAnEntryCannotCarryAreRefused) {
  for (const std::string& bad :
       {std::string("hookline"), std::string("bin/hookline"), std::string("/a\nExec=/bin/sh/h"),
        std::string("/a\tb/h"), std::string("/a\x7F/h"), std::string("/\xFF/h"), std::string()}) {
    EXPECT_FALSE(SchemeDesktopEntry(u"Velotrix", bad).ok()) << bad;
  }
  EXPECT_FALSE(SchemeDesktopEntry(u"a b", "/opt/hookline").ok());
}

class SchemeHandlerTest : public ::testing::Test {
 protected:
  std::string EntryFile() { return sandbox_.Join("applications/velotrix-url-velotrix.desktop"); }
  std::u16string Handler() { return testing::SystemPath(sandbox_.Join("F/hookline")); }

  RegistrationSandbox sandbox_;
};

TEST_F(SchemeHandlerTest, XdgMimeMakesTheEntryTheDefaultHandler) {
  if (!platform::FindProgram("xdg-mime").ok()) GTEST_SKIP() << "xdg-mime is not installed";
  ASSERT_TRUE(InstallSchemeHandler(u"Velotrix", Handler()).ok());
  EXPECT_NE(ReadText(EntryFile()).find("Exec=\"" + sandbox_.Join("F/hookline") + "\" %u\n"),
            std::string::npos);
  EXPECT_NE(ReadText(sandbox_.Join("config/mimeapps.list"))
                .find("x-scheme-handler/velotrix=velotrix-url-velotrix.desktop"),
            std::string::npos);

  ASSERT_TRUE(RemoveSchemeHandler(u"Velotrix").ok());
  EXPECT_FALSE(std::filesystem::exists(EntryFile()));
  EXPECT_TRUE(RemoveSchemeHandler(u"Velotrix").ok());  // nothing to remove
}

TEST_F(SchemeHandlerTest, WithoutXdgMimeTheEntryIsAllThereIs) {
  ScopedPath path(sandbox_.Join("empty"));
  ASSERT_TRUE(InstallSchemeHandler(u"Velotrix", Handler()).ok());
  EXPECT_TRUE(std::filesystem::exists(EntryFile()));
  EXPECT_FALSE(std::filesystem::exists(sandbox_.Join("config/mimeapps.list")));
}

TEST_F(SchemeHandlerTest, FailingXdgMimeIsAFailure) {
  const std::string tools = sandbox_.Join("tools");
  std::filesystem::create_directories(tools);
  std::filesystem::copy_file(platform::FindProgram("false").value(), tools + "/xdg-mime");
  ScopedPath path(tools);
  EXPECT_FALSE(InstallSchemeHandler(u"Velotrix", Handler()).ok());
}

// xdg-mime's exit status tells nothing: one that ends with 0 but wrote nothing, or named another
// handler, is a failure that says what the list holds; so is one that failed.
TEST_F(SchemeHandlerTest, XdgMimeThatDidNotNameTheEntryIsAFailure) {
  const std::string tools = sandbox_.Join("tools");
  std::filesystem::create_directories(tools);
  const std::string list = sandbox_.Join("config/mimeapps.list");
  const std::string notMade =
      "xdg-mime default x-scheme-handler/velotrix did not make velotrix-url-velotrix.desktop the "
      "default: ";
  const struct {
    const char* name;
    std::string script;
    std::string says;  // the whole message, or its start
  } kCases[] = {
      {"permission denied", ": writes nothing, as after \"Permission denied\", and ends with 0\n",
       notMade + "\"" + list + "\" cannot be read"},
      {"another handler",
       "printf '[Default Applications]\\n%s=other.desktop\\n' \"$3\" > "
       "\"$XDG_CONFIG_HOME/mimeapps.list\"\n",
       notMade + "\"" + list + "\" names other.desktop the default"},
      {"another section",
       "printf '[Added Associations]\\n%s=%s\\n' \"$3\" \"$2\" > "
       "\"$XDG_CONFIG_HOME/mimeapps.list\"\n",
       notMade + "\"" + list + "\" names no default for it"},
      {"a failure that left another handler",
       "printf '[Default Applications]\\n%s=other.desktop\\n' \"$3\" > "
       "\"$XDG_CONFIG_HOME/mimeapps.list\"\nexit 3\n",
       "xdg-mime default x-scheme-handler/velotrix ended with 3: \"" + list +
           "\" names other.desktop the default"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(list);
    ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(tools + "/xdg-mime"),
                                         "#!/bin/sh\n" + c.script,
                                         platform::NewEntries::kOwnerWritesOnly)
                    .ok());
    std::filesystem::permissions(tools + "/xdg-mime", std::filesystem::perms::owner_all);
    ScopedPath path(tools);
    Status installed = InstallSchemeHandler(u"Velotrix", Handler());
    EXPECT_EQ(installed.message().rfind(c.says, 0), 0u) << installed.message();
  }
}

// The folder of the user's configuration that xdg-mime would make is made first, the user's
// alone, whatever the umask; one that is there keeps its mode, and nothing xdg-mime writes is
// writable by others.
TEST_F(SchemeHandlerTest, XdgMimeWritesNothingOthersMayWrite) {
  if (!platform::FindProgram("xdg-mime").ok()) GTEST_SKIP() << "xdg-mime is not installed";
  auto modeOf = [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777;
  };
  const std::string config = sandbox_.Join("config");
  for (mode_t mask : {000, 002, 022}) {
    SCOPED_TRACE(mask);
    std::filesystem::remove_all(config);
    velotrix::testing::ScopedUmask umask(mask);
    ASSERT_TRUE(InstallSchemeHandler(u"Velotrix", Handler()).ok());
    EXPECT_EQ(modeOf(config), 0700u);
    EXPECT_EQ(modeOf(config + "/mimeapps.list"), 0644u & ~mask);
    ASSERT_EQ(::chmod(config.c_str(), 0775), 0);
    ASSERT_TRUE(InstallSchemeHandler(u"Velotrix", Handler()).ok());
    EXPECT_EQ(modeOf(config), 0775u);
    EXPECT_EQ(modeOf(config + "/mimeapps.list"), 0644u & ~mask);
  }
}

TEST_F(SchemeHandlerTest, HandlerPathThatIsNoAbsolutePathIsRefused) {
  EXPECT_FALSE(InstallSchemeHandler(u"Velotrix", u"hookline").ok());
  EXPECT_FALSE(std::filesystem::exists(EntryFile()));
}

// The default-handler list loses the scheme's entry and nothing else: a line that names another
// handler, another scheme's line, the same key in another section and every other byte stay.
TEST_F(SchemeHandlerTest, DefaultHandlerListLosesOnlyTheSchemesEntry) {
  const std::string list = sandbox_.Join("config/mimeapps.list");
  const std::string ours = "velotrix-url-velotrix.desktop";
  const std::string head = "# kept\r\n[Default Applications]\ntext/plain=editor.desktop\n";
  const std::string tail =
      "x-scheme-handler/velotrix-en=velotrix-url-velotrix-en.desktop\n\n"
      "[Added Associations]\nx-scheme-handler/velotrix=" +
      ours + ";\n";
  const struct {
    std::string line;  // the scheme's line in "[Default Applications]"
    std::string left;
  } kCases[] = {
      {"x-scheme-handler/velotrix=" + ours + "\n", ""},
      {"x-scheme-handler/velotrix = " + ours + "\r\n", ""},
      {"x-scheme-handler/velotrix=" + ours + ";\n", ""},
      {"x-scheme-handler/velotrix=other.desktop\n", "x-scheme-handler/velotrix=other.desktop\n"},
      {"x-scheme-handler/velotrix=other.desktop;" + ours + ";\n",
       "x-scheme-handler/velotrix=other.desktop;\n"},
      {"x-scheme-handler/velotrix=" + ours + ";other.desktop\n",
       "x-scheme-handler/velotrix=other.desktop\n"},
      {"x-scheme-handler/velotrix=" + ours + "x.desktop\n",
       "x-scheme-handler/velotrix=" + ours + "x.desktop\n"},
  };
  std::filesystem::create_directories(sandbox_.Join("config"));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(list), head + c.line + tail,
                                         platform::NewEntries::kOwnerWritesOnly)
                    .ok());
    ASSERT_TRUE(RemoveSchemeDefault(u"Velotrix").ok());
    EXPECT_EQ(ReadText(list), head + c.left + tail);
  }
  std::filesystem::remove(list);
  EXPECT_TRUE(RemoveSchemeDefault(u"Velotrix").ok());
  EXPECT_FALSE(std::filesystem::exists(list));
}

// A registered scheme opened by the desktop's own launcher, as a browser hands a link to it: the
// handler (a recorder named hookline, in a folder with a hostile name) gets the link whole.
TEST(SchemeLaunchProgram, LinkReachesTheHandlerAsOneArgument) {
  if (!platform::FindProgram("xdg-mime").ok() || !platform::FindProgram("gio").ok()) {
    GTEST_SKIP() << "xdg-mime or gio is not installed";
  }
  RegistrationSandbox sandbox;
  // No "%" here: the entry doubles it as the desktop-entry rules say, but GLib checks that the
  // program exists before it reads the doubled "%" back, and so passes such an entry over.
  const std::string folder = sandbox.Join("in st\"a$ll`x`;'q'\xE4\xBD\xA0");
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(VELOTRIX_ARGV_RECORD, folder + "/hookline");
  const std::string record = sandbox.Join("record");
  ::setenv("VELOTRIX_ARGV_RECORD", record.c_str(), 1);
  {
    testing::FaultyRegistry registry;
    ASSERT_EQ(
        RegisterUrlScheme(registry, u"Velotrix", testing::SystemPath(folder + "/hookline"), 0),
        kUrlSchemeRegistered);
  }
  const std::string link = "velotrix:chat/?username=a b&x=\"q\"$HOME;`id`%20'";
  EXPECT_EQ(platform::SpawnAndWait({"gio", "open", link}).value_or(-1), 0);
  std::optional<std::vector<std::string>> arguments;
  EXPECT_TRUE(velotrix::testing::WaitUntil(
      [&] { return (arguments = testing::ReadArgvRecord(record)).has_value(); }));
  ::unsetenv("VELOTRIX_ARGV_RECORD");
  EXPECT_EQ(arguments.value_or(std::vector<std::string>{"<none>"}), std::vector<std::string>{link});
}

}  // namespace
}  // namespace velotrix::webpeg
