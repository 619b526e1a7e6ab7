// The registry helpers and the URL-scheme registration: values and their byte counts exactly as
// a browser reads them, a scheme already there left alone, and tree deletion that ends also when
// a key below cannot be deleted.
#include "reg_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "desktop_entry.h"
#include "testing/registration_sandbox.h"

namespace velotrix::webpeg {
namespace {

using platform::RegistryType;
using platform::RegistryValue;
using testing::FaultyRegistry;
using testing::RegistrationSandbox;

constexpr Hive kRoot = Hive::kClassesRoot;

// The helpers write through registry_, which can be told to refuse single paths; the checks read
// back through sandbox_, so they do not depend on the object a test has made fail.
class RegHelpersTest : public ::testing::Test {
 protected:
  // CreateKey makes missing parents, so a test lists just the deepest keys. A failed ASSERT_TRUE
  // leaves this helper only; the calling test runs on.
  void MakeKeys(std::initializer_list<std::u16string_view> paths) {
    for (std::u16string_view path : paths) ASSERT_TRUE(registry_.CreateKey(kRoot, path).ok());
  }
  bool Exists(std::u16string_view path) { return sandbox_.KeyExists(kRoot, path); }

  // Declared first, so it is built before registry_ and destroyed after it.
  RegistrationSandbox sandbox_;
  FaultyRegistry registry_;
};

TEST(SplitRegPath, CutsAtTheLastBackslash) {
  // The second row shows that all trailing backslashes go, not just one. With no backslash left
  // the parent is empty, which the other helpers take as the hive's root.
  const struct {
    std::u16string_view path, parent, last;
  } kCases[] = {
      {u"a\\b\\c", u"a\\b", u"c"},
      {u"a\\b\\c\\\\", u"a\\b", u"c"},
      {u"c", u"", u"c"},
      {u"c\\", u"", u"c"},
      {u"", u"", u""},
  };
  for (const auto& c : kCases) {
    const RegPathParts parts = SplitRegPath(c.path);
    EXPECT_EQ(parts.parent, c.parent);
    EXPECT_EQ(parts.last, c.last);
  }
}

TEST_F(RegHelpersTest, CreateRegPathMakesEveryLevelAndRefusesAnEmptyOne) {
  EXPECT_TRUE(CreateRegPath(registry_, kRoot, u"a\\b\\c"));
  EXPECT_TRUE(Exists(u"a"));
  EXPECT_TRUE(Exists(u"a\\b\\c"));
  EXPECT_TRUE(CreateRegPath(registry_, kRoot, u"a\\b\\c\\"));  // exists already
  // The empty level lies between x and y, so "x\" is created before the walk reaches it and gives
  // false.
  EXPECT_FALSE(CreateRegPath(registry_, kRoot, u"x\\\\y"));
  EXPECT_FALSE(CreateRegPath(registry_, kRoot, u""));
}

TEST_F(RegHelpersTest, SetRegValueTakesExactlyTheBytesGiven) {
  const std::u16string text = u"abcdef";
  // The rows write the same value in turn, so an accepted count must replace what the row before
  // stored. Eight bytes are four characters, and as the last one is no zero, none is taken off.
  const struct {
    uint32_t byteCount;
    bool ok;
    std::u16string_view stored;
  } kCases[] = {
      {14, true, u"abcdef"},                   // the text and its zero
      {12, true, u"abcdef"},                   // without the zero
      {8, true, u"abcd"},                      // a count that is short cuts the text
      {0, true, u""},        {7, false, u""},  // half a character
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.byteCount);
    const bool ok = SetRegValue(registry_, kRoot, u"k", u"v", RegistryType::kExpandString,
                                text.c_str(), c.byteCount);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(sandbox_.Value(kRoot, u"k", u"v"),
                RegistryValue::ExpandString(std::u16string(c.stored)));
    }
  }
  // The four bytes are copied as they lie in memory, so the number comes back equal in either byte
  // order. Three bytes are refused before the write.
  const uint32_t number = 0x01020304;
  EXPECT_TRUE(SetRegValue(registry_, kRoot, u"k", u"n", RegistryType::kNumber, &number, 4));
  EXPECT_EQ(sandbox_.Value(kRoot, u"k", u"n"), RegistryValue::Number(number));
  EXPECT_FALSE(SetRegValue(registry_, kRoot, u"k", u"n", RegistryType::kNumber, &number, 3));
}

