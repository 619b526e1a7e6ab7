// velotrix-host's command lines: each command with its arguments, and every wrong line refused
// with a message that names what is wrong, before anything happens.
#include "host_commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "public/bus_codes.h"

namespace velotrix::host {
namespace {

// Each line here goes through ParseCommand alone; no handler runs, so the test needs no rooms and
// no session. The expectations pin which field an argument lands in and what a field keeps when
// its argument is left out.
TEST(HostCommands, LinesBecomeCommands) {
  // EXPECT is used because the ASSERT macros need a function returning void, and this lambda
  // returns a Command. After a failure it hands back a default Command, whose row is null and
  // whose Verb() is empty, so the caller's checks fail instead of reading an optional that holds
  // nothing.
  auto parse = [](const std::string& line) {
    Result<std::optional<Command>> command = ParseCommand(line);
    EXPECT_TRUE(command.ok()) << line << ": " << command.message();
    // ok() is tested first so that the optional is not read from an error. A blank or comment line
    // would pass the check above and fail here.
    EXPECT_TRUE(command.ok() && command->has_value()) << line;
    return command.ok() && command->has_value() ? **command : Command();
  };
  Command login = parse("login alice s3cret 3");
  EXPECT_EQ(login.Verb(), "login");
  EXPECT_EQ(login.account, "alice");
  EXPECT_EQ(login.password, "s3cret");
  EXPECT_EQ(login.status, 3);
  // With STATUS left out the field keeps its default, kOnlineStatusOnline, which is 1.
  EXPECT_EQ(parse("login bob pw").status, 1);

  // The three blanks before the text separate the arguments and are dropped, while the two inside
  // it and the one at the end belong to the message and must survive. The non-ASCII bytes must
  // come through unchanged.
  Command send = parse("send 1002   hello,  \xE4\xBD\xA0\xE5\xA5\xBD ");
  EXPECT_EQ(send.Verb(), "send");
  EXPECT_EQ(send.id, 1002u);
  EXPECT_EQ(send.text, "hello,  \xE4\xBD\xA0\xE5\xA5\xBD ");  // the rest of the line as it stands
  // 4294967295 is the largest uint32_t, so the top of the id range is accepted. A reader going
  // through a signed 32-bit number would fail here.
  EXPECT_EQ(parse("gsend 4294967295 all").id, 4294967295u);

  Command history = parse("history 1002");
  EXPECT_EQ(history.page, 0u);  // not given: the newest page
  // Page 1 is the oldest page, so a given 1 must stay distinct from the 0 that stands for no page
  // given.
  EXPECT_EQ(parse("history 1002 1").page, 1u);
  EXPECT_EQ(history.pageSize, kDefaultPageSize);
  Command search = parse("gsearch 5001 price 2 50");
  EXPECT_EQ(search.Verb(), "gsearch");
  EXPECT_EQ(search.keyword, "price");
  EXPECT_EQ(search.page, 2u);
  EXPECT_EQ(search.pageSize, 50u);

  Command offer = parse("sendfile 1002 /tmp/price list.pdf");
  EXPECT_EQ(offer.Verb(), "sendfile");
  EXPECT_EQ(offer.id, 1002u);
  EXPECT_EQ(offer.path, "/tmp/price list.pdf");  // the rest of the line
  // The channel is above 2147483647, so it fits only when read as unsigned. The path starts after
  // the second number and again runs to the end of the line.
  Command accept = parse("accept 1001 3735928559 /home/b/in.pdf");
  EXPECT_EQ(accept.Verb(), "accept");
  EXPECT_EQ(accept.channel, 3735928559u);
  EXPECT_EQ(accept.path, "/home/b/in.pdf");
  EXPECT_EQ(parse("reject 1001 7").Verb(), "reject");
  EXPECT_EQ(parse("cancel 1002 7").channel, 7u);

  Command call = parse("call 1002 video");
  EXPECT_EQ(call.Verb(), "call");
  EXPECT_EQ(call.id, 1002u);
  EXPECT_TRUE(call.video);
  EXPECT_FALSE(parse("call 1002 audio").video);
  EXPECT_EQ(parse("answer 1001").Verb(), "answer");
  EXPECT_EQ(parse("decline 1001").Verb(), "decline");
  EXPECT_EQ(parse("hangup 1002").id, 1002u);
  // All three words differ from the defaults of Command (local true, video false, on true), so a
  // word the reader failed to store would show up here. The next media line checks the opposite
  // word of each pair.
  Command media = parse("media 1002 remote video off");
  EXPECT_EQ(media.Verb(), "media");
  EXPECT_FALSE(media.local);
  EXPECT_TRUE(media.video);
  EXPECT_FALSE(media.on);
  Command unmute = parse("media 1002 local audio on");
  EXPECT_TRUE(unmute.local);
  EXPECT_FALSE(unmute.video);
  EXPECT_TRUE(unmute.on);

  // 0, offline, is a valid STATUS for this command, although login refuses it and starts at 1.
  EXPECT_EQ(parse("status 0").status, 0);
  // A result code can be written three ways: its name without the UICODE_ prefix and in lower
  // case, its number, or its full name. The three wait lines below take one form each, and the
  // last also shows the default timeout.
  Command wait = parse("wait new_message 2500");
  EXPECT_EQ(wait.code, UICODE_NEW_MESSAGE);
  EXPECT_EQ(wait.timeoutMs, 2500u);
  EXPECT_EQ(parse("wait 4").code, UICODE_LOGOUT_DONE);
  EXPECT_EQ(parse("wait UICODE_LOGIN_STATE").timeoutMs, kDefaultWaitMs);
  Command file = parse("fsend 1002 /tmp/price list.pdf");
  EXPECT_EQ(file.Verb(), "fsend");
  EXPECT_EQ(file.id, 1002u);
  EXPECT_EQ(file.path, "/tmp/price list.pdf");  // the rest of the line, blanks and all
  EXPECT_EQ(parse("faccept 1001 /tmp/in/").path, "/tmp/in/");
  // The direction comes before the user id. "down" is the word that changes a field, since upload
  // is true by default.
  Command cancel = parse("fcancel down 1001");
  EXPECT_FALSE(cancel.upload);
  EXPECT_EQ(cancel.id, 1001u);
  EXPECT_TRUE(parse("fcancel up 1001").upload);
  Command update = parse("update 2.0.25.0 3 1");
  EXPECT_EQ(update.Verb(), "update");
  EXPECT_EQ(update.version, "2.0.25.0");
  EXPECT_EQ(update.mode, 3);
  EXPECT_EQ(update.fullFlag, 1);
  EXPECT_EQ(parse("update 2.0.25.0 1").fullFlag, 0);
  // These commands take no arguments, so there is no field to compare; the checks inside parse are
  // the whole test.
  for (const char* word : {"logout", "contacts", "groups", "recent", "quit", "help"}) {
    parse(word);
  }
}

// A row whose word another row has already would never be reached.
TEST(HostCommands, EachRowOfTheTableIsReachedByItsWord) {
  // The set holds views of the words in the table's rows, not copies. insert() returns false in
  // `second` when the word is already there, which is how a duplicate row is found.
  std::set<std::string_view> words;
  for (const CommandRow& row : CommandTable()) {
    SCOPED_TRACE(row.word);
    EXPECT_TRUE(words.insert(row.word).second) << "a second row of the word";
    EXPECT_NE(row.read, nullptr);
    EXPECT_NE(row.handle, nullptr);
    // With its arguments wrong or missing, the line is still refused by this row's reader.
    Result<std::optional<Command>> command = ParseCommand(std::string(row.word) + " ?");
    // Either outcome is fine, because the table has commands of many shapes and "?" may be a valid
    // argument for some. For logout it is one word too many, giving an error that starts with
    // "logout: ". What matters is that the answer comes from this row.
    if (command.ok()) {
      ASSERT_TRUE(command->has_value());
      // Addresses are compared, so a parsed command must point into the same table that
      // CommandTable() returns. A copy of the row would fail even with equal contents.
      EXPECT_EQ((*command)->row, &row);
    } else {
      // rfind with position 0 can match only at the start, so this is a "starts with" test. The
      // colon in the prefix keeps "send: " from matching an error of sendfile, and an "unknown
      // command" message fails too.
      EXPECT_EQ(command.message().rfind(std::string(row.word) + ": ", 0), 0u) << command.message();
    }
  }
}

// No command is a success holding nullopt, not an error, so a caller must check both. The lone
// "\r" is what a blank line ending in CRLF leaves, and "  #x" shows that blanks may stand before
// the "#".
TEST(HostCommands, BlankLinesAndCommentsGiveNoCommand) {
  for (const char* line : {"", "   ", "\r", "# login alice pw", "  #x"}) {
    Result<std::optional<Command>> command = ParseCommand(line);
    ASSERT_TRUE(command.ok()) << line;
    EXPECT_FALSE(command->has_value()) << line;
  }
}

// Arguments are checked from left to right and the first wrong one is reported: a bare "send"
// complains of USER_ID, and only "send 1002" of TEXT. Several cases sit just outside a limit, such
// as page size 1001 against kMaxPageSize and 4294967296, which would wrap to 0 in 32 bits.
TEST(HostCommands, WrongLinesAreRefusedWithTheReason) {
  const struct {
    const char* line;
    const char* reason;
  } kCases[] = {
      {"fly 1002", "unknown command \"fly\""},
      {"login alice", "login: ACCOUNT and PASSWORD needed"},
      {"login alice pw 0", "login: STATUS must be a number from 1 to 4"},
      {"login alice pw 1 extra", "login: unexpected \"extra\""},
      {"status", "status: STATUS needed"},
      {"status 5", "status: STATUS must be a number from 0 to 4"},
      {"status -1", "status: STATUS must be a number from 0 to 4"},
      {"send", "send: USER_ID must be a number from 1 to 4294967295"},
      {"send abc hi", "send: USER_ID must be a number from 1 to 4294967295"},
      {"send 0 hi", "send: USER_ID must be a number from 1 to 4294967295"},
      {"send 4294967296 hi", "send: USER_ID must be a number from 1 to 4294967295"},
      {"send 1002", "send: TEXT needed"},
      {"gsend 5001", "gsend: TEXT needed"},
      {"history 1002 0", "history: PAGE must be 1 or more"},
      {"history 1002 1 1001", "history: SIZE must be a number from 1 to 1000"},
      {"history 1002 1 20 9", "history: unexpected \"9\""},
      {"search 1002", "search: KEYWORD needed"},
      {"wait", "wait: CODE needed"},
      {"wait NO_SUCH_CODE", "wait: no result code \"NO_SUCH_CODE\""},
      {"wait 2000", "wait: no result code \"2000\""},
      {"wait 2 0", "wait: TIMEOUT_MS must be a number from 1 to 600000"},
      {"logout now", "logout: unexpected \"now\""},
      {"fsend 1002", "fsend: PATH needed"},
      {"faccept x /tmp/a", "faccept: USER_ID must be a number from 1 to 4294967295"},
      {"freject 1001 2", "freject: unexpected \"2\""},
      {"fcancel sideways 1001", "fcancel: up or down needed"},
      {"fcancel up", "fcancel: USER_ID must be a number from 1 to 4294967295"},
      {"update 2.0.25.0", "update: VERSION and MODE needed"},
      {"update 2.0.25.0 6", "update: MODE must be a number from 0 to 5"},
      {"update 2.0.25.0 1 2", "update: FULL must be 0 or 1"},
      {"update 2.0.25.0 1 0 x", "update: unexpected \"x\""},
      {"sendfile 1002", "sendfile: PATH needed"},
      {"sendfile 1002 notes.txt", "sendfile: PATH must be absolute"},
      {"sendfile 1002 /tmp/a\\b", "sendfile: PATH must not hold \"\\\""},
      {"accept 1001 7", "accept: TARGET_PATH needed"},
      {"accept 1001 x /tmp/a", "accept: CHANNEL must be a number from 1 to 4294967295"},
      {"reject 1001", "reject: CHANNEL must be a number from 1 to 4294967295"},
      {"cancel 1002 7 now", "cancel: unexpected \"now\""},
      {"call 1002", "call: audio or video needed"},
      {"call 1002 fax", "call: audio or video needed"},
      {"call 1002 audio now", "call: unexpected \"now\""},
      {"answer", "answer: USER_ID must be a number from 1 to 4294967295"},
      {"hangup 1002 1001", "hangup: unexpected \"1001\""},
      {"media 1002 both audio on", "media: local or remote needed"},
      {"media 1002 local sound on", "media: audio or video needed"},
      {"media 1002 local audio mute", "media: on or off needed"},
      {"media 1002 local audio", "media: on or off needed"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    Result<std::optional<Command>> command = ParseCommand(c.line);
    // ASSERT ends the whole test at the first line that is wrongly accepted, so the cases after it
    // do not run. The trace names the line at fault.
    ASSERT_FALSE(command.ok());
    // Only the start of the message is compared, so a message may go on after the reason given in
    // the table.
    EXPECT_EQ(command.message().rfind(c.reason, 0), 0u) << command.message();
  }
}

// Only the third word of a login line is replaced, and the status after it stays. A login without
// a password comes back as it was, and so does the same word in another command.
TEST(HostCommands, EchoHidesTheLoginPassword) {
  EXPECT_EQ(EchoOf("login alice s3cret 2"), "login alice *** 2");
  EXPECT_EQ(EchoOf("login alice"), "login alice");
  EXPECT_EQ(EchoOf("send 1002 s3cret"), "send 1002 s3cret");
}

TEST(HostCommands, HelpListsEveryCommand) {
  const std::string help = HelpText();
  for (const char* word :
       {"login",   "logout",   "status",  "send",    "gsend",    "contacts", "groups", "recent",
        "history", "ghistory", "search",  "gsearch", "sendfile", "accept",   "reject", "cancel",
        "call",    "answer",   "decline", "hangup",  "media",    "wait",     "update", "quit"}) {
    // The blanks on both sides make the match a whole word at the start of an entry: "  send " is
    // found in neither "  gsend " nor "  sendfile ". So the help must put two blanks before each
    // word and at least one after it, even for a command without arguments.
    EXPECT_NE(help.find(std::string("  ") + word + " "), std::string::npos) << word;
  }
}

// The actions on contacts, head images and emoticons, and the searches over every conversation.
TEST(HostCommands, ActionAndSearchLinesBecomeCommands) {
  // Works as the helper in LinesBecomeCommands does: a failed parse is reported and gives a
  // default Command, so the checks that follow can still run.
  auto parse = [](const std::string& line) {
    Result<std::optional<Command>> command = ParseCommand(line);
    EXPECT_TRUE(command.ok()) << line << ": " << command.message();
    EXPECT_TRUE(command.ok() && command->has_value()) << line;
    return command.ok() && command->has_value() ? **command : Command();
  };
  EXPECT_EQ(parse("version 2.0.31.7").version, "2.0.31.7");
  EXPECT_EQ(parse("offline").Verb(), "offline");
  EXPECT_EQ(parse("resetstatus").Verb(), "resetstatus");
  const struct {
    const char* line;
    const char* verb;
  } kUserVerbs[] = {{"clearface 1002", "clearface"},
                    {"forget 1002", "forget"},
                    {"shake 1002", "shake"},
                    {"gfetch 1002", "gfetch"}};
  for (const auto& c : kUserVerbs) {
    const Command command = parse(c.line);
    EXPECT_EQ(command.Verb(), c.verb) << c.line;
    EXPECT_EQ(command.id, 1002u) << c.line;
  }
  Command face = parse("faceready 1001 1700000000.png 0123abcd");
  EXPECT_EQ(face.Verb(), "faceready");
  EXPECT_EQ(face.id, 1001u);
  EXPECT_EQ(face.image, "1700000000.png");
  EXPECT_EQ(face.md5, "0123abcd");
  // The MD5 may be left out and is then empty; the image may not.
  EXPECT_EQ(parse("faceready 1001 a.png").md5, "");
  EXPECT_EQ(parse("facedrop 1002 b.png").image, "b.png");
  EXPECT_EQ(parse("memberface 1002 c.png").Verb(), "memberface");
  // The name comes last because it may hold blanks. It is kept in `text`, the field that also
  // carries the message of send.
  Command emotion = parse("emotion 1004 2 0123abcd big smile.gif");
  EXPECT_EQ(emotion.Verb(), "emotion");
  EXPECT_EQ(emotion.emotionId, 1004);
  EXPECT_EQ(emotion.emotionType, 2);
  EXPECT_EQ(emotion.md5, "0123abcd");
  EXPECT_EQ(emotion.text, "big smile.gif");  // the rest of the line

  Command all = parse("searchall samples");
  EXPECT_EQ(all.Verb(), "searchall");
  EXPECT_EQ(all.keyword, "samples");
  // Without a period the search covers all history, kPeriodAll.
  EXPECT_EQ(all.period, 0);
  const struct {
    const char* period;
    int code;
  } kPeriods[] = {{"all", 0}, {"week", 1}, {"month", 2}, {"quarter", 3}, {"year", 4}};
  // The five words map to 0 through 4 in this order, ending at kPeriodYear. These are the numbers
  // the caches use, so the order must not change.
  for (const auto& c : kPeriods) {
    EXPECT_EQ(parse(std::string("gsearchall price ") + c.period).period, c.code) << c.period;
  }
  // Here the period follows the keyword and is required, while searchall and gsearchall may leave
  // it out.
  Command period = parse("psearch 1002 price week");
  EXPECT_EQ(period.Verb(), "psearch");
  EXPECT_EQ(period.id, 1002u);
  EXPECT_EQ(period.keyword, "price");
  EXPECT_EQ(period.period, 1);
  // A quoted keyword holds its blanks; the words after it are the page and the size.
  Command quoted = parse("search 1003 \"two words\"");
  EXPECT_EQ(quoted.keyword, "two words");
  EXPECT_EQ(quoted.page, 0u);
  // Blanks inside the quotes are part of the keyword, so both between the words stay. Those around
  // the arguments are skipped, even the one at the end of the line, which send would have kept as
  // text.
  Command quotedPage = parse("gsearch 5001  \"two  words\"  2 5 ");
  EXPECT_EQ(quotedPage.keyword, "two  words");
  EXPECT_EQ(quotedPage.page, 2u);
  EXPECT_EQ(quotedPage.pageSize, 5u);
  EXPECT_EQ(parse("searchall \"price list\" week").keyword, "price list");
  // The period is looked for after the closing quote. Splitting at blanks alone would take `list"`
  // for the period and refuse the line.
  EXPECT_EQ(parse("psearch 1002 \"price list\" week").period, 1);
  EXPECT_EQ(parse("update 2.0.25.0 0").version, "2.0.25.0");
  EXPECT_EQ(parse("version 2.1").version, "2.1");
  Command groupPeriod = parse("gpsearch 5001 price quarter");
  EXPECT_EQ(groupPeriod.Verb(), "gpsearch");
  EXPECT_EQ(groupPeriod.id, 5001u);
  EXPECT_EQ(groupPeriod.period, 3);
}

// An empty pair of quotes counts as no keyword, and a quoted keyword alone still lacks its period.
// The limit of 2147483647 for ID and TYPE is the largest int, the type of the two emotion fields.
// In "2.70000" the second number is above 65535.
TEST(HostCommands, WrongActionAndSearchLinesAreRefusedWithTheReason) {
  const struct {
    const char* line;
    const char* reason;
  } kCases[] = {
      {"version", "version: VERSION needed"},
      {"version 1 2", "version: unexpected \"2\""},
      {"offline now", "offline: unexpected \"now\""},
      {"shake", "shake: USER_ID must be a number from 1 to 4294967295"},
      {"forget bob", "forget: USER_ID must be a number from 1 to 4294967295"},
      {"clearface 1002 x", "clearface: unexpected \"x\""},
      {"faceready 1002", "faceready: IMAGE needed"},
      {"faceready 1002 a.png md5 extra", "faceready: unexpected \"extra\""},
      {"facedrop 1002 a.png md5", "facedrop: unexpected \"md5\""},
      {"memberface 0 a.png", "memberface: USER_ID must be a number from 1 to 4294967295"},
      {"emotion x 1 md5 a.gif", "emotion: ID must be a number from 0 to 2147483647"},
      {"emotion 1 2147483648 md5 a.gif", "emotion: TYPE must be a number from 0 to 2147483647"},
      {"emotion 1 1 md5", "emotion: MD5 and NAME needed"},
      {"gfetch", "gfetch: GROUP_ID must be a number from 1 to 4294967295"},
      {"searchall", "searchall: KEYWORD needed"},
      {"searchall price decade", "searchall: PERIOD must be all, week, month, quarter or year"},
      {"gsearchall price all more", "gsearchall: unexpected \"more\""},
      {"psearch 1002 price", "psearch: KEYWORD and PERIOD needed"},
      {"psearch x price week", "psearch: USER_ID must be a number from 1 to 4294967295"},
      {"gpsearch 0 price week", "gpsearch: GROUP_ID must be a number from 1 to 4294967295"},
      {"gpsearch 5001 price 1", "gpsearch: PERIOD must be all, week, month, quarter or year"},
      {"search 1003 \"two words", "search: KEYWORD: the closing \" is missing"},
      {"search 1003 \"\"", "search: KEYWORD needed"},
      {"search 1003 \"two\"words", "search: KEYWORD: a blank must follow the closing \""},
      {"psearch 1002 \"price list\"", "psearch: KEYWORD and PERIOD needed"},
      {"version abc",
       "version: VERSION must be up to four numbers from 0 to 65535 joined by "
       "\".\" (2.0.25.0), not \"abc\""},
      {"version 1.2.3.4.5",
       "version: VERSION must be up to four numbers from 0 to 65535 joined "
       "by \".\" (2.0.25.0), not \"1.2.3.4.5\""},
      {"update 2.70000 0",
       "update: VERSION must be up to four numbers from 0 to 65535 joined by "
       "\".\" (2.0.25.0), not \"2.70000\""},
      {"faceready 1001 /nonexistent.png",
       "faceready: IMAGE must be a file name, not \"/nonexistent.png\""},
      {"facedrop 1001 ..", "facedrop: IMAGE must be a file name, not \"..\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    Result<std::optional<Command>> command = ParseCommand(c.line);
    ASSERT_FALSE(command.ok());
    // The whole message is compared here, not just its start, so any change to the wording in a
    // reader must be made in this table too.
    EXPECT_EQ(command.message(), c.reason);
  }
  const std::string help = HelpText();
  for (const char* word : {"version", "offline", "resetstatus", "clearface", "forget", "shake",
                           "faceready", "facedrop", "memberface", "emotion", "gfetch", "searchall",
                           "gsearchall", "psearch", "gpsearch"}) {
    // These words are searched for with the same surrounding blanks as in HelpListsEveryCommand,
    // so "  psearch " is not satisfied by the entry of gpsearch.
    EXPECT_NE(help.find(std::string("  ") + word + " "), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace velotrix::host
