/*
 * Feeds request packets, written as text, straight into HandleRequest and HandleSessionClosed with
 * no network in between, and checks the answers and the server state they leave behind. An
 * Outgoing separates what goes back to the asking session, what goes to other users by user
 * number, and what goes to a particular session. A session has to log in before its other requests
 * are answered, so nearly all tests start with Login, which binds the SessionInfo to a user. State
 * carries over from one request to the next within a test, so the order of the calls is part of
 * what is tested.
 */
#include "request_handlers.h"

#include <gtest/gtest.h>

namespace velotrix::server {
namespace {

// The clock is an argument of HandleRequest, so a fixed value lets the tests compare time stamps
// exactly. It differs from the 1600000000 in the seed, which shows whether a message kept its own
// time or was given the current one.
constexpr uint32_t kNow = 1700000123;

// The seed is lopsided on purpose of the cases below: Alice (1001) has Bob (1002) as a contact but
// Bob does not have her, and both are in group 5001 while only Bob is in 5002. The first offline
// message has no time and the second has one. Changing a line here shifts counts expected in
// several tests, such as the two offline messages waiting for Alice.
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

// GoogleTest builds a new fixture object for each test, so logins, fetched messages and changed
// contacts in state_ never leak from one test into another.
class RequestHandlers : public ::testing::Test {
 protected:
  // The two overloads differ only in the state they work on: this one uses the fixture's, the
  // static one takes a state built by the test itself, as the test that runs two server modes
  // needs.
  Outgoing Send(SessionInfo& session, const std::string& text) {
    return Send(state_, session, text);
  }
  static Outgoing Send(ServerState& state, SessionInfo& session, const std::string& text) {
    C2SPacket request;
    request.ParseText(text);
    // A new Outgoing per request means the returned value holds the answers to this request alone,
    // so tests can compare sizes exactly.
    Outgoing out;
    HandleRequest(state, session, request, kNow, &out);
    return out;
  }

  // The session is taken by reference because a successful login writes the user number into it;
  // later requests must pass the same object to speak for that user.
  Outgoing Login(SessionInfo& session, const std::string& name, const std::string& password) {
    return Login(state_, session, name, password);
  }
  static Outgoing Login(ServerState& state, SessionInfo& session, const std::string& name,
                        const std::string& password) {
    return Send(state, session,
                "<cmd=LOGIN><src=IM><status=1><username=" + name + "><userpass=" + password + ">");
  }

