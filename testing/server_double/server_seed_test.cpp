/*
 * Checks the seed parser from text to finished records. Two tests parse valid seeds and compare
 * the fields, the first with quoting, defaults and line ends, the second with the optional keys
 * and the remaining record kinds. A table of faulty seeds pins down the error messages, and the
 * last test covers a file that can't be read.
 */
#include "server_double/server_seed.h"

#include <gtest/gtest.h>

namespace velotrix::server {
namespace {

TEST(ServerSeed, ReadsEveryRecordKind) {
  Result<ServerSeed> seed = ParseSeed(
      "# two traders\n"
      "user id=1001 name=alice password=pw1 nickname=\"Alice Li\" domain=trade.example userface=3\n"
      "user id=1002 name=bob password=\"p w\\\"2\" usernum=B-2 loginret=22\r\n"
      "\n"
      "contact owner=1001 user=1002 group=7 remark=Bobby\n"
      "contactgroup owner=1001 id=7 name=Customers\n"
      "group id=5001 name=\"Trade partners\" creator=1001 members=1001,1002\n"
      "offline from=1002 to=1001 text=\"while you were away\" time=1700000000\n");
  // Stops the test here on a parse error and prints its message, since the lines below need a seed
  // to look into.
  ASSERT_TRUE(seed.ok()) << seed.message();
  ASSERT_EQ(seed->accounts.size(), 2u);
  const Account& alice = seed->accounts.at(1001);
  EXPECT_EQ(alice.name, "alice");
  EXPECT_EQ(alice.password, "pw1");
  EXPECT_EQ(alice.nickname, "Alice Li");
  // Her record has no usernum, so the id in decimal takes its place.
  EXPECT_EQ(alice.userNum, "1001");
  EXPECT_EQ(alice.domain, "trade.example");
  EXPECT_EQ(alice.userFace, 3);
  const Account& bob = seed->accounts.at(1002);
  // After C++ unescaping the seed holds password="p w\"2", so this covers a blank and an escaped
  // quote within one quoted value.
  EXPECT_EQ(bob.password, "p w\"2");
  EXPECT_EQ(bob.userNum, "B-2");
  // Bob's line ends in \r\n. A \r left on the token would make loginret fail, because a number
  // must fill its whole value.
  EXPECT_EQ(bob.loginRet, 22);

  // The size is asserted before indexing, as [0] on an empty vector is undefined.
  ASSERT_EQ(seed->contacts.size(), 1u);
  EXPECT_EQ(seed->contacts[0].owner, 1001u);
  EXPECT_EQ(seed->contacts[0].user, 1002u);
  EXPECT_EQ(seed->contacts[0].group, 7);
  EXPECT_EQ(seed->contacts[0].remark, "Bobby");
  ASSERT_EQ(seed->contactGroups.size(), 1u);
  EXPECT_EQ(seed->contactGroups[0].name, "Customers");
  ASSERT_EQ(seed->groups.size(), 1u);
  EXPECT_EQ(seed->groups[0].name, "Trade partners");
  // The ids keep the order in which the list gives them.
  EXPECT_EQ(seed->groups[0].members, (std::vector<uint32_t>{1001, 1002}));
  ASSERT_EQ(seed->offline.size(), 1u);
  EXPECT_EQ(seed->offline[0].text, "while you were away");
  EXPECT_EQ(seed->offline[0].time, 1700000000u);
}

TEST(ServerSeed, ReadsTheRecordsOfTheWholeLoginRoad) {
  Result<ServerSeed> seed = ParseSeed(
      "user id=1001 name=alice password=pw1 loginret=28 loginerror=\"try later\" validation=1 "
      "level=gold\n"
      "user id=1002 name=bob password=pw2\n"
      "contact owner=1001 user=1002 recent=1\n"
      "group id=5001 name=G creator=1001 members=1001,1002 managers=1002\n"
      "bulletin to=1001 from=1002 type=16 text=\"group closed\" group=5001 time=9\n"
      "offlinefile from=1002 to=1001 name=plan.doc size=4096 localname=srv-1\n"
      "association owner=1001 domain=shop.example domainuserid=u7 domainusername=alice7\n");
  ASSERT_TRUE(seed.ok()) << seed.message();
  const Account& alice = seed->accounts.at(1001);
  EXPECT_EQ(alice.loginError, "try later");
  EXPECT_EQ(alice.validation, 1);
  EXPECT_EQ(alice.level, "gold");
  // recent=1 is parsed as a number and turned into a bool.
  EXPECT_TRUE(seed->contacts[0].recent);
  EXPECT_EQ(seed->groups[0].managers, std::vector<uint32_t>{1002});
  ASSERT_EQ(seed->bulletins.size(), 1u);
  EXPECT_EQ(seed->bulletins[0].group, 5001u);
  EXPECT_EQ(seed->bulletins[0].type, 16);
  EXPECT_EQ(seed->bulletins[0].text, "group closed");
  ASSERT_EQ(seed->offlineFiles.size(), 1u);
  EXPECT_EQ(seed->offlineFiles[0].localName, "srv-1");
  ASSERT_EQ(seed->associations.size(), 1u);
  EXPECT_EQ(seed->associations[0].domainUserName, "alice7");

  // The line itself is well formed; it fails afterwards, when no account 9 is found.
  EXPECT_FALSE(ParseSeed("bulletin to=9 from=1 text=x\n").ok());
  // Here from=1 is a known user and to=2 is not, so the second check on an offline file is the one
  // that fails.
  EXPECT_FALSE(ParseSeed("user id=1 name=a password=p\nofflinefile from=1 to=2 name=x\n").ok());
}

// Most rows expect the line number, the record kind and then the cause. The unterminated quote and
// the unknown record lack the kind, as they fail before a reader is chosen, and the unknown user 9
// has no line because references are checked after the last line.
TEST(ServerSeed, BadLinesAreErrorsThatNameTheLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"user id=1 name=a\n", "line 1: user: password missing"},
      {"\nuser id=x name=a password=p\n", "line 2: user: id: not a number"},
      {"user id=1 name=a password=p colour=red\n", "line 1: user: unknown key colour"},
      {"user id=1 name=a password=p id=2\n", "line 1: user: id given twice"},
      {"user id=1 name=a password=p bare\n", "line 1: user: expected key=value"},
      {"user id=0 name=a password=p\n", "line 1: user: id 0 is no user"},
      {"user id=1 name=a password=p\nuser id=2 name=a password=q\n", "line 2: user: name a taken"},
      {"user id=1 name=a password=p\nuser id=1 name=b password=q\n", "line 2: user: id 1 taken"},
      {"user id=1 name=\"a password=p\n", "line 1: unterminated quote"},
      {"friend owner=1\n", "line 1: unknown record friend"},
      {"user id=1 name=a password=p\ncontact owner=1 user=9\n", "contact: unknown user 9"},
      {"group id=5 name=g members=1,x\n", "line 1: group: members: not a number"},
      {"offline from=1 to=1\n", "line 1: offline: text missing"},
  };
  for (const auto& c : cases) {
    // Adds the seed text to a failure, which would otherwise not show which row it came from.
    SCOPED_TRACE(c.text);
    Result<ServerSeed> seed = ParseSeed(c.text);
    ASSERT_FALSE(seed.ok());
    // Looks for a substring, so a row can leave out the tail of a message, such as what follows
    // "expected key=value".
    EXPECT_NE(seed.message().find(c.error), std::string::npos) << seed.message();
  }
}

TEST(ServerSeed, MissingFileIsAnErrorNamingIt) {
  Result<ServerSeed> seed = LoadSeedFile("/nonexistent/velotrix.seed");
  ASSERT_FALSE(seed.ok());
  // Only the path is checked, since the rest of the message comes from the file layer.
  EXPECT_NE(seed.message().find("/nonexistent/velotrix.seed"), std::string::npos);
}

}  // namespace
}  // namespace velotrix::server
