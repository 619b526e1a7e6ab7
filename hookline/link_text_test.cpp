// The link's decoding, its verb and parameters, and the hostile links that are refused or
// decoded without harm.
#include "hookline/link_text.h"

#include <gtest/gtest.h>

#include <random>

namespace velotrix::hookline {
namespace {

TEST(LinkDecoding, PercentAndPlus) {
  const struct {
    std::string in;
    std::string out;
  } kCases[] = {
      {"%41%62", "Ab"}, {"a+b", "a b"},
      {"%zz", "\xFF"},  {"%z1", "\xF1"},  // a bad high digit keeps the low one
      {"%4z", "\xFF"},                    // a bad low digit gives 0xFF
      {"%", "%"},                         // cut short: copied, never read past
      {"%4", "%4"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(UrlDecode(c.in), c.out);
  }
}

TEST(LinkDecoding, Utf8IntoGbkAndTheCuts) {
  const struct {
    std::string in;
    std::string out;
  } kCases[] = {
      {"%E4%BD%A0", "\xC4\xE3"},  // U+4F60 in GBK
      {"%E4%BD%A0x", "\xC4\xE3x"},
      {"a%00b", "a"},  // an escaped zero ends the text
      {"%22q%22", "\"q\""},
      {"%E4%BD", ""},  // a lead byte without its two followers is dropped
      {"x%E4", "x"},
      {"%zz", ""},     // 0xFF leads a sequence that the end cuts short
      {"%C3%A9", ""},  // two-byte UTF-8 is read as three bytes: cut short here
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DecodeLinkText(c.in), c.out);
  }
}

TEST(LinkDecoding, CommandLineKeepsTheOpeningQuoteAndCutsAtTheLast) {
  const struct {
    std::u16string commandLine;
    std::u16string link;
  } kCases[] = {
      {u"\"Velotrix:chat/?username=%E4%BD%A0\"", u"\"Velotrix:chat/?username=\u4F60"},
      {u"\"Velotrix:chat/?u=a%22b\"", u"\"Velotrix:chat/?u=a\"b"},
      {u"\"Velotrix:chat/?u=a%22\"", u"\"Velotrix:chat/?u=a\""},
      {u"no quote at all", u""},
      {u"\"Velotrix:chat/?u=a%00\"", u""},  // the zero byte takes the closing quote with it
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(LinkTextOfCommandLine(c.commandLine), c.link);
  }
}

TEST(LinkVerb, TextBeforeTheLastSlashAfterItsLastColon) {
  const struct {
    std::u16string link;
    std::u16string verb;
  } kCases[] = {
      {u"\"Velotrix:chat/?username=x", u"chat"},
      {u"\"Velotrix:open/", u"open"},
      {u"\"Velotrix:Open/", u"Open"},  // not "open": goes the chat way
      {u"\"Velotrix:group/?groupid=55", u"group"},
      {u"\"Velotrix:chat", u""},  // no "/": the empty verb
      {u"\"Velotrix:open/?x=a/b", u"open/?x=a"},
  };
  for (const auto& c : kCases) EXPECT_EQ(VerbOfLink(c.link), c.verb);
}

TEST(LinkParameters, KeysMatchExactlyAndEncodedSeparatorsStayInTheValue) {
  const std::u16string link =
      u"Velotrix:chat/?xdomain=evil&username=a+b&domain=%E4%BD%A0&"
      u"domain=second&product_id=&note=x%26domain%3Dinjected";
  EXPECT_EQ(GetLinkParameter(u"domain", link), u"\u4F60");
  EXPECT_EQ(GetLinkParameter(u"username", link), u"a b");
  EXPECT_EQ(GetLinkParameter(u"product_id", link), u"");
  EXPECT_EQ(GetLinkParameter(u"note", link), u"x&domain=injected");
  EXPECT_EQ(GetLinkParameter(u"domain_user_id", link), u"");
  EXPECT_EQ(GetLinkParameter(u"main", link), u"");
  EXPECT_EQ(GetLinkParameter(u"username", u"Velotrix:chat/username=y"), u"y");  // no "?"
  EXPECT_EQ(GetLinkParameter(u"u", u"Velotrix:chat/?u=a%00b&v=c"), u"a");
  EXPECT_EQ(GetLinkParameter(u"v", u"Velotrix:chat/?u=a%00b&v=c"), u"c");
}

// The messenger gets the link text decoded once: its parameters are not decoded again, so a
// Chinese name or a "%" in it stays as it is.
TEST(LinkParameters, DecodedLinkTextIsTakenAsItStands) {
  const std::u16string text = u"Velotrix:chat/?xusername=a&username=\u4F60%41&domain=d";
  EXPECT_EQ(LinkTextParameter(u"username", text), u"\u4F60%41");
  EXPECT_EQ(LinkTextParameter(u"domain", text), u"d");
  EXPECT_EQ(LinkTextParameter(u"product_id", text), u"");
}

TEST(HostileLinks, RefusedOrDecodedWithoutHarm) {
  const struct {
    std::u16string argument;  // as the browser passes it
    bool accepted;
    std::u16string verb;
  } kCases[] = {
      {u"Velotrix:chat/?username=a", true, u"chat"},
      {u"Velotrix:chat/?username=a%0Ab", false, u""},  // a line break
      {u"Velotrix:chat/?username=a\tb", false, u""},   // a tab
      {u"Velotrix:chat/?username=%7F", false, u""},    // DEL
      {u"Velotrix:chat/?u=" + std::u16string(3000, u'a'), false, u""},
      {u"-evil:chat/?x=1", false, u""},  // would read as an option
      {u"--messenger=/bin/sh", false, u""},
      {u":chat/", false, u""},
      {u"Velotrix:chat/?u=a b&d=\"; rm -rf ~\"", true, u"chat"},  // spaces and quotes stay text
      {u"Velotrix:format-disk/?x=1", true, u"format-disk"},       // an unknown verb: a chat
      {u"Velotrix:open/?x=$(id)", true, u"open"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.argument.begin(),
                             c.argument.begin() + std::min<size_t>(40, c.argument.size())));
    const std::u16string link = LinkTextOfCommandLine(u"\"" + c.argument + u"\"");
    EXPECT_EQ(IsLinkAcceptable(link), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(VerbOfLink(link), c.verb);
    }
  }
}

// Seeded random links of the bytes that matter to the decoding: never a read past the input.
TEST(HostileLinks, ArbitraryBytesDecodeWithinTheirInput) {
  std::mt19937 random(14);
  const std::u16string alphabet = u"%+&=?/:\"aZ09\u00E4\u4F60\u0001";
  for (int round = 0; round < 2000; ++round) {
    std::u16string link(random() % 64, u' ');
    for (char16_t& c : link) c = alphabet[random() % alphabet.size()];
    const std::u16string text = LinkTextOfCommandLine(u"\"" + link + u"\"");
    (void)IsLinkAcceptable(text);
    (void)VerbOfLink(text);
    (void)GetLinkParameter(u"username", link);
  }
}

}  // namespace
}  // namespace velotrix::hookline
