// A control build's registration: the registry script and the URL scheme written exactly, written
// again from scratch, removed, per user with "user", and undone when it fails.
#include "webpeg_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "platform/text_encoding.h"
#include "testing/registration_sandbox.h"

namespace velotrix::webpeg {
namespace {

using platform::RegistryType;
using testing::FaultyRegistry;
using testing::RegistrationSandbox;

// Registers control builds through `registry_`, then reads the resulting keys, value types and
// desktop entry back through `sandbox_`, which sees the same store. Module() builds a registration
// object for a control file in a named folder, and tests use different folder names to play
// several installed copies of one build. The tests cover plain registration, repetition, removal,
// installation per user or machine, and failures brought about by listing keys in `refusedWrites`.
// That list stays in force until it is assigned again, so a test that needs a working registry
// afterwards has to clear it.
constexpr Hive kClasses = Hive::kClassesRoot;
// The prefix before the brace is six characters long, so substr(6) of this path gives the bare
// class id that the CLSID values hold.
constexpr char16_t kIntlControl[] = u"CLSID\\{2B9918F2-BD1F-450F-8A67-B964D88D5505}";

// For trace messages and folder names. Text that cannot be converted gives a placeholder, so that
// a message never stops a test.
std::string Narrow(std::u16string_view text) {
  return platform::Utf16ToUtf8(text).value_or("<not UTF-16>");
}

class WebpegModuleTest : public ::testing::Test {
 protected:
  // The trailing backslash is needed: ModuleDir cuts the module path just after its last one, so
  // this text is also what the code puts before the handler's name.
  std::u16string FolderText(std::string_view name) {
    return testing::SystemPath(sandbox_.Join(name)) + u"\\";
  }
  // The object refers to `registry_` and `identity` without owning them, so it must not outlive
  // the fixture. The file name is joined to the folder text as it is.
  WebpegModule Module(const ControlIdentity& identity, std::u16string_view folderName,
                      std::u16string_view fileName) {
    return WebpegModule(identity, registry_,
                        FolderText(Narrow(folderName)) + std::u16string(fileName));
  }
  bool Exists(Hive hive, std::u16string_view path) { return sandbox_.KeyExists(hive, path); }
  // Gives the text alone and drops the value's type. Where the type matters, tests compare the
  // whole RegistryValue instead.
  std::u16string Text(Hive hive, std::u16string_view path, std::u16string_view name = u"") {
    return sandbox_.Value(hive, path, name).text;
  }

