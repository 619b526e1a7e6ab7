// velotrix-host's history, searches and contact actions end to end on loopback: the lines of a
// history page and of the searches over every conversation, reads right after what they must
// show, a history that cannot be read, and the actions on contacts, head images and emoticons
// with what they leave in the files. Real time is waited for, with generous limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_road.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/chat_record.h"
#include "stowbase/emotion_show.h"
#include "stowbase/friend_info.h"
#include "stowbase/group_records.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_records.h"
#include "stowbase/renewer.h"
#include "stowbase/testing/factory.h"

namespace velotrix::road {
namespace {

// The actions that only change what the user interface keeps: a shake reaches the peer, the
// head images and the local deletion are told back, and everything lands in the files.
TEST_F(HostRoad, ContactHeadImageAndEmoticonActionsReachThePeerAndTheFiles) {
  StartServer();
  std::unique_ptr<Host> alice = StartHost("");  // her files are read afterwards
  std::unique_ptr<Host> bob = StartHost("bob");
  ASSERT_TRUE(alice && bob);
  ASSERT_NO_FATAL_FAILURE(LogInWithFolders(*alice, "alice", "pw1"));
  LogIn(*bob, "bob", "pw2");

  alice->Command("version 2.0.31.7");
  alice->Command("shake 1002");
  EXPECT_TRUE(bob->WaitFor("UICODE_SHAKE \"1001\"").has_value());
  // The picture is in place in her head-image folder (users/<her number>/image_head/).
  std::string userFolder;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.Path())) {
    if (entry.is_directory() && entry.path().parent_path().filename() == "users" &&
        !entry.path().string().starts_with(home_.Join("bob"))) {
      userFolder = entry.path().string();
    }
  }
  ASSERT_FALSE(userFolder.empty());
  std::filesystem::create_directories(userFolder + "/image_head");
  std::ofstream(userFolder + "/image_head/own-face.png") << "png";
  alice->Command("faceready 1001 own-face.png 0123abcd");
  EXPECT_TRUE(alice->WaitFor("UICODE_USER_FACE_CHANGED \"1001\"").has_value());
  alice->Command("memberface 1002 bob-face.png");
  EXPECT_TRUE(alice->WaitFor("UICODE_MEMBER_FACE_CHANGED").has_value());
  alice->Command("facedrop 1002 pending.png");
  alice->Command("emotion 1004 2 0123abcd wave.gif");
  alice->Command("gfetch 5001");
  alice->Command("clearface 1002");
  alice->Command("forget 1002");
  // The Switch takes the requests in order: those before this one are done.
  EXPECT_TRUE(alice->WaitFor("UICODE_CONTACT_DELETED_LOCAL \"1002\"").has_value());
  alice->Command("resetstatus");
  // Offline and back: the session logs in again with the new status.
  alice->Command("offline");
  alice->Command("status 1");
  EXPECT_TRUE(alice->WaitFor("UICODE_RECONNECTED").has_value()) << alice->Seen();
  alice->Command("logout");
  EXPECT_TRUE(alice->WaitFor("UICODE_LOGOUT_DONE").has_value());
  EXPECT_EQ(alice->Quit(), 0);
  EXPECT_EQ(bob->Quit(), 0);

  const std::unique_ptr<ICacheData> root = testing::NewCacheRoot();
  std::string version;
  root->GetRenewer()->GetVersion(version);
  EXPECT_EQ(version, "2.0.31.7");
  std::map<int, std::vector<LoginUserRecord>> saved;
  root->GetLoginUserCache()->GetSavedAccounts(saved);
  std::string ownImage;
  for (const auto& [platform, accounts] : saved) {
    for (const LoginUserRecord& account : accounts) {
      if (account.userID == 1001) ownImage = account.image;
    }
  }
  EXPECT_EQ(ownImage, "own-face.png");