  ServerState state_{TwoTraders()};
  // The first value is the session's id and the second its user number, where 0 means that nobody
  // is logged in. The ids must differ, since the online table maps a user to a session id.
  SessionInfo alice_{1, 0};
  SessionInfo bob_{2, 0};
};

TEST_F(RequestHandlers, LoginAnswersByAccountAndPassword) {
  // An unknown name, a wrong password and a foreign domain share the answer 20. Carol's account is
  // set to answer 22, but only to the right password: with "wrong" she gets 20, so the password is
  // judged before the account's own answer. A login that names no domain is accepted even though
  // Alice's account has one.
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
    // A separate session per case, so a login that succeeded in one row cannot affect the next.
    SessionInfo session{9, 0};
    const Outgoing out = Send(session, std::string("<cmd=LOGIN><src=IM><status=1><username=") +
                                           c.name + "><userpass=" + c.password + ">" + c.extra);
    ASSERT_FALSE(out.toSender.empty());
    EXPECT_EQ(out.toSender[0].GetCmd(), "LOGIN");
    EXPECT_EQ(out.toSender[0].GetInt("ret"), c.ret);
    // A refusal is a single packet and leaves the session unbound; the own record and the lists'
    // packets must not follow it.
    if (c.ret != 0) {
      EXPECT_EQ(out.toSender.size(), 1u);
      EXPECT_EQ(session.userId, 0u);
    }
  }
}

TEST_F(RequestHandlers, SuccessfulLoginSendsOwnRecordAndKeyListEnd) {
  const Outgoing out = Login(alice_, "alice", "pw1");
  // The order matters as well as the content: the login result comes first, then the user's own
  // record, then the end of the key list. There is no relay item here because the state names no
  // relay.
  EXPECT_EQ(Names(out.toSender),
            (std::vector<std::string>{"IM LOGIN", "IM LOCAL_USER_INFO", "IM ASS_DOMAIN_KEY_END"}));
  const C2SPacket& self = out.toSender[1];
  EXPECT_EQ(self.GetUInt("userid"), 1001u);
  EXPECT_EQ(self.GetString("username"), "alice");
  EXPECT_EQ(self.GetString("nickname"), "Alice");
  EXPECT_EQ(self.GetUInt("logintime"), kNow);
  EXPECT_EQ(self.GetString("password"), "");  // the password never travels back
  EXPECT_EQ(alice_.userId, 1001u);
  // The online table holds the id of the session, 1 for alice_, under the user number.
  EXPECT_EQ(state_.online.at(1001), 1u);
}

TEST_F(RequestHandlers, LoginNamesTheMediaRelayWhenTheServerRunsOne) {
  // Set before the login, since the relay is announced among the login's answers. The item comes
  // last, after the packets of an ordinary login.
  state_.relayAddress = "127.1.16.146";
  state_.relayPort = 40123;
  const Outgoing out = Login(alice_, "alice", "pw1");
  ASSERT_EQ(Names(out.toSender).back(), "IM MCU_ITEM");
  EXPECT_EQ(out.toSender.back().GetString("ip0"), "127.1.16.146");
  EXPECT_EQ(out.toSender.back().GetInt("port"), 40123);
}

TEST_F(RequestHandlers, NothingButLoginIsAnsweredBeforeALogin) {
  EXPECT_TRUE(Send(alice_, "<cmd=FETCH_FRIEND_LIST><src=IM>").toSender.empty());
  EXPECT_TRUE(Send(alice_, "<cmd=FETCH_LEAVEWORD><src=IM>").toSender.empty());
  // Still the two seeded messages: the fetch before the login was not merely left unanswered, it
  // also took nothing out of the store.
  EXPECT_EQ(state_.kept.Offline().size(), 2u);
}

TEST_F(RequestHandlers, ListsOfTheLoginRoad) {
  Login(alice_, "alice", "pw1");
  // Bob logs in so that his entry in Alice's list shows status 1, the status his login named.
  Login(bob_, "bob", "pw2");

  const Outgoing friends = Send(alice_, "<cmd=FETCH_FRIEND_LIST><src=IM>");
  ASSERT_EQ(Names(friends.toSender),
            (std::vector<std::string>{"IM USER_ITEM", "IM FETCH_FRIEND_END"}));
  EXPECT_EQ(friends.toSender[0].GetUInt("userid"), 1002u);
  EXPECT_EQ(friends.toSender[0].GetInt("groupid"), 7);
  EXPECT_EQ(friends.toSender[0].GetString("remark"), "Bobby");
  EXPECT_EQ(friends.toSender[0].GetInt("status"), 1);

  // The same command is answered by different handlers depending on "src": with IM it lists the
  // user's own contact groups, with GROUP the chat groups he is a member of.
  const Outgoing contactGroups = Send(alice_, "<cmd=FETCH_GROUP_LIST><src=IM>");
  ASSERT_EQ(Names(contactGroups.toSender),
            (std::vector<std::string>{"IM GROUP_ITEM", "IM FETCH_GROUP_END"}));
  EXPECT_EQ(contactGroups.toSender[0].GetString("groupname"), "Customers");

  const Outgoing groups = Send(alice_, "<cmd=FETCH_GROUP_LIST><src=GROUP>");
  // One item only, because Alice is not a member of 5002. "groupusername" is the name of the
  // creator: 1002 is bob.
  ASSERT_EQ(Names(groups.toSender),
            (std::vector<std::string>{"GROUP GROUP_ITEM", "GROUP FETCH_GROUP_END"}));
  EXPECT_EQ(groups.toSender[0].GetUInt("groupid"), 5001u);
  EXPECT_EQ(groups.toSender[0].GetString("groupusername"), "bob");
  EXPECT_EQ(groups.toSender[0].GetUInt("groupcreator"), 1002u);
}

TEST_F(RequestHandlers, ChatGoesToAnOnlineUserAndWaitsForAnAbsentOne) {
  Login(alice_, "alice", "pw1");
  // "fromuid" claims another sender: the server takes the session's user.
  Outgoing out = Send(alice_, "<cmd=MESSAGE><fromuid=1003><msg=hi><src=IM><touid=1002>");
  EXPECT_TRUE(out.toUsers.empty());
  // Two messages come from the seed and the third is the one just sent to the absent Bob.
  ASSERT_EQ(state_.kept.Offline().size(), 3u);
  EXPECT_EQ(state_.kept.Offline().back().keys.GetFromUid(), 1001u);

  // From here on Bob has a session, so the next message goes straight to him and not to the
  // offline store.
  Login(bob_, "bob", "pw2");
  out = Send(alice_, "<cmd=MESSAGE><msg=again><src=IM><touid=1002>");
  ASSERT_EQ(out.toUsers.size(), 1u);
  EXPECT_EQ(out.toUsers[0].first, 1002u);
  EXPECT_EQ(out.toUsers[0].second.GetCmd(), "MESSAGE");
  EXPECT_EQ(out.toUsers[0].second.GetFromUid(), 1001u);
  EXPECT_EQ(out.toUsers[0].second.GetString("msg"), "again");

  // The fetch brings the message kept while Bob was away, not "again", which he was already handed
  // live. Its time is that of the sending, stamped when it was kept.
  const Outgoing kept = Send(bob_, "<cmd=FETCH_LEAVEWORD><src=IM>");
  ASSERT_EQ(kept.toSender.size(), 1u);
  EXPECT_EQ(kept.toSender[0].GetString("msg"), "hi");
  EXPECT_EQ(kept.toSender[0].GetUInt("time"), kNow);
}

// With none left, the request is answered as it came, from the user to the user, carrying no
// message: the client's fetch ends there; asked again, the answer is the same.
TEST_F(RequestHandlers, KeptMessagesAreFetchedOneAtATimeOldestFirstThenTheEnd) {
  Login(alice_, "alice", "pw1");
  std::vector<std::string> texts;
  std::vector<uint32_t> times;
  // The second fetch also tells the server that the first message arrived, which is why the store
  // moves on to the next one.
  for (int i = 0; i < 2; ++i) {
    const Outgoing out = Send(alice_, "<cmd=FETCH_LEAVEWORD><src=IM>");
    ASSERT_EQ(out.toSender.size(), 1u);
    texts.push_back(out.toSender[0].GetString("msg"));
    times.push_back(out.toSender[0].GetUInt("time"));
    EXPECT_EQ(out.toSender[0].GetFromUid(), 1002u);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "second"}));
  // "first" was seeded without a time and is given the time of the fetch; "second" keeps its own
  // 1600000000.
  EXPECT_EQ(times, (std::vector<uint32_t>{kNow, 1600000000}));
  // Asking twice shows that the end is a stable answer and not a one-off. It is told from a
  // message by its sender: 1001 is Alice herself, while the messages came from 1002.
  for (int i = 0; i < 2; ++i) {
    const Outgoing end = Send(alice_, "<cmd=FETCH_LEAVEWORD><src=IM>");
    ASSERT_EQ(Names(end.toSender), std::vector<std::string>{"IM FETCH_LEAVEWORD"});
    EXPECT_EQ(end.toSender[0].GetFromUid(), 1001u);
    EXPECT_EQ(end.toSender[0].GetToUid(), 1001u);
    EXPECT_EQ(end.toSender[0].KeyCount(), 4u);  // src, cmd, fromuid, touid
  }
}