  RegistrationSandbox sandbox_;
  FaultyRegistry registry_;
};

TEST_F(WebpegModuleTest, RegisterServerWritesTheScriptAndTheScheme) {
  WebpegModule module = Module(kWebpegIntlIdentity, u"Program Files", u"webpegintl.so");
  ASSERT_EQ(module.RegisterServer(), S_OK);
  const std::u16string folder = FolderText("Program Files");
  const std::u16string modulePath = folder + u"webpegintl.so";
  // Written out rather than taken from kHandlerProgramName, so that a change of the constant shows
  // up here.
  const std::u16string handler = folder + u"hookline";

  const std::u16string appId = u"{389B25D1-63CD-4903-9FEF-63B329B512F3}";
  const std::u16string libraryId = u"{FD6373F2-4525-4BB6-A92F-80785B45B99C}";
  const std::u16string control = kIntlControl;
  const std::u16string registrar = u"CLSID\\{003D5699-017B-4A03-9F1E-7120E932AA5A}";
  const struct {
    std::u16string key;
    std::u16string_view name;
    std::u16string data;
  } kValues[] = {
      {u"AppID\\" + appId, u"", u"WebpegIntl"},
      {u"AppID\\WebpegIntl.DLL", u"AppID", appId},
      {registrar, u"", u"CompReg Class"},
      {registrar + u"\\InprocServer32", u"", modulePath},
      {registrar + u"\\InprocServer32", u"ThreadingModel", u"Apartment"},
      {registrar + u"\\TypeLib", u"", libraryId},
      {u"WebpegIntl.WebpegCtrl.1", u"", u"WebpegCtrl Class"},
      {u"WebpegIntl.WebpegCtrl.1\\CLSID", u"", control.substr(6)},
      {u"WebpegIntl.WebpegCtrl", u"", u"WebpegCtrl Class"},
      {u"WebpegIntl.WebpegCtrl\\CLSID", u"", control.substr(6)},
      {u"WebpegIntl.WebpegCtrl\\CurVer", u"", u"WebpegIntl.WebpegCtrl.1"},
      {control, u"", u"WebpegCtrl Class"},
      {control, u"AppID", appId},
      {control + u"\\ProgID", u"", u"WebpegIntl.WebpegCtrl.1"},
      {control + u"\\VersionIndependentProgID", u"", u"WebpegIntl.WebpegCtrl"},
      {control + u"\\InprocServer32", u"", modulePath},
      {control + u"\\InprocServer32", u"ThreadingModel", u"Apartment"},
      {control + u"\\TypeLib", u"", libraryId},
  };
  for (const auto& v : kValues) {
    SCOPED_TRACE(Narrow(v.key) + " " + Narrow(v.name));
    // Comparing whole values checks the type as well: the class registration uses plain strings,
    // the scheme further down expandable ones.
    EXPECT_EQ(sandbox_.Value(kClasses, v.key, v.name), platform::RegistryValue::String(v.data));
    // Sizes count two bytes for each UTF-16 unit and include the terminator: "WebpegIntl" has 10
    // units, so (10 + 1) * 2 = 22 bytes.
    EXPECT_EQ(sandbox_.ByteCount(kClasses, v.key, v.name), (v.data.size() + 1) * 2);
  }
  // This key is checked for its presence only, so it has no row in the table above.
  EXPECT_TRUE(Exists(kClasses, control + u"\\Programmable"));

  // The scheme, as expandable strings with their byte counts.
  const struct {
    std::u16string_view key, name;
    std::u16string data;
  } kScheme[] = {
      {u"Velotrix-en", u"", u"Velotrix-enProtocol"},
      {u"Velotrix-en", u"URL Protocol", handler},
      {u"Velotrix-en\\DefaultIcon", u"", handler + u",0"},
      {u"Velotrix-en\\shell\\open\\command", u"", u"\"" + handler + u"\" \"%1\""},
  };
  for (const auto& v : kScheme) {
    SCOPED_TRACE(Narrow(v.key) + " " + Narrow(v.name));
    EXPECT_EQ(sandbox_.Value(kClasses, v.key, v.name),
              platform::RegistryValue::ExpandString(v.data));
    EXPECT_EQ(sandbox_.ByteCount(kClasses, v.key, v.name), (v.data.size() + 1) * 2);
  }
  // The same sum as a plain number, independent of the formula in the loop: "Velotrix-enProtocol"
  // has 19 units, and (19 + 1) * 2 = 40.
  EXPECT_EQ(sandbox_.ByteCount(kClasses, u"Velotrix-en", u""), 40u);
}

TEST_F(WebpegModuleTest, RegisteringAgainStartsTheSchemeAndTheClassesAfresh) {
  ASSERT_EQ(Module(kWebpegIntlIdentity, u"first", u"webpegintl.so").RegisterServer(), S_OK);
  for (std::u16string_view stale : {u"Velotrix-en\\shell\\edit\\command",
                                    u"CLSID\\{2B9918F2-BD1F-450F-8A67-B964D88D5505}\\Stale"}) {
    // Keys that no registration writes, one under the scheme and one under the control's class.
    // Overwriting the known values would leave them there; only deleting both trees first removes
    // them.
    ASSERT_TRUE(registry_.CreateKey(kClasses, stale).ok());
  }

  ASSERT_EQ(Module(kWebpegIntlIdentity, u"second", u"webpegintl.so").RegisterServer(), S_OK);
  EXPECT_FALSE(Exists(kClasses, u"Velotrix-en\\shell\\edit"));
  EXPECT_FALSE(Exists(kClasses, std::u16string(kIntlControl) + u"\\Stale"));
  // Both the handler and the control file must now come from the second folder; a mixture would
  // start one copy's program for the other's control.
  EXPECT_EQ(Text(kClasses, u"Velotrix-en", u"URL Protocol"), FolderText("second") + u"hookline");
  EXPECT_EQ(Text(kClasses, std::u16string(kIntlControl) + u"\\InprocServer32"),
            FolderText("second") + u"webpegintl.so");
}

TEST_F(WebpegModuleTest, UnregisterServerRemovesWhatItWroteAndKeepsWhatOthersHold) {
  WebpegModule module = Module(kWebpegIntlIdentity, u"F", u"webpegintl.so");
  ASSERT_EQ(module.RegisterServer(), S_OK);
  // A subkey of someone else below a key that the registration wrote, and next to it an unrelated
  // class. Removal has to spare both.
  ASSERT_TRUE(registry_.CreateKey(kClasses, u"WebpegIntl.WebpegCtrl\\Foreign").ok());
  ASSERT_TRUE(registry_.CreateKey(kClasses, u"CLSID\\{00000000-0000-0000-0000-000000000001}").ok());

  ASSERT_EQ(module.UnregisterServer(), S_OK);
  // WebpegIntl.WebpegCtrl itself is not listed, since the foreign subkey keeps it in place; its
  // own CLSID and CurVer subkeys must still go.
  for (std::u16string_view gone :
       {u"Velotrix-en", u"AppID\\{389B25D1-63CD-4903-9FEF-63B329B512F3}", u"AppID\\WebpegIntl.DLL",
        kIntlControl, u"CLSID\\{003D5699-017B-4A03-9F1E-7120E932AA5A}", u"WebpegIntl.WebpegCtrl.1",
        u"WebpegIntl.WebpegCtrl\\CLSID", u"WebpegIntl.WebpegCtrl\\CurVer"}) {
    EXPECT_FALSE(Exists(kClasses, gone)) << Narrow(gone);
  }
  // AppID and CLSID are shared by all registered classes, so removal takes the build's entries
  // from them and leaves the parents.
  EXPECT_TRUE(Exists(kClasses, u"AppID"));
  EXPECT_TRUE(Exists(kClasses, u"CLSID\\{00000000-0000-0000-0000-000000000001}"));
  EXPECT_TRUE(Exists(kClasses, u"WebpegIntl.WebpegCtrl\\Foreign"));
  EXPECT_EQ(module.UnregisterServer(), S_OK);  // nothing left to remove
}

TEST_F(WebpegModuleTest, InstallRegistersForTheUserOnlyWithTheWordUser) {
  const std::u16string userControl = u"Software\\Classes\\" + std::u16string(kIntlControl);
  const struct {
    const char16_t* commandLine;
    bool perUser;
  } kCases[] = {
      {u"user", true}, {u"USER", true}, {u"users", false}, {u"", false}, {nullptr, false},
  };
  // "USER" matches because ASCII case is folded; "users" fails on its length, 5 against 4. Empty
  // text and nullptr both mean the machine scope.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.commandLine != nullptr ? Narrow(c.commandLine) : "nullptr");
    WebpegModule module = Module(kWebpegIntlIdentity, u"F", u"webpegintl.so");
    ASSERT_EQ(module.Install(true, c.commandLine), S_OK);
    EXPECT_EQ(Exists(Hive::kCurrentUser, userControl), c.perUser);
    // The class must be in exactly one of the two places, so the opposite one is checked as well.
    EXPECT_EQ(Exists(kClasses, kIntlControl), !c.perUser);
    // RegisterUrlScheme is not given the scope, so the scheme's key is in the same place for both
    // kinds of install.
    EXPECT_TRUE(Exists(kClasses, u"Velotrix-en\\shell\\open\\command"));  // the scheme either way

    // Removal derives its scope from the command line too, so it needs the same text as the
    // install; with another one it would look for the class in the wrong place. It also leaves a
    // clean store for the next case.
    ASSERT_EQ(module.Install(false, c.commandLine), S_OK);
    EXPECT_FALSE(Exists(Hive::kCurrentUser, userControl));
    EXPECT_FALSE(Exists(kClasses, kIntlControl));
    EXPECT_FALSE(Exists(kClasses, u"Velotrix-en"));
  }
}

// A failed install puts back what was there before it: nothing, where nothing was; the
// registration of another copy, where one was. A plain registration leaves what it wrote.
TEST_F(WebpegModuleTest, FailedInstallPutsBackWhatWasThere) {
  // Refusing a key of the class registration makes RegisterModule fail after the scheme has
  // already been written, so the undo has to cover both parts.
  registry_.refusedWrites = {std::u16string(kIntlControl) + u"\\TypeLib"};
  WebpegModule module = Module(kWebpegIntlIdentity, u"F", u"webpegintl.so");
  EXPECT_EQ(module.Install(true, nullptr), SELFREG_E_CLASS);
  // Even the shared parents AppID and CLSID must be gone here, unlike after UnregisterServer: they
  // did not exist before the install, and the saved state is what comes back.
  for (std::u16string_view gone : {u"Velotrix-en", kIntlControl, u"WebpegIntl.WebpegCtrl",
                                   u"AppID\\WebpegIntl.DLL", u"AppID", u"CLSID"}) {
    EXPECT_FALSE(Exists(kClasses, gone)) << Narrow(gone);
  }
  // The scheme's desktop entry is a file outside the registry, and the undo has to take that away
  // too.
  EXPECT_FALSE(
      std::filesystem::exists(sandbox_.Join("applications/velotrix-url-velotrix-en.desktop")));
  // RegisterServer saves nothing beforehand. Its failure code is the same, but the scheme it wrote
  // first stays until UnregisterServer removes it.
  EXPECT_EQ(module.RegisterServer(), SELFREG_E_CLASS);
  EXPECT_TRUE(Exists(kClasses, u"Velotrix-en"));
  EXPECT_EQ(module.UnregisterServer(), S_OK);

  registry_.refusedWrites = {};
  // Second half: a working copy in another folder is registered first, so the folder name in the
  // values tells whose registration is there after the failed install.
  ASSERT_EQ(Module(kWebpegIntlIdentity, u"Earlier", u"webpegintl.so").RegisterServer(), S_OK);
  const std::string entry = sandbox_.Join("applications/velotrix-url-velotrix-en.desktop");
  const std::string earlierEntry =
      platform::ReadWholeFile(platform::PathText::FromNative(entry)).value_or("?");
  registry_.refusedWrites = {std::u16string(kIntlControl) + u"\\TypeLib"};
  EXPECT_EQ(module.Install(true, nullptr), SELFREG_E_CLASS);
  EXPECT_EQ(Text(kClasses, std::u16string(kIntlControl) + u"\\InprocServer32"),
            FolderText("Earlier") + u"webpegintl.so");
  EXPECT_EQ(Text(kClasses, u"Velotrix-en", u"URL Protocol"), FolderText("Earlier") + u"hookline");
  // The entry's whole text is compared, because the failed install had its own handler path to
  // write into the same file.
  EXPECT_EQ(platform::ReadWholeFile(platform::PathText::FromNative(entry)).value_or("?"),
            earlierEntry);
}

TEST_F(WebpegModuleTest, SixtyFourBitBuildRegistersNoScheme) {
  WebpegModule module = Module(kWebpeg64Identity, u"F", u"webpeg64.so");
  ASSERT_EQ(module.RegisterServer(), S_OK);
  const std::u16string control = u"CLSID\\{64DE9385-D81A-4B04-9094-4634DF3D6A0F}";
  EXPECT_EQ(Text(kClasses, control + u"\\ProgID"), u"Webpeg64.WebpegCtrl64.1");
  EXPECT_EQ(Text(kClasses, control), u"WebpegCtrl64 Class");
  EXPECT_EQ(Text(kClasses, u"AppID\\Webpeg64.DLL", u"AppID"),
            u"{204549F6-C8F2-44EF-B7D1-CA19F92FE025}");
  // Listing all top-level keys, rather than asking for one scheme name, shows that no scheme was
  // written under any name.
  EXPECT_EQ(sandbox_.Store().SubKeyNames(kClasses, u"").value_or({}),
            (std::vector<std::u16string>{u"AppID", u"CLSID", u"Webpeg64.WebpegCtrl64",
                                         u"Webpeg64.WebpegCtrl64.1"}));
  // With an empty scheme neither step may touch the desktop entries; even their folder must not
  // appear.
  EXPECT_FALSE(std::filesystem::exists(sandbox_.Join("applications")));
  EXPECT_EQ(module.UnregisterServer(), S_OK);
}

// A control that cannot name its file writes no class without its file and takes nothing away,
// not even what another copy registered.
TEST_F(WebpegModuleTest, NoModulePathRegistersNothingAndUndoesNothing) {
  ASSERT_EQ(Module(kWebpegIdentity, u"F", u"webpeg.so").RegisterServer(), S_OK);
  const std::u16string control = u"CLSID\\{B4A3493F-8EC9-4892-B512-D3915930BBDA}\\InprocServer32";
  const std::u16string registered = Text(kClasses, control);
  const std::u16string scheme = Text(kClasses, u"Velotrix", u"URL Protocol");
  // Built directly, since Module() puts a folder in front of the name and so cannot give an empty
  // path.
  WebpegModule pathless(kWebpegIdentity, registry_, u"");
  // The path is checked before the old scheme is deleted. In the other order this call would take
  // away the scheme that the first copy registered and write nothing in its place.
  EXPECT_EQ(pathless.RegisterServer(), E_BAD_MODULE_PATH);
  EXPECT_EQ(pathless.Install(true, nullptr), E_BAD_MODULE_PATH);
  // The user scope is tried as well; the last check below shows that nothing reached the user's
  // classes.
  EXPECT_EQ(pathless.Install(true, u"user"), E_BAD_MODULE_PATH);
  EXPECT_EQ(Text(kClasses, control), registered);
  EXPECT_EQ(Text(kClasses, u"Velotrix", u"URL Protocol"), scheme);
  EXPECT_FALSE(Exists(Hive::kCurrentUser, u"Software\\Classes\\Webpeg.WebpegCtrl"));
}

TEST_F(WebpegModuleTest, ModulePathWithoutAFolderRegistersNoSchemeAndSaysSo) {
  WebpegModule module(kWebpegIdentity, registry_, u"webpeg.so");
  EXPECT_EQ(module.ModuleDir(), u"");
  // Without a backslash ModuleDir is empty and so is the handler, which the scheme registration
  // refuses. The bare name "hookline" is never written, as it would be looked up wherever the
  // browser runs.
  EXPECT_EQ(module.RegisterServer(), E_URL_SCHEME_NOT_REGISTERED);
  EXPECT_FALSE(Exists(kClasses, u"Velotrix"));
}

// A scheme that cannot be written fails the registration, though the class is registered; an
// install puts back what was there (here nothing).
TEST_F(WebpegModuleTest, SchemeThatCannotBeRegisteredFailsTheRegistration) {
  const struct {
    const char* name;
    std::u16string folder;
    std::u16string refusedWrite;
  } kCases[] = {
      {"a refused scheme key", u"F", u"Velotrix-en\\DefaultIcon"},
      // The desktop entry's Exec line cannot hold a line break.
      {"a folder whose name holds a line break", u"F\nG", u""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Drops the refusal of the previous row, which would otherwise also be in force for the line
    // break case and hide its own cause.
    registry_.refusedWrites = {};
    if (!c.refusedWrite.empty()) registry_.refusedWrites = {c.refusedWrite};
    WebpegModule module = Module(kWebpegIntlIdentity, c.folder, u"webpegintl.so");
    // The class registration itself succeeds here, yet the code counts as a failure, so Install
    // restores the saved state and the class goes again.
    EXPECT_EQ(module.Install(true, nullptr), E_URL_SCHEME_NOT_REGISTERED);
    EXPECT_FALSE(Exists(kClasses, kIntlControl));
    EXPECT_FALSE(Exists(kClasses, u"Velotrix-en"));
    // The same failure without the undo: the code is equal, but the class stays registered, so a
    // caller cannot take this result to mean that nothing was written.
    EXPECT_EQ(module.RegisterServer(), E_URL_SCHEME_NOT_REGISTERED);
    EXPECT_TRUE(Exists(kClasses, kIntlControl));
    // Removes the class left by the plain registration, so that the next row again starts from an
    // empty store.
    EXPECT_EQ(module.UnregisterServer(), S_OK);
  }
}

}  // namespace
}  // namespace velotrix::webpeg