TEST_F(RegHelpersTest, DeleteRegSubKeyDeletesOnlyALeafBelowAnExistingParent) {
  MakeKeys({u"p\\leaf", u"p\\inner\\child"});
  // inner still holds child, and a key with subkeys is not deleted.
  EXPECT_FALSE(DeleteRegSubKey(registry_, kRoot, u"p", u"inner"));
  EXPECT_FALSE(DeleteRegSubKey(registry_, kRoot, u"missing", u"leaf"));
  EXPECT_TRUE(DeleteRegSubKey(registry_, kRoot, u"p", u"leaf"));
  EXPECT_FALSE(Exists(u"p\\leaf"));
  // The empty parent is the root, which exists, so it is the missing key itself that makes this
  // fail.
  EXPECT_FALSE(DeleteRegSubKey(registry_, kRoot, u"", u"other"));
}

TEST_F(RegHelpersTest, DeleteRegTreeRemovesEveryLevel) {
  MakeKeys({u"s\\a\\b\\c", u"s\\a\\d", u"s\\e", u"sibling"});
  EXPECT_TRUE(DeleteRegTree(registry_, kRoot, u"s"));
  EXPECT_FALSE(Exists(u"s"));
  EXPECT_TRUE(Exists(u"sibling"));
  // The listing fails at once, and the delete of the missing key then gives false.
  EXPECT_FALSE(DeleteRegTree(registry_, kRoot, u"s"));  // nothing there
}

TEST_F(RegHelpersTest, DeleteRegTreeEndsWhenASubkeyCannotBeDeleted) {
  MakeKeys({u"s\\a", u"s\\b\\stuck", u"s\\b\\free", u"s\\c"});
  // Written without a trailing backslash, because DeleteRegSubKey splits off and rejoins the name
  // before it asks for the delete, although DeleteRegTree's own child paths end in one.
  registry_.refusedDeletes = {u"s\\b\\stuck"};

  // The refusal travels up: s\b\stuck stays, so s\b keeps a subkey and stays, and so does s. Each
  // call has its own set of undeletable names, and its loop moves on to the remaining siblings.
  EXPECT_FALSE(DeleteRegTree(registry_, kRoot, u"s"));
  // Tried once, passed over; everything else that could go is gone.
  EXPECT_EQ(registry_.deleteAttempts[u"s\\b\\stuck"], 1);
  EXPECT_TRUE(Exists(u"s\\b\\stuck"));
  EXPECT_FALSE(Exists(u"s\\b\\free"));
  EXPECT_FALSE(Exists(u"s\\a"));
  EXPECT_FALSE(Exists(u"s\\c"));
  EXPECT_TRUE(Exists(u"s\\b"));  // still holds the stuck key
}

class UrlSchemeTest : public RegHelpersTest {
 protected:
  // The handler's path text in a folder of the sandbox.
  std::u16string Handler() { return testing::SystemPath(sandbox_.Join("F dir/hookline")); }
  std::string DesktopEntryFile(std::u16string_view scheme) {
    return sandbox_.Join("applications/") + SchemeDesktopFileName(scheme).value();
  }
};