  LoginUserRecord account;
  account.userNum = "1001";
  account.userName = "alice";
  root->GetLoginUserCache()->SetLoginUser(account);
  FriendInfo self;
  self.userId = 1001;
  self.userNum = "1001";
  root->GetLoginUserCache()->SetSelfInfo(self);
  root->BuildUserDataDir();
  const FriendInfo bobRecord = root->GetCacheFriend()->GetFriendInfo(1002);
  EXPECT_EQ(bobRecord.userId, 1002);
  EXPECT_TRUE(bobRecord.isDeleted);
  EXPECT_EQ(bobRecord.image, "");
  GroupMemberInfo member;
  ASSERT_NE(root->GetCacheMyGroup()->GetGroupMember(5001, 1002, &member), 0);
  EXPECT_EQ(member.headerImage, "bob-face.png");
  // The emoticons are listed with their picture file only.
  std::string emotionFolder;
  root->GetLoginUserCache()->GetUserEmotionFolder(emotionFolder);
  ASSERT_TRUE(platform::WriteWholeFile(platform::PathText(emotionFolder + "wave.gif"), "GIF",
                                       platform::NewEntries::kOwnerWritesOnly)
                  .ok());
  const std::map<int, std::map<int, EmotionInfo>> emotions =
      root->GetEmotionShow()->GetAllEmotions();
  ASSERT_TRUE(emotions.count(2) && emotions.at(2).count(1004));
  EXPECT_EQ(emotions.at(2).at(1004).emotionName, "wave.gif");
  std::vector<ChatMsgInfo> chat;
  root->GetChatRecord()->GetContactChatMessages(1002, chat);
  ASSERT_EQ(chat.size(), 1u);
  EXPECT_EQ(chat[0].msgType, CHATMSG_SHAKE);
  EXPECT_EQ(chat[0].fromUid, 1001);
}

// Each command that cannot do what it says prints one error line with its reason and does
// nothing: no action names a user nobody knows here (no file goes up for one), no group that is
// not the user's is fetched, nothing is forgotten or shown that is not there, and no version that
// is no version is taken.
TEST_F(HostRoad, CommandThatCannotBeDoneSaysWhyAndDoesNothing) {
  StartServer();
  std::unique_ptr<Host> alice = StartHost("alice");
  ASSERT_NE(alice, nullptr);
  ASSERT_NO_FATAL_FAILURE(LogInWithFolders(*alice, "alice", "pw1"));
  const std::string file = home_.Join("f.bin");
  std::ofstream(file) << "bytes";
  const std::string unknown = " is known here (contacts lists them)";
  const std::string notVersion =
      "VERSION must be up to four numbers from 0 to 65535 joined by \".\" (2.0.25.0), not "
      "\"abc\"";
  const struct {
    std::string line;
    std::string error;  // the one error line, or its start
  } kCases[] = {
      {"gfetch 7777", "error: gfetch: not a member of group 7777 (groups lists them)"},
      {"forget 9999", "error: forget: no user 9999" + unknown},
      {"shake 9999", "error: shake: no user 9999" + unknown},
      {"clearface 9999", "error: clearface: no user 9999" + unknown},
      {"fsend 9999 " + file, "error: fsend: no user 9999" + unknown},
      {"faceready 1001 /nonexistent.png",
       "error: faceready: IMAGE must be a file name, not \"/nonexistent.png\""},
      {"faceready 1001 nonexistent.png", "error: faceready: no picture \"nonexistent.png\" in \""},
      {"faceready 9999 a.png", "error: faceready: no user 9999" + unknown},
      {"update abc 0", "error: update: " + notVersion},
      {"version abc", "error: version: " + notVersion},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    const std::vector<std::string> errors = ErrorsIn(alice->Run(c.line));
    ASSERT_EQ(errors.size(), 1u) << alice->Seen();
    EXPECT_TRUE(errors[0].starts_with(c.error)) << errors[0];
  }
  // The file for bob goes up.
  alice->Command("fsend 1002 " + file);
  EXPECT_TRUE(alice->WaitFor("UICODE_OFFLINE_UPLOAD_DONE").has_value()) << alice->Seen();
  EXPECT_EQ(alice->Quit(), 1);
  // The upload told once, the log-out ending none again; and nothing the other commands would
  // have told, had they been carried out.
  const std::vector<std::string> codes = alice->Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "UICODE_OFFLINE_UPLOAD_FAILED"), 0);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "UICODE_OFFLINE_UPLOAD_DONE"), 1);
  for (const std::string& code : codes) {
    EXPECT_NE(code, "UICODE_CONTACT_DELETED_LOCAL");
    EXPECT_NE(code, "UICODE_USER_FACE_CHANGED");
  }
}

// The lines of a search, up to its count line, which must count `expected`: read once, as the
// user reads it (a read includes every message shown or sent before its command).
std::vector<std::string> SearchLines(Host& host, const std::string& command, size_t expected) {
  const std::string count =
      "  (" + std::to_string(expected) + (expected == 1 ? " message)" : " messages)");
  std::vector<std::string> lines = host.Run(command);
  EXPECT_EQ(ErrorsIn(lines), std::vector<std::string>{}) << command;
  if (lines.empty() || lines.back() != count) {
    ADD_FAILURE() << command << ": no " << count << "\n" << host.Seen();
    return lines;
  }
  lines.pop_back();
  return lines;
}