// A receiver that ends its session without acknowledging what it was handed (a crash) finds it
// kept at its next login: the kept message it fetched last without asking for the next, then the
// live messages it never acknowledged, in the order they came; acknowledged ones are gone. A
// server that hands out once keeps none of it, and the kept message not yet fetched is all that
// is left.
TEST_F(RequestHandlers, WhatAReceiverDidNotAcknowledgeIsKeptForItsNextLoginUnlessHandedOutOnce) {
  // Of the messages, "first" is fetched and never followed by another request, "second" is never
  // fetched, and "one", "two" and "three" arrive live with only "two" acknowledged. Keeping what
  // was not acknowledged therefore leaves first, second, one, three; handing out once leaves only
  // "second".
  const struct {
    bool handsOutOnce;
    std::vector<std::string> atNextLogin;
  } kModes[] = {
      {false, {"first", "second", "one", "three", "(end)"}},
      {true, {"second", "(end)"}},
  };
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.handsOutOnce ? "hands out once" : "keeps what was not acknowledged");
    // Each mode needs a state of its own, as the run empties the offline store and changes who is
    // online.
    ServerState state(TwoTraders());
    state.handsOutOnce = mode.handsOutOnce;
    SessionInfo alice{1, 0};
    SessionInfo bob{2, 0};
    Login(state, alice, "alice", "pw1");
    ASSERT_EQ(Send(state, alice, "<cmd=FETCH_LEAVEWORD><src=IM>").toSender.size(), 1u);  // "first"
    Login(state, bob, "bob", "pw2");
    std::vector<uint32_t> ids;
    for (const char* text : {"one", "two", "three"}) {
      const Outgoing out =
          Send(state, bob, std::string("<cmd=MESSAGE><msg=") + text + "><src=IM><touid=1001>");
      ASSERT_EQ(out.toUsers.size(), 1u);
      // Message numbers are given out by the server, so the test has to read them from the relayed
      // packets before it can acknowledge one.
      ids.push_back(out.toUsers[0].second.GetUInt("messageid"));
    }
    // ids[1] belongs to "two", the one message that must be missing from both expected lists.
    Send(state, alice, "<cmd=MESSAGE_REPLY><messageid=" + std::to_string(ids[1]) + "><src=IM>");
    Outgoing closed;
    // The close is what returns the unacknowledged messages to the store; the login that follows
    // only finds them there.
    HandleSessionClosed(state, alice, &closed);

    SessionInfo again{3, 0};
    Login(state, again, "alice", "pw1");
    std::vector<std::string> texts;
    // Up to the answer that carries none.
    for (int i = 0; i < 6 && (texts.empty() || texts.back() != "(end)"); ++i) {
      for (const C2SPacket& p : Send(state, again, "<cmd=FETCH_LEAVEWORD><src=IM>").toSender) {
        // Only the end comes from Alice's own number; the kept messages have Bob as their sender.
        texts.push_back(p.GetFromUid() == 1001u ? "(end)" : p.GetString("msg"));
      }
    }
    EXPECT_EQ(texts, mode.atNextLogin);
    // Each asked for the next: all acknowledged, nothing kept after this session either.
    HandleSessionClosed(state, again, &closed);
    EXPECT_TRUE(state.kept.Offline().empty());
  }
}

