// How velotrix-host shows what comes back on the result queue: the name of every result code, the
// kind of data each carries, and one readable line per result. Texts the system puts on the bus
// are GBK and are shown as UTF-8; user texts read from the caches are UTF-8 already. Passwords in
// the login records are never shown. Pure functions but for the lookups; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace msg::sw {
class WritesGivenUp;
}  // namespace msg::sw

namespace velotrix::host {

// The kind of data a result code carries.
enum class ResultData {
  kEmpty,
  kText,               // an id, a key's value or a text of the system (GBK)
  kLoginState,         // a nested cache.Msg {code, text} on failure, else the login's packet text
  kLoginRequest,       // msg.ui.Login
  kAccountRecord,      // msg.sw.Login2DB
  kLastLoginRecord,    // msg.sw.LastLogin2DB
  kUserImage,          // msg.ui.UseerImage
  kSystemMsg,          // msg.ui.SystemMsg
  kFileKey,            // msg.p2p.FileChannelKey
  kFileFailure,        // a nested cache.Msg {FILE_FAILURE_ reason, msg.p2p.FileChannelKey}
  kGroupNotify,        // msg.ui.MyGroupNotifyMsg
  kUpMap,              // msg.ui.MyGroupUpMapNotifyMsg
  kGroupManager,       // msg.ui.MyGroupGroupManager
  kGroupReply,         // msg.ui.GroupMgrAcptReply
  kAssociateResult,    // msg.ui.AccountAssociateRes
  kNewMessage,         // the sender's id; the messages are read from the chat cache
  kGroupMessage,       // the group's id; the messages are read from the group message cache
  kKeptGroupMessages,  // the group's id; its kept messages fetched are read from that cache
  kUnsentMessage,      // msg.sw.UnsentMessage
  kSavedFile,          // msg.p2p.FilePathInfo: a user's file and where it stands
  kGroupFile,          // msg.p2p.FilePathInfo: a group's file and where it was sent from
  kHeld,               // msg.sw.HeldForNextLogin
  kWritesGivenUp,      // msg.sw.WritesGivenUp
  kSpoolReplayed,      // msg.sw.SpoolReplayed
  kSpooledGroupMessages,  // the group's id; the spool's messages never shown, from that cache
  kGroupFileKey,          // msg.p2p.FileChannelKey of a group's file; where it went is looked up
  kUnsentMessages,        // msg.sw.UnsentMessages
};

struct ResultCodeInfo {
  int code;
  const char* name;  // "UICODE_LOGIN_STATE"
  ResultData data;
};

// A line of the host's own that a wait names as it names a result code: "UPDATE_READY", the
// updater's window saying that an update is staged. Outside the values of the result queue.
inline constexpr int kHostUpdateReady = 0x7FFF0001;

// Every named result code, by value.
const std::vector<ResultCodeInfo>& ResultCodes();
// The named code's entry; null for an unnamed value.
const ResultCodeInfo* FindResultCode(int code);
// The code's name ("UPDATE_READY" for kHostUpdateReady), "UICODE_<value>" for an unnamed one.
std::string ResultCodeName(int code);
// A code written as its name, with or without "UICODE_", in any case, or as the decimal value of
// a named code: "LOGIN_STATE", "uicode_login_state", "2" -> 2; "UPDATE_READY" -> kHostUpdateReady.
// -1 when nothing matches ("NOPE", "2000": no code has that value).
int ParseResultCode(std::string_view text);

// Whether a result tells of a failure under a code that also tells of success: a refused login
// (UICODE_LOGIN_STATE with a nested {code, text}). A wait for the code fails on it.
bool IsRefusal(int code, const std::string& data);
// Why a login was refused, from the data of a refusing UICODE_LOGIN_STATE:
//   {20, GBK text} -> "wrong login name or password (code 20)"
std::string LoginRefusalReason(const std::string& data);

// What a user is told of the reason of a failure's data (a nested cache.Msg {FILE_FAILURE_ reason,
// key}): {FILE_FAILURE_STALLED, key} -> "no progress for a minute".
std::string FileFailureReason(const std::string& data);

// One message of a result line: the word of its kind, empty for a plain text ("automatic reply",
// "file", "call", "shake"...), and its text (UTF-8; empty for a call or a shake).
struct ShownMessage {
  std::string kind;
  std::string text;
  friend bool operator==(const ShownMessage&, const ShownMessage&) = default;
};

// What the user interface reads from the caches for some results.
class ResultLookups {
 public:
  virtual ~ResultLookups() = default;
  // The unread messages of a sender or group, taken (they count as read afterwards), oldest first:
  // what a new-message line shows of them. A sender's calls, files and shakes, told by result
  // lines of their own when they came, are taken but not shown again.
  virtual std::vector<ShownMessage> TakeChatMessages(uint32_t senderId) = 0;
  virtual std::vector<ShownMessage> TakeGroupMessages(uint32_t groupId) = 0;
  // The group's kept messages that a fetch from the server brought, taken once the fetch has
  // ended (UICODE_LEAVE_WORD_GROUP_END), oldest first.
  virtual std::vector<ShownMessage> TakeKeptGroupMessages(uint32_t groupId) = 0;
  // The group's messages from the account's spool that were never shown, taken, oldest first.
  virtual std::vector<ShownMessage> TakeSpooledGroupMessages(uint32_t groupId) = 0;
  // Where the group's file that came on `channelId` was downloaded to: the system's path text
  // (UTF-8, "\" separators); empty when that is not known.
  virtual std::string GroupFilePath(uint32_t groupId, uint32_t channelId) = 0;
};

// The data of one result as one line without line breaks:
//   UICODE_NEW_MESSAGE "1002" -> from=1002 file "list.pdf", call, "hello" (the lookups' messages);
//   UICODE_LOGIN_STATE {20, GBK text} -> refused code=20 "wrong login name or password"
//                                       server: "<the server's text as UTF-8>";
//   UICODE_FILE_OFFER_FAILED {1, key} -> channel=9 user=1002 kind=1 reason="missing";
//   UICODE_LEAVE_WORD_GROUP_END "5001" -> group=5001 "1001: kept 1", "1002: kept 2".
//   UICODE_OFFLINE_FILE_SAVED {1001, 9, "\in\a.txt"} -> channel=9 user=1001 path="/in/a.txt".
//   UICODE_GROUP_FILE_DOWNLOAD_DONE {9, 5001, 4} -> channel=9 group=5001 path="/img/a.png".
// `lookups` may be null: the ids are shown alone.
std::string DescribeResult(int code, const std::string& data, ResultLookups* lookups);

// What did not reach the databases (in the account's spool, or lost) in words: each file with
// something counted, in the order MsgDB.db, groupmsg.db, user.db, group.db, then its kinds with
// their counts in the order of msg.sw.WritesGivenUp.Kind ("1 read mark", "2 read marks"); kinds
// joined by ", ", files by "; "; then, after "; received: ", the received messages by sender (and
// group) with the local time span of their times as history shows them (left out when they have
// none); then, after "; still in history as sent: " (`spooled`: "; leave history at the next
// login: ", as the spool's removals do then), each removal's label:
//   "MsgDB.db: 3 received messages, 1 read mark; groupmsg.db: 1 group message; received: 3 from
//    1002 between 2024-03-01 10:00:05 and 2024-03-01 10:02:00, 1 from 1002 in group 5001 at
//    2024-03-01 10:00:07"
// Empty when nothing is counted.
std::string GivenUpText(const msg::sw::WritesGivenUp& facts, bool spooled = false);
// Each received message of `facts` by its sender (and group) and time, one per element, for
// --verbose: "from 1002 at 2024-03-01 10:00:05", "from 1002 in group 5001 at ...".
std::vector<std::string> ReceivedNames(const msg::sw::WritesGivenUp& facts);

// A text of the system (GBK) for the terminal: UTF-8, escaped as EscapeControls does.
std::string TerminalText(std::string_view gbk);
// A UTF-8 text from outside for the terminal, so that the line maps back to exactly one text:
// controls (C0, DEL, C1), bytes that are no UTF-8 and the backslash escaped (EscapeControlBytes
// with "\n"); double quotes stand.
//   "a\x01b\nc\\" -> "a\\x01b\\nc\\\\";  "\xC2\x9B" "2J" -> "\\u009B2J"
std::string EscapeControls(std::string_view utf8);
// The same between double quotes, its own double quotes escaped too:
//   say "hi" -> "\"say \\\"hi\\\"\""
std::string QuotedText(std::string_view utf8);

}  // namespace velotrix::host
