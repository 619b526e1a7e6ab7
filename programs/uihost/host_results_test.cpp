// velotrix-host's result lines: every named code has a name that a wait accepts, each kind of
// data is decoded into one line (GBK texts shown as UTF-8, control characters escaped), and the
// login records never show the password.
#include "host_results.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "public/bus_codes.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"
#include "public/time_helpers.h"

namespace velotrix::host {
namespace {

// Stands in for the caches with fixed answers, so an expected line can be written out in full. The
// Take methods answer the same whatever id they get and note that id in `asked`; GroupFilePath
// depends on its arguments and notes nothing.
class FakeLookups final : public ResultLookups {
 public:
  std::vector<ShownMessage> TakeChatMessages(uint32_t senderId) override {
    asked.push_back(senderId);
    // One message of each form a line must word: a plain text has an empty kind and shows as "hi"
    // alone, a file shows its kind and quoted name, a call has no text and shows as the bare word.
    // The last has both a kind and a line break, which must come out as \n inside the quotes.
    return {{"", "hi"}, {"file", "list.pdf"}, {"call", ""}, {"automatic reply", "line1\nline2"}};
  }
  std::vector<ShownMessage> TakeGroupMessages(uint32_t groupId) override {
    asked.push_back(groupId);
    return {{"", "1001: all"}};
  }
  // What a terminal would act on (U+009B, the 8-bit CSI), and text that looks like an escape.
  std::vector<ShownMessage> TakeKeptGroupMessages(uint32_t groupId) override {
    asked.push_back(groupId);
    // The literal is split after \x9B because a hex escape takes every hex digit that follows, so
    // an unsplit "\x9B2J" would read the 2 as part of the byte. The text \x01 here is a real
    // backslash and three characters: its backslash must come out doubled, to tell it from an
    // escaped control byte.
    return {{"",
             "1001: \xC2\x9B"
             "2J \\x01 \"quoted\""},
            {"", "1002: \xFF"}};
  }
  std::vector<ShownMessage> TakeSpooledGroupMessages(uint32_t groupId) override {
    asked.push_back(groupId);
    return {{"", "1001: spooled"}};
  }
  std::string GroupFilePath(uint32_t groupId, uint32_t channelId) override {
    // Only channel 12 of group 5001 has a known place, given with the system's separators and
    // expected as "/img/a b.png". For any other pair the empty string must make the line end
    // without a path, as channel 13 checks.
    return groupId == 5001 && channelId == 12 ? "\\img\\a b.png" : std::string();
  }
  // The ids in the order they were asked for, so a test can check both which calls were made and
  // that no others were.
  std::vector<uint32_t> asked;
};

TEST(HostResults, EveryNamedCodeIsFoundByItsNameAndValue) {
  std::set<int> seen;
  for (const ResultCodeInfo& info : ResultCodes()) {
    SCOPED_TRACE(info.name);
    // insert().second is false when the value is already in the set, so two table entries sharing
    // one code fail here.
    EXPECT_TRUE(seen.insert(info.code).second);
    EXPECT_EQ(ParseResultCode(info.name), info.code);
    // "UICODE_" is 7 characters long. substr throws on a name shorter than that, so each name in
    // the table has to carry the prefix.
    EXPECT_EQ(ParseResultCode(std::string(info.name).substr(7)), info.code);  // without UICODE_
    EXPECT_EQ(ParseResultCode(std::to_string(info.code)), info.code);
    EXPECT_EQ(ResultCodeName(info.code), info.name);
  }
  // The loop checks only entries that exist and would not notice one that was dropped. This count
  // does, and so has to change whenever a code is added or removed.
  EXPECT_EQ(seen.size(), 123u);
  EXPECT_EQ(ParseResultCode("login_state"), UICODE_LOGIN_STATE);
  // The host's own line that a wait may name.
  EXPECT_EQ(ParseResultCode("update_ready"), kHostUpdateReady);
  EXPECT_EQ(ResultCodeName(ParseResultCode("UPDATE_READY")), "UPDATE_READY");
  EXPECT_EQ(ParseResultCode("NOPE"), -1);
  // A number that names no code: a wait for it would wait for nothing.
  EXPECT_EQ(ParseResultCode("2000"), -1);
  EXPECT_EQ(ParseResultCode("7"), -1);
  EXPECT_EQ(ParseResultCode("0"), -1);
  EXPECT_EQ(ParseResultCode(""), -1);
  // Naming is wider than parsing: 7 gets a printable name here, while ParseResultCode("7") above
  // gives -1. A name made up this way is for display only.
  EXPECT_EQ(ResultCodeName(7), "UICODE_7");
}

TEST(HostResults, EachKindOfDataIsOneReadableLine) {
  cache::Msg failure;
  failure.set_type(20);
  // Four characters of two bytes each in GBK; the first expected line below holds the same four as
  // three bytes each in UTF-8, so passing the bytes through unconverted would fail.
  failure.set_data("\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3");  // GBK "password wrong"
  cache::Msg timeout;
  timeout.set_type(29);
  // A text of only a space counts as no text: the expected line for code 29 ends after the reason,
  // without a "server:" part.
  timeout.set_data(" ");
  msg::sw::Login2DB account;
  account.set_userid(1001);
  account.set_usernum("1001");
  account.set_username("alice");
  // The same password goes into all three login records, so the one search for "s3cret" in the
  // case loop covers each of them.
  account.set_password("s3cret");
  account.set_status(1);
  msg::sw::LastLogin2DB last;
  last.set_userid(1001);
  last.set_username("alice");
  last.set_userpassword("s3cret");
  msg::ui::Login login;
  login.set_username("alice");
  login.set_userpass("s3cret");
  msg::p2p::FileChannelKey key;
  // This key serves alone as the data of an offer and nested as the data of three failures. Its
  // user id is shown as user=1002; in groupKey below the same field holds a group's id and is
  // shown as group=5001.
  key.set_filechannelid(9);
  key.set_userid(1002);
  key.set_type(3);
  msg::ui::SystemMsg notice;
  notice.set_type(2);
  notice.set_fromuid(1002);
  notice.set_groupid(0);
  notice.set_msg("add me");
  cache::Msg tooLarge;
  tooLarge.set_type(FILE_FAILURE_TOO_LARGE);
  // The failure is two messages deep: the outer type is the reason, the outer data is the
  // serialized key. The line takes channel, user and kind from the inner one and the reason's
  // words from the outer one.
  tooLarge.set_data(pb::Serialize(key));
  cache::Msg replaced;
  replaced.set_type(FILE_FAILURE_OFFER_REPLACED);
  replaced.set_data(pb::Serialize(key));
  msg::sw::UnsentMessage unsent;
  unsent.set_msgguid("6B29FC40-CA47-1067-B31D-00DD010662DA");
  unsent.set_userid(1002);
  unsent.set_groupid(0);
  // The line break has to come out as \n, since a result must stay on one line. The client time
  // set below does not appear in the expected line.
  unsent.set_msg("see\nyou");
  unsent.set_timeclient(1700000000);
  cache::Msg sessionEnded;
  sessionEnded.set_type(FILE_FAILURE_SESSION_ENDED);
  sessionEnded.set_data(pb::Serialize(key));
  msg::p2p::FilePathInfo saved;
  saved.set_userid(1002);
  saved.set_filechannelid(9);
  saved.set_filepath("\\in\\prices (1).txt");
  msg::p2p::FilePathInfo groupFile;
  groupFile.set_userid(5001);
  groupFile.set_filechannelid(12);
  // A tab follows the a, so the path checks two things at once: separators turn into slashes, and
  // the control character becomes \x09 instead of being printed raw.
  groupFile.set_filepath("\\out\\a\tb.png");
  msg::p2p::FileChannelKey groupKey;
  groupKey.set_filechannelid(12);
  groupKey.set_userid(5001);
  groupKey.set_type(4);
  // Differs from groupKey only in its channel, for which FakeLookups knows no path.
  msg::p2p::FileChannelKey otherGroupKey = groupKey;
  otherGroupKey.set_filechannelid(13);
  msg::sw::UnsentMessage unsentToGroup = unsent;
  // A user id of 0 with a group id set marks a message to a group: the line begins with group=7001
  // where the one above begins with to=1002.
  unsentToGroup.set_userid(0);
  unsentToGroup.set_groupid(7001);

  const struct {
    int code;
    std::string data;
    std::string line;
  } kCases[] = {
      {UICODE_LOGIN_STATE, pb::Serialize(failure),
       "refused code=20 \"wrong login name or password\" server: "
       "\"\xE5\xAF\x86\xE7\xA0\x81\xE9\x94\x99\xE8\xAF\xAF\""},
      {UICODE_LOGIN_STATE, pb::Serialize(timeout),
       "refused code=29 \"no connection to the server, or no answer within 60 s\""},
      {UICODE_LOGIN_STATE, "<src=GROUP><cmd=FETCH_GROUP_END>", "logged in"},
      {UICODE_LOGIN_USER_RECORD, pb::Serialize(account),
       "user=1001 number=\"1001\" account=\"alice\" status=1"},
      {UICODE_LAST_LOGIN_RECORD, pb::Serialize(last), "user=1001 account=\"alice\" status=0"},
      {UICODE_LOGIN_START_FAILED, pb::Serialize(login), "account=\"alice\""},
      {UICODE_OFFLINE_FILE_OFFERED, pb::Serialize(key), "channel=9 user=1002 kind=3"},
      {UICODE_FILE_OFFER_FAILED, pb::Serialize(tooLarge),
       "channel=9 user=1002 kind=3 reason=\"4 GiB or more\""},
      {UICODE_OFFLINE_DOWNLOAD_FAILURE, pb::Serialize(replaced),
       "channel=9 user=1002 kind=3 reason=\"the server offers another file under its name\""},
      {UICODE_FILE_RECV_FAILED, pb::Serialize(sessionEnded),
       "channel=9 user=1002 kind=3 reason=\"the session ended\""},
      {UICODE_OFFLINE_FILE_SAVED, pb::Serialize(saved),
       "channel=9 user=1002 path=\"/in/prices (1).txt\""},
      {UICODE_GROUP_FILE_UPLOAD_DONE, pb::Serialize(groupFile),
       "channel=12 group=5001 path=\"/out/a\\x09b.png\""},
      // Where a group's file went, from the record of its download; a record gone, no place.
      {UICODE_GROUP_FILE_DOWNLOAD_DONE, pb::Serialize(groupKey),
       "channel=12 group=5001 path=\"/img/a b.png\""},
      {UICODE_GROUP_FILE_DOWNLOAD_DONE, pb::Serialize(otherGroupKey), "channel=13 group=5001"},
      {UICODE_BULLETIN, pb::Serialize(notice), "type=2 from=1002 group=0 \"add me\""},
      {UICODE_EXIT_DONE, "", ""},
      {UICODE_KICK_OUT, "trade.example", "\"trade.example\""},
      {UICODE_FORCE_LOGOUT,
       "a\x01"
       "b\nc",
       "\"a\\x01b\\nc\""},
      {UICODE_NEW_MESSAGE, "1002",
       "from=1002 \"hi\", file \"list.pdf\", call, automatic reply \"line1\\nline2\""},
      {UICODE_GROUP_MSG, "5001", "group=5001 \"1001: all\""},
      // Each line maps back to its texts: controls, bytes that are no UTF-8, the backslash and
      // the quote escaped.
      {UICODE_LEAVE_WORD_GROUP_END, "5001",
       "group=5001 \"1001: \\u009B2J \\\\x01 \\\"quoted\\\"\", \"1002: \\xFF\""},
      {UICODE_KICK_OUT, "a\\b\"c", "\"a\\\\b\\\"c\""},
      {UICODE_LOGIN_FETCH_ENDED, "", ""},
      {UICODE_LOGIN_FETCH_ENDED, "one-to-one,5002", "\"one-to-one,5002\""},
      {UICODE_MESSAGE_NOT_SENT, pb::Serialize(unsent),
       "to=1002 guid=6B29FC40-CA47-1067-B31D-00DD010662DA \"see\\nyou\""},
      {UICODE_MESSAGE_NOT_SENT, pb::Serialize(unsentToGroup),
       "group=7001 guid=6B29FC40-CA47-1067-B31D-00DD010662DA \"see\\nyou\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(ResultCodeName(c.code) + " " + c.line);
    // Made anew for each case, so no case depends on what an earlier one asked for.
    FakeLookups lookups;
    const std::string line = DescribeResult(c.code, c.data, &lookups);
    EXPECT_EQ(line, c.line);
    // The exact comparison above already covers this as long as the expected lines are right. The
    // search still fails if an expected line is ever changed to include the password.
    EXPECT_EQ(line.find("s3cret"), std::string::npos);
  }
}

// A wait for the login's state fails on a refusal, not on the completed login or another code.
// What did not reach the databases, in words: each file once, in file order, its kinds in order
// with singular and plural counts, then the received messages by sender (and group) with their
// local time span, then each removal's label; each received message one by one for --verbose.
TEST(HostResults, GivenUpWritesAreWordedByFileAndKind) {
  using Facts = msg::sw::WritesGivenUp;
  const auto facts = [](std::vector<std::pair<Facts::Kind, int64_t>> counts) {
    Facts made;
    for (const auto& [kind, count] : counts) {
      Facts::Count* added = made.add_counts();
      added->set_kind(kind);
      added->set_count(count);
    }
    return made;
  };
  // Takes the facts by value and returns them with one source added, so calls can be nested; the
  // innermost call adds the first source. In the case below that gives 3 from 2000, then 1 from
  // 2001, then 1 from 2000 in group 5001. Equal first and last times are worded "at", different
  // ones "between", and zeros leave the time out.
  const auto source = [](Facts made, int64_t sender, int64_t group, int32_t count, int32_t first,
                         int32_t last) {
    Facts::Source* added = made.add_sources();
    added->set_senderid(sender);
    added->set_groupid(group);
    added->set_count(count);
    added->set_firsttime(first);
    added->set_lasttime(last);
    return made;
  };
  constexpr int32_t kTime = 1709287205;  // a time of March 2024
  // Formatted by the same helper instead of being written out, because local time depends on the
  // time zone of the machine running the test.
  const std::string at = UnicodeToUtf8(FormatTimestamp(kTime));
  const std::string later = UnicodeToUtf8(FormatTimestamp(kTime + 61));
  // The two kinds are both worded "1 delete" and are told apart only by the file named before
  // them. The labels added below are expected in the order they are added, after the counts.
  Facts removal = facts({{Facts::DELETE, 1}, {Facts::GROUP_DELETE, 1}});
  removal.add_stillsent("to 2000 \"hi\"");
  removal.add_stillsent("to group 5001 \"all\"");

  const struct {
    const char* name;
    Facts facts;
    std::string text;
  } kCases[] = {
      {"nothing", Facts(), ""},
      {"one of a kind", facts({{Facts::READ_MARK, 1}}), "MsgDB.db: 1 read mark"},
      {"every kind, files in order",
       facts({{Facts::SENT_MESSAGE, 1},
              {Facts::RECEIVED_MESSAGE, 2},
              {Facts::CALL_OR_FILE_RECORD, 1},
              {Facts::BULLETIN, 2},
              {Facts::READ_MARK, 2},
              {Facts::DELETE, 1},
              {Facts::GROUP_MESSAGE, 1},
              {Facts::GROUP_READ_MARK, 1},
              {Facts::GROUP_DELETE, 2},
              {Facts::CONTACT_SAVE, 1},
              {Facts::MEMBER_SAVE, 3}}),
       "MsgDB.db: 1 sent message, 2 received messages, 1 call or file record, 2 bulletins, 2 read "
       "marks, 1 delete; groupmsg.db: 1 group message, 1 read mark, 2 deletes; user.db: 1 contact "
       "save; group.db: 3 group member saves"},
      {"call and file records", facts({{Facts::CALL_OR_FILE_RECORD, 2}}),
       "MsgDB.db: 2 call and file records"},
      {"files skipped when nothing of theirs",
       facts({{Facts::GROUP_MESSAGE, 2}, {Facts::CONTACT_SAVE, 1}}),
       "groupmsg.db: 2 group messages; user.db: 1 contact save"},
      {"received, by sender with and without a time span and group",
       source(source(source(facts({{Facts::RECEIVED_MESSAGE, 4}, {Facts::GROUP_MESSAGE, 1}}), 2000,
                            0, 3, kTime, kTime + 61),
                     2001, 0, 1, 0, 0),
              2000, 5001, 1, kTime, kTime),
       "MsgDB.db: 4 received messages; groupmsg.db: 1 group message; received: 3 from 2000 "
       "between " +
           at + " and " + later + ", 1 from 2001, 1 from 2000 in group 5001 at " + at},
      {"removals of records that stay", removal,
       "MsgDB.db: 1 delete; groupmsg.db: 1 delete; still in history as sent: to 2000 \"hi\", to "
       "group 5001 \"all\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GivenUpText(c.facts), c.text);
    // The trace line shows the same words, quoted; nothing given up, nothing shown.
    EXPECT_EQ(DescribeResult(UICODE_WRITES_GIVEN_UP, pb::Serialize(c.facts), nullptr),
              c.text.empty() ? std::string() : QuotedText(c.text));
  }
}

TEST(HostResults, VerboseNamesEachReceivedMessageBySenderAndTime) {
  msg::sw::WritesGivenUp facts;
  // The first element spells out the tuple type, and the second takes its type from it. Group 0
  // and time 0 mean there is none: the first is worded "from 2000" with nothing after it.
  for (const auto& [sender, group, time] :
       {std::tuple<int64_t, int64_t, int32_t>{2000, 0, 0}, {2000, 5001, 1709287205}}) {
    auto* received = facts.add_received();
    received->set_senderid(sender);
    received->set_groupid(group);
    received->set_timeclient(time);
  }
  EXPECT_EQ(
      ReceivedNames(facts),
      (std::vector<std::string>{"from 2000", "from 2000 in group 5001 at " +
                                                 UnicodeToUtf8(FormatTimestamp(1709287205))}));
}

TEST(HostResults, OnlyARefusedLoginIsARefusal) {
  cache::Msg failure;
  failure.set_type(20);
  EXPECT_TRUE(IsRefusal(UICODE_LOGIN_STATE, pb::Serialize(failure)));
  // The first byte, '<' (0x3C), read as a protobuf tag is the end of a group that was never
  // started, so the text of a completed login does not parse as a nested message.
  EXPECT_FALSE(IsRefusal(UICODE_LOGIN_STATE, "<src=GROUP><cmd=FETCH_GROUP_END>"));
  // The same bytes under another code are no refusal: the code counts as well as the data.
  EXPECT_FALSE(IsRefusal(UICODE_LOGOUT_DONE, pb::Serialize(failure)));
}

TEST(HostResults, MessagesAreTakenFromTheCachesOnlyForTheirCodes) {
  FakeLookups lookups;
  DescribeResult(UICODE_NEW_MESSAGE, "1002", &lookups);
  DescribeResult(UICODE_GROUP_MSG, "5001", &lookups);
  DescribeResult(UICODE_LEAVE_WORD_GROUP_END, "5002", &lookups);
  // This result carries an id just as a new message does, but must not take anything. Taking marks
  // messages as read, so they would be missing from the line that should show them.
  DescribeResult(UICODE_RECENT_CONTACT_UPDATED, "1002", &lookups);
  // Three ids for four calls, in call order. The extra parentheses keep the commas inside the
  // braces from being read as separate macro arguments.
  EXPECT_EQ(lookups.asked, (std::vector<uint32_t>{1002, 5001, 5002}));
  EXPECT_EQ(DescribeResult(UICODE_NEW_MESSAGE, "1002", nullptr), "from=1002");
  // Empty data is a valid protobuf message with every field at its default, so the ids show as 0
  // and nothing fails.
  EXPECT_EQ(DescribeResult(UICODE_GROUP_FILE_DOWNLOAD_DONE, "", nullptr), "channel=0 group=0");
}

}  // namespace
}  // namespace velotrix::host