TEST_F(UrlSchemeTest, RegistersTheValuesABrowserReads) {
  // The folder's name has a blank in it, which is the case the quotes in the command value are
  // for.
  const std::u16string handler = Handler();
  ASSERT_EQ(RegisterUrlScheme(registry_, u"Velotrix-en", handler, 0), kUrlSchemeRegistered);

  const struct {
    std::u16string_view key, name;
    std::u16string data;
  } kValues[] = {
      {u"Velotrix-en", u"", u"Velotrix-enProtocol"},
      {u"Velotrix-en", u"URL Protocol", handler},
      {u"Velotrix-en\\DefaultIcon", u"", handler + u",0"},
      {u"Velotrix-en\\shell\\open\\command", u"", u"\"" + handler + u"\" \"%1\""},
  };
  for (const auto& v : kValues) {
    SCOPED_TRACE(std::string(v.key.begin(), v.key.end()));
    EXPECT_EQ(sandbox_.Value(kRoot, v.key, v.name), RegistryValue::ExpandString(v.data));
    // The stored count includes the terminating zero, which v.data.size() leaves out.
    EXPECT_EQ(sandbox_.ByteCount(kRoot, v.key, v.name), (v.data.size() + 1) * 2);
  }
  // "Velotrix-enProtocol": 19 characters and the zero.
  EXPECT_EQ(sandbox_.ByteCount(kRoot, u"Velotrix-en", u""), 40u);
  EXPECT_TRUE(std::filesystem::is_regular_file(DesktopEntryFile(u"Velotrix-en")));
}

TEST_F(UrlSchemeTest, PresentSchemeIsLeftAlone) {
  MakeKeys({u"velotrix"});  // key names compare without case
  EXPECT_EQ(RegisterUrlScheme(registry_, u"Velotrix", Handler(), 0), kUrlSchemeAlreadyPresent);
  // The early return comes before the first key level and before the desktop entry.
  EXPECT_FALSE(Exists(u"Velotrix\\shell"));
  EXPECT_FALSE(std::filesystem::exists(DesktopEntryFile(u"Velotrix")));
}

TEST_F(UrlSchemeTest, EmptySchemeOrHandlerAndFailedWritesAreFailures) {
  EXPECT_EQ(RegisterUrlScheme(registry_, u"", Handler(), 0), kUrlSchemeFailed);
  EXPECT_EQ(RegisterUrlScheme(registry_, u"Velotrix", u"", 0), kUrlSchemeFailed);
  // Both refusals come before the scheme's key is created.
  EXPECT_FALSE(Exists(u"Velotrix"));

  // This refusal falls in the middle of the sequence: the scheme's own two values are written
  // before DefaultIcon is reached, the command key and the desktop entry come after it.
  registry_.refusedWrites = {u"Velotrix\\DefaultIcon"};
  EXPECT_EQ(RegisterUrlScheme(registry_, u"Velotrix", Handler(), 0), kUrlSchemeFailed);
  // What was written stays; nothing after the failed write is.
  EXPECT_EQ(sandbox_.Value(kRoot, u"Velotrix", u"URL Protocol").text, Handler());
  EXPECT_FALSE(Exists(u"Velotrix\\shell\\open\\command"));
  EXPECT_FALSE(std::filesystem::exists(DesktopEntryFile(u"Velotrix")));
}

TEST_F(UrlSchemeTest, UnregisteringRemovesTheTreeWithKeysOfOthersAndTheDesktopEntry) {
  ASSERT_EQ(RegisterUrlScheme(registry_, u"Velotrix", Handler(), 0), kUrlSchemeRegistered);
  // The first key lies inside the tree and goes with it, though RegisterUrlScheme did not make it.
  // The second merely begins with the same letters and stays, since deletion follows key levels
  // and not prefixes.
  MakeKeys({u"Velotrix\\shell\\edit\\command", u"VelotrixOther"});
  UnregisterUrlScheme(registry_, u"Velotrix");
  EXPECT_FALSE(Exists(u"Velotrix"));
  EXPECT_TRUE(Exists(u"VelotrixOther"));
  EXPECT_FALSE(std::filesystem::exists(DesktopEntryFile(u"Velotrix")));
  UnregisterUrlScheme(registry_, u"Velotrix");  // nothing left: no harm
  // Returns at once, as an empty path would stand for the hive's root.
  UnregisterUrlScheme(registry_, u"");
}

}  // namespace
}  // namespace velotrix::webpeg