// The text after the date and time of a hit line ("  2023-11-15 06:13:20 with ...").
std::vector<std::string> WithoutTimes(const std::vector<std::string>& lines) {
  std::vector<std::string> texts;
  for (const std::string& line : lines) texts.push_back(line.size() > 22 ? line.substr(22) : line);
  return texts;
}

TEST_F(HostRoad, SearchesOverEveryConversationNameTheContactOrTheGroup) {
  auto [alice, bob] = StartAliceAndBob();
  ASSERT_TRUE(alice && bob);
  // Each read follows the showing or the sending of every message it must find.
  alice->Command("send 1002 The price list is ready.");
  EXPECT_TRUE(bob->WaitFor("UICODE_NEW_MESSAGE from=1001").has_value());
  bob->Command("send 1001 Price noted, thanks.");
  EXPECT_TRUE(alice->WaitFor("UICODE_NEW_MESSAGE from=1002").has_value());
  alice->Command("gsend 5001 Group price update");
  EXPECT_TRUE(bob->WaitFor("UICODE_GROUP_MSG group=5001").has_value());
  alice->Command("send 1002 nothing to find here");

  EXPECT_EQ(WithoutTimes(SearchLines(*alice, "searchall price", 2)),
            (std::vector<std::string>{"with 1002 \"Bob Wang\" 1001: \"The price list is ready.\"",
                                      "with 1002 \"Bob Wang\" 1002: \"Price noted, thanks.\""}));
  EXPECT_EQ(WithoutTimes(SearchLines(*alice, "psearch 1002 price week", 2)).size(), 2u);
  EXPECT_TRUE(SearchLines(*alice, "searchall invoice year", 0).empty());
  EXPECT_EQ(WithoutTimes(SearchLines(*bob, "gsearchall price", 1)),
            (std::vector<std::string>{"in 5001 \"Trade partners\" 1001: \"Group price update\""}));
  EXPECT_EQ(WithoutTimes(SearchLines(*bob, "gpsearch 5001 PRICE month", 1)),
            (std::vector<std::string>{"in 5001 \"Trade partners\" 1001: \"Group price update\""}));
  // One group's search finds the keyword anywhere in a message too.
  EXPECT_EQ(WithoutTimes(SearchLines(*bob, "gsearch 5001 price", 1)),
            (std::vector<std::string>{"1001 message \"Group price update\""}));

  // A search typed right behind a burst the store is still writing: it finds all of it.
  constexpr int kBehind = 100;
  const std::string last = "\"1001: group offer " + std::to_string(kBehind - 1) + "\"";
  for (int k = 0; k < kBehind; ++k) alice->Command("send 1002 offer " + std::to_string(k));
  EXPECT_EQ(SearchLines(*alice, "searchall offer", kBehind).size(), size_t{kBehind});
  for (int k = 0; k < kBehind; ++k) alice->Command("gsend 5001 group offer " + std::to_string(k));
  for (;;) {
    const std::optional<std::string> shown = bob->WaitFor("UICODE_GROUP_MSG group=5001 ");
    ASSERT_TRUE(shown.has_value());
    if (shown->find(last) != std::string::npos) break;
  }
  EXPECT_EQ(SearchLines(*bob, "gsearchall offer", kBehind).size(), size_t{kBehind});
  EXPECT_EQ(alice->Quit(), 1);  // Run's markers are wrong lines
  EXPECT_EQ(bob->Quit(), 1);
}

// The messages Alice's host sends Bob's as a burst, numbered from 0.
constexpr int kBurst = 2000;

// Logs the host in and waits until the login's unread counts are read: from then on a message
// shown is no longer counted by them. They come once the login's group fetches ended, before any
// read typed after that (the reads run in command order); `contact` is a contact to search.
void LogInCounted(Host& host, const std::string& account, const std::string& password,
                  const std::string& contact) {
  host.Command("login " + account + " " + password);
  ASSERT_TRUE(host.WaitFor("UICODE_LOGIN_STATE logged in").has_value());
  WaitUntilCounted(host, contact);
}

// The index of the first line of `lines` that starts with `prefix`; lines.size() when none does.
size_t IndexOf(const std::vector<std::string>& lines, const std::string& prefix) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with(prefix)) return i;
  }
  return lines.size();
}

