/*
 * Checks the handlers through HandleRequest, with requests written as the protocol's text. Each
 * test gets a fresh fixture, so the server state is seeded anew, while the calls within one test
 * share it and build on each other: logins change who is online, and messages and fetches change
 * the kept queue. Two sessions, alice_ and bob_, play the two ends of a conversation.
 */
#include "request_handlers.h"

#include <gtest/gtest.h>

namespace velotrix::server {
namespace {

// A fixed server time lets the tests compare time stamps exactly.
constexpr uint32_t kNow = 1700000123;

// The seed holds one case for each rule under test: carol's account refuses even the right
// password with 22, group 5002 lacks alice, and the first kept message has no time while the
// second has one.
ServerSeed TwoTraders() {
  Result<ServerSeed> seed = ParseSeed(
      "user id=1001 name=alice password=pw1 nickname=Alice domain=trade.example\n"
      "user id=1002 name=bob password=pw2\n"
      "user id=1003 name=carol password=pw3 loginret=22\n"
      "contact owner=1001 user=1002 group=7 remark=Bobby\n"
      "contactgroup owner=1001 id=7 name=Customers\n"
      "group id=5001 name=Partners creator=1002 members=1001,1002\n"
      "group id=5002 name=Others creator=1002 members=1002\n"
      "offline from=1002 to=1001 text=first\n"
      "offline from=1002 to=1001 text=second time=1600000000\n");
  EXPECT_TRUE(seed.ok()) << seed.message();
  return std::move(*seed);
}

// The answers as "src cmd" lines, for compact expectations.
std::vector<std::string> Names(const std::vector<C2SPacket>& packets) {
  std::vector<std::string> names;
  for (const C2SPacket& p : packets) names.push_back(p.GetSrc() + " " + p.GetCmd());
  return names;
}

class RequestHandlers : public ::testing::Test {
 protected:
  // Parses the text, runs one request at kNow and returns only what that request produced; lasting
  // effects stay in state_ and in the session.
  Outgoing Send(SessionInfo& session, const std::string& text) {
    C2SPacket request;
    request.ParseText(text);
    Outgoing out;
    HandleRequest(state_, session, request, kNow, &out);
    return out;
  }

  Outgoing Login(SessionInfo& session, const std::string& name, const std::string& password) {
    return Send(session,
                "<cmd=LOGIN><src=IM><status=1><username=" + name + "><userpass=" + password + ">");
  }