TEST_F(RequestHandlers, SecondLoginKicksTheFirstSessionOut) {
  Login(alice_, "alice", "pw1");
  // The same account through a new session with its own id, 3, while session 1 is still open.
  SessionInfo again{3, 0};
  const Outgoing out = Login(again, "alice", "pw1");
  ASSERT_EQ(out.toSessions.size(), 1u);
  // The kick is addressed to a session and not to a user, because user 1001 already stands for the
  // new session; sent by user number it would reach the wrong one.
  EXPECT_EQ(out.toSessions[0].first, alice_.id);
  EXPECT_EQ(out.toSessions[0].second.GetCmd(), "KICK_OUT");
  EXPECT_EQ(out.toSessions[0].second.GetString("domain"), "trade.example");
  EXPECT_EQ(state_.online.at(1001), again.id);
  // The first session speaks for nobody now.
  EXPECT_TRUE(Send(alice_, "<cmd=FETCH_FRIEND_LIST><src=IM>").toSender.empty());
  // Its close does not log the account out.
  Outgoing closed;
  // The close of the old session arrives after the new login, so it must leave an online entry
  // alone that names another session. Without that rule Alice would vanish while logged in.
  HandleSessionClosed(state_, alice_, &closed);
  EXPECT_EQ(state_.online.at(1001), again.id);
}