// The kept messages a row leaves for Bob while he is away: more group messages than one answer
// of the server brings.
constexpr int kKeptChats = 6;
constexpr int kKeptGroupMessages = 25;
constexpr int kGroupAnswer = 20;  // the client asks for this many a group

std::string Numbered(const char* text, int number) {
  return std::string(text).append(std::to_string(number));
}

// The quoted texts `text`1 to `text``last` found in `line` in this order, from `from` on.
void ExpectInOrder(const std::string& line, const char* text, int from, int last) {
  size_t at = 0;
  for (int i = from; i <= last; ++i) {
    // Joined in place: GCC 12 takes a literal joined to a temporary for an overflow (-O3).
    std::string quoted = "\"";
    quoted.append(Numbered(text, i)).append("\"");
    const size_t found = line.find(quoted, at);
    ASSERT_NE(found, std::string::npos) << quoted << " in " << line;
    at = found + quoted.size();
  }
}

// What Bob was shown and counted of the kept messages his login fetched: each one-to-one message
// once, each group message of the server's first answer in the one line of its fetch's end, all
// before the counts, which count exactly them; the group's answer was full, and a line says that
// more may wait. `gfetch` brings the rest, with no such line.
void CheckKeptMessagesShownAndCounted(Host& bob) {
  std::vector<std::string> lines;
  for (const auto& [stamp, line] : bob.TimedLines("")) lines.push_back(line);
  const size_t counts = IndexOf(lines, "  unread ");
  ASSERT_LT(counts, lines.size()) << bob.Seen();
  for (int i = 1; i <= kKeptChats; ++i) {
    const std::string quoted = "\"" + Numbered("kept-", i) + "\"";
    std::vector<size_t> shownAt;
    for (size_t at = 0; at < lines.size(); ++at) {
      if (lines[at].starts_with("UICODE_NEW_MESSAGE from=1001 ") &&
          lines[at].find(quoted) != std::string::npos) {
        shownAt.push_back(at);
      }
    }
    ASSERT_EQ(shownAt.size(), 1u) << quoted << "\n" << bob.Seen();
    EXPECT_LT(shownAt[0], counts) << quoted << "\n" << bob.Seen();
  }
  // No line shows nothing.
  for (const std::string& line : lines) {
    EXPECT_NE(line, "UICODE_NEW_MESSAGE from=1001") << bob.Seen();
    EXPECT_NE(line, "UICODE_LEAVE_WORD_GROUP_END group=5001") << bob.Seen();
  }
  const size_t groupEnd = IndexOf(lines, "UICODE_LEAVE_WORD_GROUP_END group=5001 ");
  ASSERT_LT(groupEnd, counts) << bob.Seen();
  ExpectInOrder(lines[groupEnd], "1001: gkept ", 1, kGroupAnswer);
  EXPECT_EQ(lines[groupEnd].find(Numbered("gkept ", kGroupAnswer + 1)), std::string::npos);
  ASSERT_LT(groupEnd + 1, lines.size());
  EXPECT_EQ(lines[groupEnd + 1], "  group 5001: 20 shown, more may wait (gfetch 5001)");
  EXPECT_EQ(IndexOf(lines, "UICODE_GROUP_MSG "), lines.size()) << bob.Seen();
  EXPECT_EQ(lines[counts], Numbered("  unread from 1001: ", kKeptChats)) << bob.Seen();
  const size_t groupCount = IndexOf(lines, "  unread in group 5001: ");
  ASSERT_LT(groupCount, lines.size()) << bob.Seen();
  EXPECT_EQ(lines[groupCount], Numbered("  unread in group 5001: ", kGroupAnswer)) << bob.Seen();

  bob.Command("gfetch 5001");
  const std::optional<std::string> rest = bob.WaitFor("UICODE_LEAVE_WORD_GROUP_END group=5001 ");
  ASSERT_TRUE(rest.has_value());
  ExpectInOrder(*rest, "1001: gkept ", kGroupAnswer + 1, kKeptGroupMessages);
  EXPECT_EQ(rest->find(Numbered("gkept ", kGroupAnswer) + "\""), std::string::npos) << *rest;
  // A marker behind it: no line of more waiting came between.
  EXPECT_EQ(bob.Run("version 2.0.0.1"), std::vector<std::string>{});
  EXPECT_EQ(bob.TimedLines("  group 5001: ").size(), 1u) << bob.Seen();
}