  ServerState state_{TwoTraders()};
  // The first value is the connection number, the second the user, 0 meaning not logged in.
  SessionInfo alice_{1, 0};
  SessionInfo bob_{2, 0};
};

TEST_F(RequestHandlers, LoginAnswersByAccountAndPassword) {
  // Covers each way to fail: wrong domain, wrong password and unknown name give 20, while carol's
  // 22 appears only with her right password.
  const struct {
    const char* name;
    const char* password;
    const char* extra;
    int32_t ret;
  } cases[] = {
      {"alice", "pw1", "", 0},
      {"alice", "pw1", "<domain=trade.example>", 0},
      {"alice", "pw1", "<domain=elsewhere>", 20},
      {"alice", "wrong", "", 20},
      {"nobody", "pw1", "", 20},
      {"carol", "pw3", "", 22},
      {"carol", "wrong", "", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + c.password + c.extra);
    // A new session for each case, so that a userId left by an earlier success cannot hide a
    // failure.
    SessionInfo session{9, 0};
    const Outgoing out = Send(session, std::string("<cmd=LOGIN><src=IM><status=1><username=") +
                                           c.name + "><userpass=" + c.password + ">" + c.extra);
    ASSERT_FALSE(out.toSender.empty());
    EXPECT_EQ(out.toSender[0].GetCmd(), "LOGIN");
    EXPECT_EQ(out.toSender[0].GetInt("ret"), c.ret);
    if (c.ret != 0) {
      // A refusal is the LOGIN answer alone, with no user record after it.
      EXPECT_EQ(out.toSender.size(), 1u);
      EXPECT_EQ(session.userId, 0u);
    }
  }
}

TEST_F(RequestHandlers, SuccessfulLoginSendsOwnRecordAndKeyListEnd) {
  const Outgoing out = Login(alice_, "alice", "pw1");
  EXPECT_EQ(Names(out.toSender),
            (std::vector<std::string>{"IM LOGIN", "IM LOCAL_USER_INFO", "IM ASS_DOMAIN_KEY_END"}));
  const C2SPacket& self = out.toSender[1];
  EXPECT_EQ(self.GetUInt("userid"), 1001u);
  EXPECT_EQ(self.GetString("username"), "alice");
  EXPECT_EQ(self.GetString("nickname"), "Alice");
  EXPECT_EQ(self.GetUInt("logintime"), kNow);
  EXPECT_EQ(self.GetString("password"), "");  // the password never travels back
  EXPECT_EQ(alice_.userId, 1001u);
  // The 1 is alice_'s connection number, not an online flag.
  EXPECT_EQ(state_.online.at(1001), 1u);
}

TEST_F(RequestHandlers, NothingButLoginIsAnsweredBeforeALogin) {
  EXPECT_TRUE(Send(alice_, "<cmd=FETCH_FRIEND_LIST><src=IM>").toSender.empty());
  EXPECT_TRUE(Send(alice_, "<cmd=FETCH_LEAVEWORD><src=IM>").toSender.empty());
  // Both seeded messages are still there: a fetch before login must not use one up.
  EXPECT_EQ(state_.offline.size(), 2u);
}

TEST_F(RequestHandlers, ListsOfTheLoginRoad) {
  Login(alice_, "alice", "pw1");
  // Bob has to be online for his status in alice's friend list to be 1 below.
  Login(bob_, "bob", "pw2");

  const Outgoing friends = Send(alice_, "<cmd=FETCH_FRIEND_LIST><src=IM>");
  ASSERT_EQ(Names(friends.toSender),
            (std::vector<std::string>{"IM USER_ITEM", "IM FETCH_FRIEND_END"}));
  EXPECT_EQ(friends.toSender[0].GetUInt("userid"), 1002u);
  EXPECT_EQ(friends.toSender[0].GetInt("groupid"), 7);
  EXPECT_EQ(friends.toSender[0].GetString("remark"), "Bobby");
  EXPECT_EQ(friends.toSender[0].GetInt("status"), 1);

  // The same command as the later group request; only src decides which list comes back.
  const Outgoing contactGroups = Send(alice_, "<cmd=FETCH_GROUP_LIST><src=IM>");
  ASSERT_EQ(Names(contactGroups.toSender),
            (std::vector<std::string>{"IM GROUP_ITEM", "IM FETCH_GROUP_END"}));
  EXPECT_EQ(contactGroups.toSender[0].GetString("groupname"), "Customers");

  const Outgoing groups = Send(alice_, "<cmd=FETCH_GROUP_LIST><src=GROUP>");
  // A single item, because alice is not a member of group 5002.
  ASSERT_EQ(Names(groups.toSender),
            (std::vector<std::string>{"GROUP GROUP_ITEM", "GROUP FETCH_GROUP_END"}));
  EXPECT_EQ(groups.toSender[0].GetUInt("groupid"), 5001u);
  EXPECT_EQ(groups.toSender[0].GetString("creatorname"), "bob");
}

TEST_F(RequestHandlers, ChatGoesToAnOnlineUserAndWaitsForAnAbsentOne) {
  Login(alice_, "alice", "pw1");
  // "fromuid" claims another sender: the server takes the session's user.
  Outgoing out = Send(alice_, "<cmd=MESSAGE><fromuid=1003><msg=hi><src=IM><touid=1002>");
  EXPECT_TRUE(out.toUsers.empty());
  // The two seeded messages plus this one; the newest is at the back.
  ASSERT_EQ(state_.offline.size(), 3u);
  EXPECT_EQ(state_.offline.back().keys.GetFromUid(), 1001u);

  // From here on bob is online, so the next message goes to toUsers instead of the queue.
  Login(bob_, "bob", "pw2");
  out = Send(alice_, "<cmd=MESSAGE><msg=again><src=IM><touid=1002>");
  ASSERT_EQ(out.toUsers.size(), 1u);
  EXPECT_EQ(out.toUsers[0].first, 1002u);
  EXPECT_EQ(out.toUsers[0].second.GetCmd(), "MESSAGE");
  EXPECT_EQ(out.toUsers[0].second.GetFromUid(), 1001u);
  EXPECT_EQ(out.toUsers[0].second.GetString("msg"), "again");

  // The two messages ahead in the queue are for alice, so bob's fetch has to pass over them to
  // reach "hi". Its time was set when it was stored.
  const Outgoing kept = Send(bob_, "<cmd=FETCH_LEAVEWORD><src=IM>");
  ASSERT_EQ(kept.toSender.size(), 1u);
  EXPECT_EQ(kept.toSender[0].GetString("msg"), "hi");
  EXPECT_EQ(kept.toSender[0].GetUInt("time"), kNow);
}

TEST_F(RequestHandlers, KeptMessagesAreFetchedOneAtATimeOldestFirst) {
  Login(alice_, "alice", "pw1");
  std::vector<std::string> texts;
  std::vector<uint32_t> times;
  // Three fetches for two messages: the last one must return no packet, so the lists end up with
  // two entries.
  for (int i = 0; i < 3; ++i) {
    const Outgoing out = Send(alice_, "<cmd=FETCH_LEAVEWORD><src=IM>");
    for (const C2SPacket& p : out.toSender) {
      texts.push_back(p.GetString("msg"));
      times.push_back(p.GetUInt("time"));
      EXPECT_EQ(p.GetFromUid(), 1002u);
    }
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "second"}));
  // The first message had no time and gets that of the fetch; the second keeps its own.
  EXPECT_EQ(times, (std::vector<uint32_t>{kNow, 1600000000}));
}

}  // namespace
}  // namespace velotrix::server