TEST_F(RequestHandlers, StatusChangesReachTheOwnersOfTheContact) {
  // Gives Bob an entry for Alice, which the seed lacks. Status is pushed to the owners of such
  // entries, so without it nobody would hear of Alice's changes.
  state_.seed.contacts.push_back({1002, 1001, 0, "", false});
  // Bob has to be online first, or the push made by Alice's login would have nobody to go to.
  Login(bob_, "bob", "pw2");
  Outgoing out = Login(alice_, "alice", "pw1");
  ASSERT_EQ(out.toUsers.size(), 1u);
  EXPECT_EQ(out.toUsers[0].first, 1002u);
  EXPECT_EQ(out.toUsers[0].second.GetCmd(), "UPDATE_USER_STATUS");
  EXPECT_EQ(out.toUsers[0].second.GetInt("status"), 1);

  // The change takes two ways: an echo to Alice, who asked for it, and a push to Bob with the new
  // status.
  out = Send(alice_, "<cmd=UPDATE_USER_STATUS><src=IM><status=3>");
  ASSERT_EQ(out.toUsers.size(), 1u);
  EXPECT_EQ(out.toUsers[0].second.GetInt("status"), 3);
  EXPECT_EQ(Names(out.toSender), std::vector<std::string>{"IM UPDATE_USER_STATUS"});

  Outgoing closed;
  HandleSessionClosed(state_, alice_, &closed);
  // Closing the session counts as a change to status 0, so Bob is told, and the online entry is
  // removed.
  ASSERT_EQ(closed.toUsers.size(), 1u);
  EXPECT_EQ(closed.toUsers[0].second.GetInt("status"), 0);
  EXPECT_FALSE(state_.online.count(1001));
}