// A read typed right after a message was shown or sent includes it, whatever the store still had
// to write: a send and then a history or a search at once, a new account's first message typed
// as one script with its login, a burst of messages shown, a group message shown, the unread
// counts at a login after what was shown, and those of a login that fetched kept one-to-one and
// group messages. Each row has a server and hosts of its own, new accounts' folders.
TEST_F(HostRoad, ReadRightAfterAMessageWasShownOrSentIncludesIt) {
  const struct {
    const char* name;
    // Brings the hosts, not logged in, to the moment of the read.
    std::function<void(Host& alice, Host& bob)> before;
    bool bobReads;  // else Alice
    std::string read;
    std::vector<std::string> shown;  // each in a line of the read, in this order
    std::string count;               // the read's last line
    // What else the reader must have printed; without it, no unread count (all was read).
    std::function<void(Host& reader)> check = nullptr;
  } kRows[] = {
      {"send, then history at once",
       [](Host& alice, Host& bob) {
         LogInCounted(alice, "alice", "pw1", "1002");
         alice.Command("send 1002 kept-a");
       },
       false,
       "history 1002",
       {"1001 message \"kept-a\""},
       "  (1 message)"},
      {"send, then search at once",
       [](Host& alice, Host& bob) {
         LogInCounted(alice, "alice", "pw1", "1002");
         alice.Command("send 1002 kept-b");
       },
       false,
       "search 1002 kept-b",
       {"1001 message \"kept-b\""},
       "  (1 message)"},
      {"a new account's first message, typed as a script with its login",
       [](Host& alice, Host& bob) {
         alice.Command("login alice pw1");
         alice.Command("wait UICODE_LOGIN_STATE 30000");
         alice.Command("send 1002 first-c");
       },
       false,
       "history 1002",
       {"1001 message \"first-c\""},
       "  (1 message)"},
      {"a burst shown, then the history's second thousand",
       [](Host& alice, Host& bob) {
         LogInCounted(alice, "alice", "pw1", "1002");
         LogInCounted(bob, "bob", "pw2", "1001");
         for (int k = 0; k < kBurst; ++k) alice.Command("send 1002 burst " + std::to_string(k));
         // Alice's lines are read as they come: a host whose output pipe is full stops reading.
         ASSERT_TRUE(alice.WaitFor("> send 1002 burst " + std::to_string(kBurst - 1)).has_value());
         ASSERT_TRUE(ShowsUpTo(bob, "burst " + std::to_string(kBurst - 1)));
       },
       true,
       "history 1001 2 1000",
       {"1001 message \"burst 1000\"", "1001 message \"burst " + std::to_string(kBurst - 1) + "\""},
       "  (1000 messages)"},
      {"a burst shown, then every message of it counted",
       [](Host& alice, Host& bob) {
         LogInCounted(alice, "alice", "pw1", "1002");
         LogInCounted(bob, "bob", "pw2", "1001");
         for (int k = 0; k < kBurst; ++k) alice.Command("send 1002 burst " + std::to_string(k));
         ASSERT_TRUE(alice.WaitFor("> send 1002 burst " + std::to_string(kBurst - 1)).has_value());
         ASSERT_TRUE(ShowsUpTo(bob, "burst " + std::to_string(kBurst - 1)));
       },
       true,
       "psearch 1001 burst year",
       {"1001: \"burst 0\"", "1001: \"burst " + std::to_string(kBurst - 1) + "\""},
       Numbered("  (", kBurst).append(" messages)")},
      {"a group message shown, then the group's history",
       [](Host& alice, Host& bob) {
         LogInCounted(alice, "alice", "pw1", "1002");
         LogInCounted(bob, "bob", "pw2", "1001");
         alice.Command("gsend 5001 group-e");
         ASSERT_TRUE(bob.WaitFor("UICODE_GROUP_MSG group=5001 \"1001: group-e\"").has_value());
       },
       true,
       "ghistory 5001",
       {"1001 message \"group-e\""},
       "  (1 message)"},
      {"messages shown, then a login's unread counts",
       [](Host& alice, Host& bob) {
         LogInCounted(alice, "alice", "pw1", "1002");
         LogInCounted(bob, "bob", "pw2", "1001");
         for (const char* text : {"read-1", "read-2"})
           alice.Command(std::string("send 1002 ") + text);
         ASSERT_TRUE(ShowsUpTo(bob, "read-2"));
         bob.Command("logout");
         ASSERT_TRUE(bob.WaitFor("UICODE_LOGOUT_DONE").has_value());
         LogInCounted(bob, "bob", "pw2", "1001");
       },
       true,
       "history 1001",
       {"1001 message \"read-1\"", "1001 message \"read-2\""},
       "  (2 messages)"},
      {"kept one-to-one and group messages fetched at a login, then its unread counts",
       [](Host& alice, Host& bob) {
         LogInCounted(alice, "alice", "pw1", "1002");
         for (int i = 1; i <= kKeptChats; ++i) alice.Command("send 1002 " + Numbered("kept-", i));
         for (int i = 1; i <= kKeptGroupMessages; ++i) {
           alice.Command("gsend 5001 " + Numbered("gkept ", i));
         }
         // The server answers a connection in order: once her status is answered, it keeps all.
         alice.Command("status 3");
         ASSERT_TRUE(alice.WaitFor("UICODE_OWN_INFO_CHANGED").has_value());
         LogIn(bob, "bob", "pw2");
         ASSERT_TRUE(bob.WaitFor("UICODE_LOGIN_FETCH_ENDED").has_value());
         ASSERT_TRUE(bob.WaitFor("  unread in group 5001: ").has_value());
       },
       true,
       "history 1001",
       {"1001 message \"" + Numbered("kept-", 1) + "\"",
        "1001 message \"" + Numbered("kept-", kKeptChats) + "\""},
       Numbered("  (", kKeptChats).append(" messages)"),
       &CheckKeptMessagesShownAndCounted},
  };
  int row = 0;
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.name);
    ++row;
    ASSERT_NO_FATAL_FAILURE(StartServer());
    std::unique_ptr<Host> alice = StartHost("alice" + std::to_string(row));
    std::unique_ptr<Host> bob = StartHost("bob" + std::to_string(row));
    ASSERT_TRUE(alice && bob);
    ASSERT_NO_FATAL_FAILURE(r.before(*alice, *bob));
    Host& reader = r.bobReads ? *bob : *alice;
    const std::vector<std::string> printed = reader.Run(r.read);
    EXPECT_EQ(ErrorsIn(printed), std::vector<std::string>{});
    size_t next = 0;
    for (const std::string& line : printed) {
      if (next < r.shown.size() && line.ends_with(r.shown[next])) ++next;
    }
    EXPECT_EQ(next, r.shown.size()) << reader.Seen();
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.back(), r.count) << reader.Seen();
    if (r.check) {
      r.check(reader);
    } else {
      // Shown, so read: the counts after the login name nobody.
      EXPECT_EQ(reader.TimedLines("  unread ").size(), 0u) << reader.Seen();
    }
    alice->Quit();
    bob->Quit();
  }
}

