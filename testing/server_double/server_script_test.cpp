/*
 * Checks the script parser through ParseScript, Find and BytesFromHex, on literal text and without
 * touching files. One test reads a script holding all the rule kinds and then queries it, one runs
 * a table of faulty lines against the error text they must give, and one covers the spacing of hex
 * digits.
 */
#include "server_double/server_script.h"

#include <gtest/gtest.h>

namespace velotrix::server {
namespace {

TEST(ServerScript, ReadsEveryRule) {
  Result<ServerScript> script = ParseScript(
      "# bend the login\n"
      "silence-opening\n"
      "refuse\n"
      "on IM LOGIN delay 500\n"
      "on IM LOGIN extra <cmd=HAS_BULLETIN><src=IM>\n"
      "on IM LOGIN raw 00 00 00 03 41\n"
      "on IM * mute\n"
      "on FS_UF DOWNLOAD_DATA corrupt 01 02\n"
      "on FS_UF DOWNLOAD_REQ refuse\n"
      "on * * drop\n");
  ASSERT_TRUE(script.ok()) << script.message();
  EXPECT_TRUE(script->silenceOpening);
  EXPECT_TRUE(script->refuseSessions);

  const CommandRule* login = script->Find("IM", "LOGIN");
  // Asserted, not expected, because the lines below dereference the pointer.
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->delayMs, 500u);
  EXPECT_EQ(login->extraTexts, (std::vector<std::string>{"<cmd=HAS_BULLETIN><src=IM>"}));
  // The length is given because the bytes start with NUL, where a plain C string would end. The A
  // is no octal digit, so \3A is the byte 3 followed by the letter A.
  EXPECT_EQ(login->rawMessages, (std::vector<std::string>{std::string("\0\0\0\3A", 5)}));
  EXPECT_FALSE(login->mute);

  // The most exact rule wins.
  ASSERT_NE(script->Find("IM", "MESSAGE"), nullptr);
  // No rule names MESSAGE, so the lookup falls back to "IM *" before it could reach "* *".
  EXPECT_TRUE(script->Find("IM", "MESSAGE")->mute);
  ASSERT_NE(script->Find("GROUP", "GROUP_MSG"), nullptr);
  EXPECT_TRUE(script->Find("GROUP", "GROUP_MSG")->drop);
  // An empty script has not even a "* *" rule, so Find runs out of keys and returns null.
  EXPECT_EQ(ServerScript().Find("IM", "LOGIN"), nullptr);
  ASSERT_NE(script->Find("FS_UF", "DOWNLOAD_DATA"), nullptr);
  EXPECT_EQ(script->Find("FS_UF", "DOWNLOAD_DATA")->attachment, std::string("\1\2", 2));
  ASSERT_NE(script->Find("FS_UF", "DOWNLOAD_REQ"), nullptr);
  EXPECT_TRUE(script->Find("FS_UF", "DOWNLOAD_REQ")->refuse);
}

TEST(ServerScript, BadLinesAreErrorsThatNameTheLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"shout\n", "line 1: unknown rule shout"},
      {"\non IM LOGIN\n", "line 2: on: expected"},
      {"on IM LOGIN delay soon\n", "line 1: delay: not a number"},
      {"on IM LOGIN raw 0g\n", "line 1: raw: not a hex digit"},
      {"on IM LOGIN raw 0 1\n", "line 1: raw: odd number of hex digits"},
      {"on IM LOGIN extra\n", "line 1: extra: packet text missing"},
      {"on IM LOGIN mute now\n", "line 1: mute: takes no argument"},
      {"on IM LOGIN hang\n", "line 1: unknown action hang"},
      {"on IM LOGIN corrupt zz\n", "line 1: corrupt: not a hex digit"},
      {"on IM LOGIN refuse now\n", "line 1: refuse: takes no argument"},
      {"refuse all\n", "line 1: unknown rule refuse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<ServerScript> script = ParseScript(c.text);
    ASSERT_FALSE(script.ok());
    // A substring search, so a row may give just the start of a message, as "on: expected" does.
    EXPECT_NE(script.message().find(c.error), std::string::npos) << script.message();
  }
}

TEST(ServerScript, HexWithOrWithoutBlanks) {
  EXPECT_EQ(*BytesFromHex("00 0a FF"), std::string("\x00\x0a\xff", 3));
  EXPECT_EQ(*BytesFromHex("000aff"), std::string("\x00\x0a\xff", 3));
  // No digits at all is valid and gives no bytes.
  EXPECT_EQ(*BytesFromHex(""), "");
}

}  // namespace
}  // namespace velotrix::server