TEST_F(RequestHandlers, ContactListChanges) {
  Login(alice_, "alice", "pw1");
  // The rows run in order on the same entry, Bob in Alice's list, which starts in group 7: blocked
  // (5), stranger (4999), back to 7, then deleted. They cannot be reordered freely, since the
  // additions further down rely on the entry being gone.
  const struct {
    const char* request;
    const char* answer;
    int32_t group;  // -1: the contact is gone
  } cases[] = {
      {"<cmd=ADD_BADUSER><src=IM><userid=1002>", "IM ADD_BADUSER", 5},
      {"<cmd=BADUSER_TO_STRANGER><src=IM><userid=1002>", "IM BADUSER_TO_STRANGER", 4999},
      {"<cmd=UPDATE_FRIEND_GROUP><groupid=7><src=IM><userid=1002>", "IM UPDATE_FRIEND_GROUP", 7},
      {"<cmd=DELETE_FRIEND><src=IM><touid=1002>", "IM DELETE_FRIEND", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const Outgoing out = Send(alice_, c.request);
    ASSERT_EQ(Names(out.toSender), std::vector<std::string>{c.answer});
    EXPECT_EQ(out.toSender[0].GetUInt("userid"), 1002u);
    // Searched again after every request, because a request may erase from or add to the list and
    // an older pointer could then dangle.
    const Contact* contact = nullptr;
    for (const Contact& k : state_.seed.contacts) {
      if (k.owner == 1001 && k.user == 1002) contact = &k;
    }
    if (c.group < 0) {
      EXPECT_EQ(contact, nullptr);
    } else {
      ASSERT_NE(contact, nullptr);
      EXPECT_EQ(contact->group, c.group);
    }
  }
  Outgoing out = Send(alice_, "<cmd=ADD_GROUP><groupname=New><src=IM>");
  ASSERT_EQ(Names(out.toSender), std::vector<std::string>{"IM GROUP_ITEM"});
  // Numbers for new groups start at 100 or higher, which keeps them apart from the seeded group 7
  // and from 5, the group of blocked contacts.
  EXPECT_GE(out.toSender[0].GetInt("groupid"), 100);
  out = Send(alice_, "<cmd=ADD_FRIEND_CHECK><src=IM><userid=1002>");
  ASSERT_EQ(out.toSender.size(), 1u);
  // Rule 0 is an open account, so the request that follows adds Bob at once and answers with his
  // item.
  EXPECT_EQ(out.toSender[0].GetInt("validationrule"), 0);
  out = Send(alice_, "<cmd=ADD_FRIEND><groupid=0><src=IM><touid=1002>");
  EXPECT_EQ(Names(out.toSender), std::vector<std::string>{"IM USER_ITEM"});
}

TEST_F(RequestHandlers, GroupMessagesFanOutAndWaitForAbsentMembers) {
  Login(bob_, "bob", "pw2");
  Outgoing out = Send(bob_, "<cmd=GROUP_MSG><fontflag=2><groupid=5001><msg=all><src=GROUP>");
  // Alice is absent and the sender gets no copy of his own message, so nothing goes out live; the
  // one copy kept is hers.
  EXPECT_TRUE(out.toUsers.empty());
  ASSERT_EQ(state_.kept.GroupOffline().size(), 1u);

  Login(alice_, "alice", "pw1");
  out = Send(alice_, "<cmd=GET_LEAVE_WORD_GROUP><groupid=5001><src=GROUP>");
  ASSERT_EQ(Names(out.toSender), (std::vector<std::string>{"GROUP GET_LEAVE_WORD_GROUP",
                                                           "GROUP GET_LEAVE_WORD_GROUP_END"}));
  EXPECT_EQ(out.toSender[0].GetString("msg"), "all");
  // The flag is sent as "fontflag" but comes back from the store as "fontflags", so the two names
  // must not be unified here.
  EXPECT_EQ(out.toSender[0].GetInt("fontflags"), 2);
  EXPECT_EQ(out.toSender[0].GetUInt("time"), kNow);

  out = Send(alice_, "<cmd=GROUP_MSG><groupid=5001><msg=now><src=GROUP>");
  ASSERT_EQ(out.toUsers.size(), 1u);
  // Of the two members only Bob receives it, as Alice is the sender.
  EXPECT_EQ(out.toUsers[0].first, 1002u);
  EXPECT_EQ(out.toUsers[0].second.GetFromUid(), 1001u);
  // Not a member: nothing goes out.
  EXPECT_TRUE(Send(alice_, "<cmd=GROUP_MSG><groupid=5002><msg=x><src=GROUP>").toUsers.empty());

  out = Send(alice_, "<cmd=FETCH_GROUP_MEMBER_LIST><groupid=5001><src=GROUP>");
  EXPECT_EQ(Names(out.toSender),
            (std::vector<std::string>{"GROUP GROUP_MEMBER_ITEM", "GROUP GROUP_MEMBER_ITEM",
                                      "GROUP FETCH_GROUP_MEMBER_LIST_END"}));
}

// Kept group messages go out oldest first, at most the request's "limit" per answer (the clients'
// 20 when it names none), each answer closed by its END; only what an answer carried is
// forgotten, the rest waits for the next request.
TEST_F(RequestHandlers, KeptGroupMessagesGoOutOldestFirstAtMostTheLimitPerAnswer) {
  Login(bob_, "bob", "pw2");
  // The texts are numbered from g1 to g50, so the order and any gap can be read off the answers.
  for (int i = 1; i <= 50; ++i) {
    Send(bob_, "<cmd=GROUP_MSG><groupid=5001><msg=g" + std::to_string(i) + "><src=GROUP>");
  }
  Login(alice_, "alice", "pw1");
  // The rows use up the 50 messages between them: g1 to g20, g21 to g23, g24 to g43 by the default
  // of 20, then the 7 left, g44 to g50. A negative limit still brings those 7. The last row finds
  // nothing and gets the END alone.
  const struct {
    const char* limit;
    int first;  // the first text expected, "g<first>"
    int count;
  } answers[] = {
      {"<limit=20>", 1, 20}, {"<limit=3>", 21, 3}, {"", 24, 20},
      {"<limit=-5>", 44, 7}, {"<limit=20>", 0, 0},
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(std::string("limit ") + answer.limit + " from g" + std::to_string(answer.first));
    const Outgoing out = Send(
        alice_, std::string("<cmd=GET_LEAVE_WORD_GROUP><groupid=5001><src=GROUP>") + answer.limit);
    // One more than the messages, for the END that closes the answer. It is asserted so that the
    // indexing below stays within the list.
    ASSERT_EQ(out.toSender.size(), static_cast<size_t>(answer.count) + 1);
    for (int i = 0; i < answer.count; ++i) {
      EXPECT_EQ(out.toSender[i].GetCmd(), "GET_LEAVE_WORD_GROUP");
      EXPECT_EQ(out.toSender[i].GetString("msg"),
                std::string("g").append(std::to_string(answer.first + i)));
    }
    EXPECT_EQ(out.toSender.back().GetCmd(), "GET_LEAVE_WORD_GROUP_END");
    EXPECT_EQ(out.toSender.back().GetUInt("groupid"), 5001u);
  }
  EXPECT_TRUE(state_.kept.GroupOffline().empty());
}

TEST_F(RequestHandlers, GroupManagementByTheCreator) {
  Login(alice_, "alice", "pw1");
  Login(bob_, "bob", "pw2");
  // Only the creator appoints managers.
  Outgoing out = Send(alice_, "<cmd=ADD_GROUP_MANAGER><groupid=5001><src=GROUP><userid=1001>");
  ASSERT_EQ(out.toSender.size(), 1u);
  // Being a member is not enough: Alice belongs to 5001 but Bob created it, so she is refused with
  // 35, while the same request from Bob gives 0.
  EXPECT_EQ(out.toSender[0].GetInt("ret"), 35);
  out = Send(bob_, "<cmd=ADD_GROUP_MANAGER><groupid=5001><src=GROUP><userid=1001>");
  EXPECT_EQ(out.toSender[0].GetInt("ret"), 0);

  // Alice applies to 5002; its creator Bob accepts.
  out = Send(alice_, "<cmd=APPLY_JOIN_GROUP><groupid=5002><src=GROUP><touid=1002>");
  ASSERT_EQ(out.toUsers.size(), 1u);
  EXPECT_EQ(out.toUsers[0].first, 1002u);
  EXPECT_EQ(out.toUsers[0].second.GetUInt("fromid"), 1001u);
  out = Send(bob_, "<cmd=ACCEPT_JOIN_GROUP><groupid=5002><src=GROUP><touid=1001>");
  // The acceptance sends two packets to users: the result, 34, with the applicant's name, and then
  // the group's item. Bob himself gets 32.
  ASSERT_EQ(out.toUsers.size(), 2u);
  EXPECT_EQ(out.toUsers[0].second.GetInt("ret"), 34);
  // The key has to match what the handler writes letter for letter, so its spelling must stay as
  // it is.
  EXPECT_EQ(out.toUsers[0].second.GetString("applyuseranme"), "alice");
  EXPECT_EQ(out.toUsers[1].second.GetCmd(), "GROUP_ITEM");
  EXPECT_EQ(out.toSender[0].GetInt("ret"), 32);

  // Bob removes Alice from 5002; she leaves 5001 herself.
  out = Send(bob_, "<cmd=DELETE_GROUP_MEMBER><groupid=5002><memberid=1001><src=GROUP>");
  ASSERT_EQ(out.toUsers.size(), 1u);
  EXPECT_EQ(out.toUsers[0].second.GetCmd(), "DELETE_GROUP_MEMBER");
  out = Send(alice_, "<cmd=EXIT_GROUP><groupid=5001><src=GROUP>");
  EXPECT_EQ(Names(out.toSender), std::vector<std::string>{"GROUP EXIT_GROUP"});
  ASSERT_EQ(out.toUsers.size(), 1u);
  EXPECT_EQ(out.toUsers[0].second.GetFromUid(), 1001u);
  // Only the END is left, since Alice is now in neither group.
  EXPECT_TRUE(Send(alice_, "<cmd=FETCH_GROUP_LIST><src=GROUP>").toSender.size() == 1);
}

TEST_F(RequestHandlers, SignallingIsRelayedToAnOnlinePeerOnly) {
  Login(alice_, "alice", "pw1");
  // Bob is not logged in yet. Unlike a chat message, signalling is dropped for an absent peer and
  // not kept for later.
  EXPECT_TRUE(Send(alice_, "<cmd=USER_DATA><msgtype=key_input><src=IM><subcmd=1><touid=1002>")
                  .toUsers.empty());
  Login(bob_, "bob", "pw2");
  // The claimed sender 7 must be replaced by Alice's number, and a "shake" is one kind of
  // signalling that is given the server's time.
  const Outgoing out =
      Send(alice_, "<cmd=USER_DATA><fromuid=7><msgtype=shake><src=IM><subcmd=1><touid=1002>");
  ASSERT_EQ(out.toUsers.size(), 1u);
  EXPECT_EQ(out.toUsers[0].second.GetFromUid(), 1001u);
  EXPECT_EQ(out.toUsers[0].second.GetUInt("time"), kNow);
}

// A server that keeps peers apart tells each the same address for a direct link, whatever the
// other gave, in every message that carries one; everything else passes unchanged.
TEST_F(RequestHandlers, PeersKeptApartAreToldTheServersAddressForADirectLink) {
  Login(alice_, "alice", "pw1");
  Login(bob_, "bob", "pw2");
  // The number given by the peer, 2130706433, is 0x7F000001, so the two addresses differ only in
  // the last byte. A port other than 0 is what turns the replacement on.
  state_.linkAddress = 0x7F000002;
  state_.linkPort = 4321;
  const std::string given =
      "<localip=2130706433><natip=2130706433><localudpport=5000>"
      "<natudpport=5001><nattype=3>";
  for (const std::string type : {"P2P_START", "P2P_START_ACK", "P2P_FETCH_ACK", "P2P_CMD"}) {
    SCOPED_TRACE(type);
    const Outgoing out = Send(
        alice_, "<cmd=USER_DATA><p2ptype=" + type + "><src=IM><subcmd=13><touid=1002>" + given);
    ASSERT_EQ(out.toUsers.size(), 1u);
    const C2SPacket& relayed = out.toUsers[0].second;
    // P2P_CMD carries the same keys but is not among the types whose address is replaced, so it
    // shows that the choice goes by type and not by the keys present.
    const bool rewritten = type != "P2P_CMD";
    EXPECT_EQ(relayed.GetUInt("localip"), rewritten ? 0x7F000002u : 2130706433u);
    EXPECT_EQ(relayed.GetUInt("natip"), rewritten ? 0x7F000002u : 2130706433u);
    EXPECT_EQ(relayed.GetUShort("localudpport"), rewritten ? 4321 : 5000);
    EXPECT_EQ(relayed.GetUShort("natudpport"), rewritten ? 4321 : 5001);
    EXPECT_EQ(relayed.GetUShort("nattype"), 3);
    EXPECT_EQ(relayed.GetFromUid(), 1001u);
  }
}

}  // namespace
}  // namespace velotrix::server