// A server that never ends the login's fetches (it answers neither the request for a kept
// message when it keeps none, nor the request for a group's): the counts come all the same once
// the fetches have brought nothing for the bound, after a line naming what did not end, and
// count what was shown meanwhile. No failure: the server need not say that it keeps no more.
TEST_F(HostRoad, LoginCountsComeWhenTheServerNeverEndsItsFetches) {
  StartServer("on IM FETCH_LEAVEWORD mute\non GROUP GET_LEAVE_WORD_GROUP mute\n");
  std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
  std::unique_ptr<Host> bob = StartLoggedIn("bob", "bob", "pw2");
  ASSERT_TRUE(alice && bob);
  alice->Command("send 1002 while the fetches run");
  EXPECT_TRUE(bob->WaitFor("UICODE_NEW_MESSAGE from=1001 \"while the fetches run\"").has_value());
  // The bound is kLoginFetchSilenceMs of the host's clock; the wait allows for a loaded machine.
  EXPECT_EQ(bob->WaitFor("UICODE_LOGIN_FETCH_ENDED", milliseconds(90000)).value_or(""),
            "UICODE_LOGIN_FETCH_ENDED \"one-to-one,5001\"");
  EXPECT_EQ(bob->WaitFor("login: ").value_or(""),
            "login: no end came of the kept messages of one-to-one chats, group 5001: the counts "
            "follow, and what comes later is shown as it comes");
  EXPECT_EQ(bob->WaitFor("  unread ").value_or(""), "  unread from 1001: 1");
  EXPECT_EQ(bob->Quit(), 0) << bob->Seen();
  EXPECT_EQ(alice->Quit(), 0) << alice->Seen();
}

