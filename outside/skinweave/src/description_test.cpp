// Package files as the engine reads them, and the ones it refuses.
#include "description.h"

#include <gtest/gtest.h>

#include <random>

namespace skinweave::detail {
namespace {

TEST(Description, WindowsNestByIndentation) {
  const auto windows = ParseWindows(
      "# a comment\n"
      "window w width=362\n"
      "  list l\n"
      "    item t_ template=1\n"
      "      static s_\n"
      "  button b text=@ok\n"
      "window v\n");
  ASSERT_TRUE(windows.ok()) << windows.message();
  ASSERT_EQ(windows->size(), 2u);
  const ControlDescription& w = (*windows)[0];
  EXPECT_EQ(w.attributes.at("width"), "362");
  ASSERT_EQ(w.children.size(), 2u);
  EXPECT_EQ(w.children[0].children[0].name, u"t_");
  EXPECT_EQ(w.children[0].children[0].children[0].kind, "static");
  EXPECT_EQ(w.children[1].attributes.at("text"), "@ok");
}

TEST(Description, MalformedFilesAreRefusedWithTheirLine) {
  const struct {
    std::string bytes;
    const char* error;
  } kCases[] = {
      {"  button b\n", "line 1"},                      // a control without a window
      {"window w\n    button b\n", "line 2"},          // skips a level
      {"window w\n   button b\n", "line 2"},           // odd indentation
      {"window w\n  window v\n", "line 2"},            // a window inside a window
      {"window\n", "line 1"},                          // no name
      {"window w x\n", "line 1"},                      // attribute without "="
      {"window \xFF\n", "line 1"},                     // not UTF-8
      {std::string(kMaxFileBytes + 1, '#'), "1 MiB"},  // too large
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    const auto windows = ParseWindows(c.bytes);
    ASSERT_FALSE(windows.ok());
    EXPECT_NE(windows.message().find(c.error), std::string::npos) << windows.message();
  }
  std::string deep = "window w\n";
  for (size_t depth = 1; depth <= kMaxDepth; ++depth) {
    deep += std::string(depth * 2, ' ') + "panel p\n";
  }
  EXPECT_FALSE(ParseWindows(deep).ok());
}

TEST(Description, KeyValuesTrimAndUnescapeLineBreaks) {
  const auto values = ParseKeyValues("a = x\\ny \n# c\n\nb=2\n", true);
  ASSERT_TRUE(values.ok());
  EXPECT_EQ(values->at(u"a"), u"x\ny");
  EXPECT_EQ(values->at(u"b"), u"2");
  EXPECT_FALSE(ParseKeyValues("novalue\n", false).ok());
  EXPECT_FALSE(ParseKeyValues(" = v\n", false).ok());
}

// Seeded random files of the characters that matter to the parser: never a crash, an answer always.
TEST(Description, ArbitraryBytesGiveAnAnswer) {
  std::mt19937 random(21);
  const std::string alphabet =
      "window list item =@ \n\t#\xFF\xE4"
      "a0";
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random() % 200, ' ');
    for (char& c : bytes) c = alphabet[random() % alphabet.size()];
    (void)ParseWindows(bytes);
    (void)ParseKeyValues(bytes, true);
  }
}

}  // namespace
}  // namespace skinweave::detail