// A script whose last line is a read prints that read whole before the run ends: input that ran
// out is no exit in the middle of the read, as a typed `quit` is.
TEST_F(HostRoad, ScriptEndingWithAReadPrintsItWhole) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  {
    std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
    ASSERT_NE(alice, nullptr);
    alice->Command("send 1002 last-read");
    ASSERT_EQ(alice->Quit(), 0) << alice->Seen();
  }
  const std::string script = home_.Join("read-last.txt");
  std::ofstream(script) << "login alice pw1\nwait UICODE_LOGIN_STATE 30000\nhistory 1002\n";
  Result<std::unique_ptr<ChildProcess>> process = ChildProcess::Start(
      {kBin + "velotrix-host", "--home", home_.Join("alice"), "--server", ServerAddress(),
       "--script", script},
      {.environment = {{"VELOTRIX_NETWORK_ALIVE", "1"}}, .pipeInput = true, .pipeOutput = true});
  ASSERT_TRUE(process.ok()) << process.message();
  Host host(std::move(*process), "alice");
  EXPECT_TRUE(host.WaitFor("  (1 message)").has_value());
  EXPECT_EQ(host.Quit(), 0) << host.Seen();
  EXPECT_NE(host.Seen().find("1001 message \"last-read\""), std::string::npos) << host.Seen();
  EXPECT_EQ(host.Seen().find("cancelled"), std::string::npos) << host.Seen();
}

// A history that cannot be read is an error line, not an empty page: here the account's MsgDB.db
// has become a folder, which no database opens.
TEST_F(HostRoad, HistoryThatCannotBeReadIsAnErrorNotAnEmptyPage) {
  StartServer();
  std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
  ASSERT_NE(alice, nullptr);
  alice->Command("send 1002 kept for the record");
  EXPECT_TRUE(alice->WaitFor("> send").has_value());
  EXPECT_EQ(alice->Quit(), 0);
  std::string file;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.Join("alice"))) {
    if (entry.path().filename() == "MsgDB.db") file = entry.path().string();
  }
  ASSERT_FALSE(file.empty());
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);

  alice = StartLoggedIn("alice", "alice", "pw1");
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(
      ErrorsIn(alice->Run("history 1002")),
      std::vector<std::string>{"error: history: the history of 1002 cannot be read from MsgDB.db"});
  EXPECT_EQ(
      ErrorsIn(alice->Run("search 1002 record")),
      std::vector<std::string>{"error: search: the history of 1002 cannot be read from MsgDB.db"});
}

// History lines name the kind of each message and show the second it was sent; a list with
// nothing in it says so. A new-message line shows only the messages that are new.
TEST_F(HostRoad, HistoryLinesNameTheirKindAndTheSecondOfTheSend) {
  StartServer({}, /*relay=*/true);
  std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
  std::unique_ptr<Host> bob = StartLoggedIn("bob", "bob", "pw2");
  ASSERT_TRUE(alice && bob);
  EXPECT_EQ(bob->Run("recent"), std::vector<std::string>{"  (no recent contacts)"});

  alice->Command("send 1002 Hello Bob");
  EXPECT_TRUE(bob->WaitFor("UICODE_NEW_MESSAGE from=1001 \"Hello Bob\"").has_value());
  ASSERT_NO_FATAL_FAILURE(WaitUntilOnline(*alice, "1002"));
  alice->Command("call 1002 audio");
  EXPECT_TRUE(bob->WaitFor("  call from 1001 (audio)").has_value());
  bob->Command("decline 1001");
  EXPECT_TRUE(alice->WaitFor("  call 1002 declined").has_value());
  const std::string source = home_.Join("samples.bin");
  std::ofstream(source) << "samples";
  alice->Command("sendfile 1002 " + source);
  const std::string channel = ChannelIn(bob->WaitFor("UICODE_FILE_REQUEST"));
  bob->Command("reject 1001 " + channel);
  EXPECT_TRUE(alice->WaitFor("UICODE_FILE_REJECT").has_value());
  bob->Command("status 3");
  EXPECT_TRUE(bob->WaitFor("UICODE_OWN_INFO_CHANGED").has_value());
  alice->Command("send 1002 Are you there?");
  // Only what is new: the call and the file were told by lines of their own when they came.
  EXPECT_EQ(bob->WaitFor("UICODE_NEW_MESSAGE from=1001 ").value_or(""),
            "UICODE_NEW_MESSAGE from=1001 \"Are you there?\"");
  std::optional<std::string> reply;
  do {
    reply = alice->WaitFor("UICODE_NEW_MESSAGE from=1002 ");
  } while (reply && reply->find("automatic reply") == std::string::npos);
  ASSERT_TRUE(reply.has_value());
  // Bob's refusals of her call and file are no messages of his.
  EXPECT_EQ(reply->find(", "), std::string::npos) << *reply;

  // The call and the file bob refused are his records.
  const std::vector<std::string> kinds = {
      "1001 message \"Hello Bob\"", "1002 audio call", "1002 file \"samples.bin\"",
      "1001 message \"Are you there?\"", "1002 automatic reply \""};
  // Read once: the reply was shown, the rest sent or told, before the command.
  const std::vector<std::string> history = alice->Run("history 1002");
  size_t next = 0;
  for (const std::string& line : history) {
    if (next < kinds.size() && line.find(kinds[next]) != std::string::npos) ++next;
  }
  EXPECT_EQ(next, kinds.size()) << alice->Seen();
  // "  YYYY-MM-DD HH:MM:SS 1001 message ...": the second of the send, not one before it.
  const std::string sent = alice->TimeOf("> send 1002 Hello Bob");
  for (const std::string& line : history) {
    if (line.find(kinds[0]) == std::string::npos || sent > "23:59:58") continue;
    EXPECT_GE(line.substr(13, 8), sent) << line;
  }
  EXPECT_EQ(alice->Quit(), 1);  // Run's markers are wrong lines
  EXPECT_EQ(bob->Quit(), 1) << bob->Seen();
}

// A history opens at its newest page, as a chat window does at its newest messages; a page given
// counts from the oldest. A file received is named by its sender.
TEST_F(HostRoad, HistoryOpensAtItsNewestPageAndNamesTheSenderOfAFileReceived) {
  auto [alice, bob] = StartAliceAndBob();
  ASSERT_TRUE(alice && bob);
  for (int i = 1; i <= 37; ++i) alice->Command("send 1002 message " + std::to_string(i));
  // A line shows every message that came since the last one.
  std::optional<std::string> shown;
  do {
    shown = bob->WaitFor("UICODE_NEW_MESSAGE from=1001 ");
  } while (shown && shown->find("\"message 37\"") == std::string::npos);
  ASSERT_TRUE(shown.has_value());
  const std::string source = home_.Join("list.pdf");
  std::ofstream(source) << "the list";
  alice->Command("fsend 1002 " + source);
  ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value());
  std::filesystem::create_directories(home_.Join("inbox"));
  bob->Command("faccept 1001 " + home_.Join("inbox/"));
  ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_DONE").has_value());

  // 20 rows a page: the newest page is the second, with the file last, named by its sender. Read
  // once: the download was told before the command.
  const std::string fileRow = "1001 offline file ";
  const std::vector<std::string> newest = WithoutTimes(bob->Run("history 1001"));
  ASSERT_GE(newest.size(), 2u) << bob->Seen();
  EXPECT_TRUE(newest[newest.size() - 2].starts_with(fileRow)) << bob->Seen();
  const auto has = [](const std::vector<std::string>& rows, const std::string& row) {
    return std::find(rows.begin(), rows.end(), row) != rows.end();
  };
  EXPECT_TRUE(has(newest, "1001 message \"message 37\""));
  EXPECT_FALSE(has(newest, "1001 message \"message 20\""));
  for (const std::string& row : newest) EXPECT_FALSE(row.starts_with("1002 ")) << row;
  const std::vector<std::string> oldest = WithoutTimes(bob->Run("history 1001 1"));
  ASSERT_EQ(oldest.size(), 21u);
  EXPECT_EQ(oldest[0], "1001 message \"message 1\"");
  EXPECT_EQ(oldest[19], "1001 message \"message 20\"");
  EXPECT_EQ(oldest.back(), "  (20 messages)");

  // A search pages as a history does, and a quoted keyword holds its blank.
  const std::vector<std::string> found = WithoutTimes(bob->Run("search 1001 message"));
  ASSERT_EQ(found.size(), 18u);
  EXPECT_EQ(found[0], "1001 message \"message 21\"");
  EXPECT_EQ(found[16], "1001 message \"message 37\"");
  EXPECT_EQ(found.back(), "  (17 messages)");
  const std::vector<std::string> quoted = WithoutTimes(bob->Run("search 1001 \"message 3\" 1 5"));
  EXPECT_EQ(quoted,
            (std::vector<std::string>{"1001 message \"message 3\"", "1001 message \"message 30\"",
                                      "1001 message \"message 31\"", "1001 message \"message 32\"",
                                      "1001 message \"message 33\"", "  (5 messages)"}));
  EXPECT_EQ(alice->Quit(), 0);
  EXPECT_EQ(bob->Quit(), 1);  // Run's markers are wrong lines
}

}  // namespace
}  // namespace velotrix::road
