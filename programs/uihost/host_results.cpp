/*
 * Turns result codes and their data into the words a user reads, and typed code names or numbers
 * back into codes. The table kResultCodes drives both directions: each row ties a code to its
 * printed name and to a ResultData kind, the layout of the data that comes with it. DescribeResult
 * finds the row, decodes the bytes by that kind, mostly as a protobuf message, and writes them as
 * "name=value" fields and quoted text. Chat messages and the path of a downloaded group file are
 * not in the data, so they are asked of ResultLookups, which may be null. GivenUpText builds the
 * longer account of writes that were given up or spooled.
 */
#include "host_results.h"

#include <array>
#include <cctype>
#include <iterator>

#include "platform/path_text.h"
#include "public/bus_codes.h"
#include "public/number_text.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"
#include "public/text_helpers.h"
#include "public/time_helpers.h"

namespace velotrix::host {
namespace {

// clang-format off
const std::vector<ResultCodeInfo> kResultCodes = {
    {UICODE_LOGIN_STATE, "UICODE_LOGIN_STATE", ResultData::kLoginState},
    {UICODE_RECONNECTED, "UICODE_RECONNECTED", ResultData::kEmpty},
    {UICODE_LOGOUT_DONE, "UICODE_LOGOUT_DONE", ResultData::kText},
    {UICODE_EXIT_DONE, "UICODE_EXIT_DONE", ResultData::kEmpty},
    {UICODE_LOGIN_START_FAILED, "UICODE_LOGIN_START_FAILED", ResultData::kLoginRequest},
    {UICODE_CONNECT_TEST_FAILED, "UICODE_CONNECT_TEST_FAILED", ResultData::kEmpty},
    {UICODE_CONNECT_TEST_OK, "UICODE_CONNECT_TEST_OK", ResultData::kEmpty},
    {UICODE_FORCE_LOGOUT, "UICODE_FORCE_LOGOUT", ResultData::kText},
    {UICODE_LOGIN_USER_RECORD, "UICODE_LOGIN_USER_RECORD", ResultData::kAccountRecord},
    {UICODE_LAST_LOGIN_RECORD, "UICODE_LAST_LOGIN_RECORD", ResultData::kLastLoginRecord},
    {UICODE_USERFACE_SENDING, "UICODE_USERFACE_SENDING", ResultData::kUserImage},
    {UICODE_EMPTY_LOOPBACK, "UICODE_EMPTY_LOOPBACK", ResultData::kEmpty},
    {UICODE_USER_FACE_CHANGED, "UICODE_USER_FACE_CHANGED", ResultData::kText},
    {UICODE_SET_USERFACE, "UICODE_SET_USERFACE", ResultData::kText},
    {UICODE_USER_IMAGE, "UICODE_USER_IMAGE", ResultData::kUserImage},
    {UICODE_SET_THEME, "UICODE_SET_THEME", ResultData::kText},
    {UICODE_LOCAL_USER_INFO, "UICODE_LOCAL_USER_INFO", ResultData::kText},
    {UICODE_CONTACT_GROUP_ITEM, "UICODE_CONTACT_GROUP_ITEM", ResultData::kText},
    {UICODE_CONTACT_GROUP_DELETED, "UICODE_CONTACT_GROUP_DELETED", ResultData::kText},
    {UICODE_ADD_BADUSER, "UICODE_ADD_BADUSER", ResultData::kText},
    {UICODE_STRANGER_TO_BADUSER, "UICODE_STRANGER_TO_BADUSER", ResultData::kText},
    {UICODE_DELETE_FRIEND_STRANGER, "UICODE_DELETE_FRIEND_STRANGER", ResultData::kText},
    {UICODE_DELETE_FRIEND, "UICODE_DELETE_FRIEND", ResultData::kText},
    {UICODE_DELETE_BADUSER, "UICODE_DELETE_BADUSER", ResultData::kText},
    {UICODE_CONTACT_DELETED_LOCAL, "UICODE_CONTACT_DELETED_LOCAL", ResultData::kText},
    {UICODE_DEL_RECENT_USER, "UICODE_DEL_RECENT_USER", ResultData::kText},
    {UICODE_UPDATE_FRIEND_GROUP, "UICODE_UPDATE_FRIEND_GROUP", ResultData::kText},
    {UICODE_RECENT_CONTACT_UPDATED, "UICODE_RECENT_CONTACT_UPDATED", ResultData::kText},
    {UICODE_STRANGER_SHOWN, "UICODE_STRANGER_SHOWN", ResultData::kText},
    {UICODE_UPDATE_NICK_NAME, "UICODE_UPDATE_NICK_NAME", ResultData::kText},
    {UICODE_OWN_INFO_CHANGED, "UICODE_OWN_INFO_CHANGED", ResultData::kText},
    {UICODE_FRIEND_INFO_CHANGED, "UICODE_FRIEND_INFO_CHANGED", ResultData::kText},
    {UICODE_USERINFO_UPDATED, "UICODE_USERINFO_UPDATED", ResultData::kText},
    {UICODE_ADD_NOTACTIVEUSER, "UICODE_ADD_NOTACTIVEUSER", ResultData::kText},
    {UICODE_ADD_FRIEND_RULE_OPEN, "UICODE_ADD_FRIEND_RULE_OPEN", ResultData::kText},
    {UICODE_ADD_FRIEND_RULE_VALIDATE, "UICODE_ADD_FRIEND_RULE_VALIDATE", ResultData::kText},
    {UICODE_ADD_FRIEND_RULE_REFUSE, "UICODE_ADD_FRIEND_RULE_REFUSE", ResultData::kText},
    {UICODE_OFFLINE_SHORT, "UICODE_OFFLINE_SHORT", ResultData::kEmpty},
    {UICODE_KICK_OUT, "UICODE_KICK_OUT", ResultData::kText},
    {UICODE_ACCOUNT_ASSOCIATE_RESULT, "UICODE_ACCOUNT_ASSOCIATE_RESULT", ResultData::kAssociateResult},
    {UICODE_ASS_DOMAIN_KEY, "UICODE_ASS_DOMAIN_KEY", ResultData::kText},
    {UICODE_USER_STATUS, "UICODE_USER_STATUS", ResultData::kText},
    {UICODE_USERSETTINGS_CHANGED, "UICODE_USERSETTINGS_CHANGED", ResultData::kText},
    {UICODE_NEW_MESSAGE, "UICODE_NEW_MESSAGE", ResultData::kNewMessage},
    {UICODE_RESERVED_52, "UICODE_RESERVED_52", ResultData::kText},
    {UICODE_BULLETIN, "UICODE_BULLETIN", ResultData::kSystemMsg},
    {UICODE_SHAKE, "UICODE_SHAKE", ResultData::kText},
    {UICODE_KEY_INPUT, "UICODE_KEY_INPUT", ResultData::kText},
    {UICODE_LOOPBACK, "UICODE_LOOPBACK", ResultData::kText},
    {UICODE_PUT_AVCALL, "UICODE_PUT_AVCALL", ResultData::kText},
    {UICODE_ACCEPT_AVCALL, "UICODE_ACCEPT_AVCALL", ResultData::kText},
    {UICODE_REJECT_AVCALL, "UICODE_REJECT_AVCALL", ResultData::kText},
    {UICODE_HANGUP_AVCALL, "UICODE_HANGUP_AVCALL", ResultData::kText},
    {UICODE_AUDIO_CALL_REQUEST, "UICODE_AUDIO_CALL_REQUEST", ResultData::kText},
    {UICODE_AUDIO_CALL_ACCEPT, "UICODE_AUDIO_CALL_ACCEPT", ResultData::kText},
    {UICODE_AUDIO_CALL_REJECT, "UICODE_AUDIO_CALL_REJECT", ResultData::kText},
    {UICODE_AUDIO_CALL_HANGUP, "UICODE_AUDIO_CALL_HANGUP", ResultData::kText},
    {UICODE_AV_RUN_ITEM, "UICODE_AV_RUN_ITEM", ResultData::kText},
    {UICODE_FILE_REQUEST, "UICODE_FILE_REQUEST", ResultData::kFileKey},
    {UICODE_FILE_ACCEPT, "UICODE_FILE_ACCEPT", ResultData::kFileKey},
    {UICODE_FILE_REJECT, "UICODE_FILE_REJECT", ResultData::kFileKey},
    {UICODE_FILE_CANCEL, "UICODE_FILE_CANCEL", ResultData::kFileKey},
    {UICODE_FILE_CANCEL_FOR_OFFLINE, "UICODE_FILE_CANCEL_FOR_OFFLINE", ResultData::kFileKey},
    {UICODE_FILE_RECV_STARTED, "UICODE_FILE_RECV_STARTED", ResultData::kFileKey},
    {UICODE_CHAT_IMAGE_RECEIVED, "UICODE_CHAT_IMAGE_RECEIVED", ResultData::kFileKey},
    {UICODE_FILE_RECEIVED, "UICODE_FILE_RECEIVED", ResultData::kFileKey},
    {UICODE_FILE_SENT, "UICODE_FILE_SENT", ResultData::kFileKey},
    {UICODE_OFFLINE_UPLOAD_DONE, "UICODE_OFFLINE_UPLOAD_DONE", ResultData::kFileKey},
    {UICODE_OFFLINE_FILE_OFFERED, "UICODE_OFFLINE_FILE_OFFERED", ResultData::kFileKey},
    {UICODE_OFFLINE_DOWNLOAD_FAILED, "UICODE_OFFLINE_DOWNLOAD_FAILED", ResultData::kFileKey},
    {UICODE_OFFLINE_DOWNLOAD_DONE, "UICODE_OFFLINE_DOWNLOAD_DONE", ResultData::kFileKey},
    {UICODE_OFFLINE_UPLOAD_FAILED, "UICODE_OFFLINE_UPLOAD_FAILED", ResultData::kFileKey},
    {UICODE_BULLETIN_TYPE8, "UICODE_BULLETIN_TYPE8", ResultData::kText},
    {UICODE_BULLETIN_TYPE9, "UICODE_BULLETIN_TYPE9", ResultData::kText},
    {UICODE_MEMBER_FACE_CHANGED, "UICODE_MEMBER_FACE_CHANGED", ResultData::kUserImage},
    {UICODE_MYGROUP_ITEM, "UICODE_MYGROUP_ITEM", ResultData::kText},
    {UICODE_MYGROUP_INFO, "UICODE_MYGROUP_INFO", ResultData::kText},
    {UICODE_GROUP_MEMBER_ITEM, "UICODE_GROUP_MEMBER_ITEM", ResultData::kGroupNotify},
    {UICODE_DELETE_GROUP_MEMBER, "UICODE_DELETE_GROUP_MEMBER", ResultData::kGroupNotify},
    {UICODE_GROUP_MSG, "UICODE_GROUP_MSG", ResultData::kGroupMessage},
    {UICODE_LEAVE_WORD_GROUP_END, "UICODE_LEAVE_WORD_GROUP_END", ResultData::kKeptGroupMessages},
    {UICODE_GROUP_NOTICE, "UICODE_GROUP_NOTICE", ResultData::kSystemMsg},
    {UICODE_RESERVED_93, "UICODE_RESERVED_93", ResultData::kText},
    {UICODE_EXIT_GROUP, "UICODE_EXIT_GROUP", ResultData::kGroupNotify},
    {UICODE_APPLY_JOIN_GROUP, "UICODE_APPLY_JOIN_GROUP", ResultData::kText},
    {UICODE_ACCEPT_JOIN_GROUP, "UICODE_ACCEPT_JOIN_GROUP", ResultData::kText},
    {UICODE_ADD_GROUP_MEMBER, "UICODE_ADD_GROUP_MEMBER", ResultData::kText},
    {UICODE_MEMBER_LEVEL, "UICODE_MEMBER_LEVEL", ResultData::kText},
    {UICODE_GROUP_FILE_DOWNLOAD_DONE, "UICODE_GROUP_FILE_DOWNLOAD_DONE", ResultData::kGroupFileKey},
    {UICODE_UPMAPNUM, "UICODE_UPMAPNUM", ResultData::kUpMap},
    {UICODE_GROUP_MEMBER_IMAGE, "UICODE_GROUP_MEMBER_IMAGE", ResultData::kUserImage},
    {UICODE_GROUP_MEMBER_STATUS, "UICODE_GROUP_MEMBER_STATUS", ResultData::kGroupNotify},
    {UICODE_GROUP_MEMBER_LIST_END, "UICODE_GROUP_MEMBER_LIST_END", ResultData::kText},
    {UICODE_ADD_GROUP_MANAGER, "UICODE_ADD_GROUP_MANAGER", ResultData::kGroupManager},
    {UICODE_ADD_GROUP_MANAGER_REFUSED, "UICODE_ADD_GROUP_MANAGER_REFUSED", ResultData::kText},
    {UICODE_DEL_GROUP_MANAGER, "UICODE_DEL_GROUP_MANAGER", ResultData::kGroupManager},
    {UICODE_JOIN_GROUP_ACCEPTED, "UICODE_JOIN_GROUP_ACCEPTED", ResultData::kGroupReply},
    {UICODE_JOIN_GROUP_REJECTED, "UICODE_JOIN_GROUP_REJECTED", ResultData::kGroupReply},
    {UICODE_ACCEPT_ADD_GROUP_MEMBER, "UICODE_ACCEPT_ADD_GROUP_MEMBER", ResultData::kText},
    {UICODE_MESSAGES_READ, "UICODE_MESSAGES_READ", ResultData::kEmpty},
    {UICODE_RESERVED_114, "UICODE_RESERVED_114", ResultData::kText},
    {UICODE_RESERVED_115, "UICODE_RESERVED_115", ResultData::kText},
    {UICODE_AUDIO_RECV_CONNECTED, "UICODE_AUDIO_RECV_CONNECTED", ResultData::kText},
    {UICODE_VIDEO_RECV_CONNECTED, "UICODE_VIDEO_RECV_CONNECTED", ResultData::kText},
    {UICODE_VIDEO_CAPTURE_NOTICE, "UICODE_VIDEO_CAPTURE_NOTICE", ResultData::kText},
    {UICODE_WRITE_FAILED, "UICODE_WRITE_FAILED", ResultData::kText},
    {UICODE_FILE_OFFER_FAILED, "UICODE_FILE_OFFER_FAILED", ResultData::kFileFailure},
    {UICODE_FILE_SEND_FAILED, "UICODE_FILE_SEND_FAILED", ResultData::kFileFailure},
    {UICODE_FILE_RECV_FAILED, "UICODE_FILE_RECV_FAILED", ResultData::kFileFailure},
    {UICODE_OFFLINE_DOWNLOAD_FAILURE, "UICODE_OFFLINE_DOWNLOAD_FAILURE", ResultData::kFileFailure},
    {UICODE_WRITES_GIVEN_UP, "UICODE_WRITES_GIVEN_UP", ResultData::kWritesGivenUp},
    {UICODE_MESSAGE_NOT_SENT, "UICODE_MESSAGE_NOT_SENT", ResultData::kUnsentMessage},
    {UICODE_COMPACTION_STARTED, "UICODE_COMPACTION_STARTED", ResultData::kText},
    {UICODE_COMPACTION_ENDED, "UICODE_COMPACTION_ENDED", ResultData::kText},
    {UICODE_LOGIN_FETCH_ENDED, "UICODE_LOGIN_FETCH_ENDED", ResultData::kText},
    {UICODE_OFFLINE_FILE_SAVED, "UICODE_OFFLINE_FILE_SAVED", ResultData::kSavedFile},
    {UICODE_GROUP_FILE_UPLOAD_DONE, "UICODE_GROUP_FILE_UPLOAD_DONE", ResultData::kGroupFile},
    {UICODE_HELD_FOR_NEXT_LOGIN, "UICODE_HELD_FOR_NEXT_LOGIN", ResultData::kHeld},
    {UICODE_HELD_GIVEN_UP, "UICODE_HELD_GIVEN_UP", ResultData::kHeld},
    {UICODE_SPOOLED, "UICODE_SPOOLED", ResultData::kWritesGivenUp},
    {UICODE_SPOOL_REPLAYED, "UICODE_SPOOL_REPLAYED", ResultData::kSpoolReplayed},
    {UICODE_SPOOL_GROUP_MSG, "UICODE_SPOOL_GROUP_MSG", ResultData::kSpooledGroupMessages},
    {UICODE_UNSENT_MESSAGES, "UICODE_UNSENT_MESSAGES", ResultData::kUnsentMessages},
};
// clang-format on

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The parameter is 64 bits wide so that a 32-bit id, signed or unsigned, keeps its value on the
// way in.
std::string Id(int64_t value) { return std::to_string(value); }

// Each message as its kind's word and its quoted text; a plain text is its quoted text alone, a
// call or a shake its word alone. Separated by ", ".
std::string JoinMessages(const std::vector<ShownMessage>& messages) {
  // The result is made to be appended straight to an id field: it starts with a space when there
  // is a message and is empty when there is none. A plain "hi" followed by a message of kind
  // "image" with the text "a.png" gives ` "hi", image "a.png"`.
  std::string line;
  for (const ShownMessage& message : messages) {
    line += line.empty() ? " " : ", ";
    std::string shown = message.kind;
    // The text is left out only when a kind stands in for it. A message with neither kind nor text
    // still shows as "", so the list has one entry for each message.
    if (message.kind.empty() || !message.text.empty()) {
      if (!shown.empty()) shown += " ";
      shown += QuotedText(message.text);
    }
    line += shown;
  }
  return line;
}

// The refusals of a login in English: the codes the login handlers post (uplinker's login texts)
// and the connection's time-out.
const char* LoginRefusalText(int code) {
  // A code without a case reads just "refused". Both callers print the number beside the words, so
  // an unlisted code can still be told apart in the output.
  switch (code) {
    case 1:
      return "system error";
    case 2:
      return "database error";
    case 10:
      return "wrong version";
    case 13:
      return "first login: the account is to be associated";
    case 20:
      return "wrong login name or password";
    case 21:
      return "the account was deleted";
    case 22:
      return "the account is disabled";
    case 23:
      return "sub-account login";
    case 24:
      return "the login name is not correct";
    case 25:
      return "the member level cannot log in";
    case 26:
      return "the e-mail address is not unique: log in with the login name";
    case 27:
      return "the account has expired";
    case 28:
      return "refused by the server";
    case 29:
      return "no connection to the server, or no answer within 60 s";
    default:
      return "refused";
  }
}

// Success and refusal are told apart only by whether the data parses as cache::Msg. IsRefusal
// makes the same test, so the two must change together. A refusal with code 20 and a blank server
// text gives `refused code=20 "wrong login name or password"`.
std::string DescribeLoginState(const std::string& data) {
  cache::Msg failure;
  // A failure is a nested {code, text}; the completed login's packet text does not parse as one.
  if (!pb::Parse(data, &failure)) return "logged in";
  // Plain Quoted is enough here because LoginRefusalText returns fixed literals with nothing to
  // escape. The server's text below comes from outside and goes through QuotedText instead.
  std::string line = "refused code=" + std::to_string(failure.type()) + " " +
                     Quoted(LoginRefusalText(failure.type()));
  // The server's own words, when it gave any (the time-out carries a blank).
  const std::string serverText = GbkOrBig5ToUtf8(failure.data());
  // The search finds nothing in an empty string as well as in one of spaces only, so one test
  // leaves out both.
  if (serverText.find_first_not_of(' ') != std::string::npos) {
    line += " server: " + QuotedText(serverText);
  }
  return line;
}

// The result of the parse is not looked at: the line has its three fields in any case, filled with
// whatever the message object holds after the call. kFileFailure reuses this for the key nested
// inside its own message.
std::string DescribeFileKey(const std::string& data) {
  msg::p2p::FileChannelKey key;
  pb::Parse(data, &key);
  return "channel=" + Id(key.filechannelid()) + " user=" + Id(key.userid()) +
         " kind=" + std::to_string(key.type());
}

// A path of the system (UTF-8, "\" separators) quoted, native ("/" separators) where it
// converts, else as the system's text.
std::string QuotedPath(const std::string& systemPath) {
  // The conversion can fail, so the native path is read only after ok(). The fallback keeps the
  // path in the output with the separators it came with.
  Result<std::string> native = platform::PathText(Utf8ToUnicode(systemPath)).ToNative();
  return QuotedText(native.ok() ? *native : systemPath);
}

// A msg.p2p.FilePathInfo: the channel, the user or group (`idName`) and the path.
std::string DescribeFilePath(const std::string& data, const char* idName) {
  // One message type serves two kinds of result: for a saved file userid() is a user, for a
  // group's file it is the group. Only idName tells the reader which, so the caller has to pass
  // the word that fits the code.
  msg::p2p::FilePathInfo info;
  pb::Parse(data, &info);
  return "channel=" + Id(info.filechannelid()) + " " + idName + "=" + Id(info.userid()) +
         " path=" + QuotedPath(info.filepath());
}

// The msg.p2p.FileChannelKey of a group's file downloaded: the channel, the group and, when the
// lookups know it, where the file went.
std::string DescribeGroupFileKey(const std::string& data, ResultLookups* lookups) {
  // As in DescribeFilePath, the field userid() carries the group id here, which is why it is
  // printed as "group=" and handed to the lookup as the group.
  msg::p2p::FileChannelKey key;
  pb::Parse(data, &key);
  std::string line = "channel=" + Id(key.filechannelid()) + " group=" + Id(key.userid());
  // Both ids are narrowed to the 32 bits the lookup takes. Without lookups the path stays empty,
  // just as when they do not know the file, and the line then ends after the group.
  const std::string path = lookups == nullptr
                               ? std::string()
                               : lookups->GroupFilePath(static_cast<uint32_t>(key.userid()),
                                                        static_cast<uint32_t>(key.filechannelid()));
  if (!path.empty()) line += " path=" + QuotedPath(path);
  return line;
}

// What a user is told of a FILE_FAILURE_ reason.
const char* FailureText(int reason) {
  // A reason without a case reads "failed", and no caller here prints the number with it. A new
  // FILE_FAILURE_ constant therefore needs a case of its own, or its cause does not reach the
  // user.
  switch (reason) {
    case FILE_FAILURE_MISSING:
      return "missing";
    case FILE_FAILURE_FOLDER:
      return "a folder";
    case FILE_FAILURE_NOT_A_FILE:
      return "not a regular file";
    case FILE_FAILURE_UNREADABLE:
      return "unreadable";
    case FILE_FAILURE_TOO_LARGE:
      return "4 GiB or more";
    case FILE_FAILURE_WRITE:
      return "the target cannot be written";
    case FILE_FAILURE_SHORT_BLOCK:
      return "the file changed while it was sent";
    case FILE_FAILURE_STALLED:
      return "no progress for a minute";
    case FILE_FAILURE_READ:
      return "the file cannot be read";
    case FILE_FAILURE_PEER_OFFLINE:
      return "the contact went offline";
    case FILE_FAILURE_PAST_END:
      return "asked for a block past the end";
    case FILE_FAILURE_SESSION_ENDED:
      return "the session ended";
    case FILE_FAILURE_SERVER_LOST:
      return "the connection to the server was lost";
    case FILE_FAILURE_OFFER_REPLACED:
      return "the server offers another file under its name";
    default:
      return "failed";
  }
}

// The name of kHostUpdateReady, which has no row in kResultCodes. ResultCodeName and
// ParseResultCode each handle it by hand before they search the table.
constexpr char kUpdateReadyName[] = "UPDATE_READY";

// The files in the order they are told; a kind names its file by index.
constexpr const char* kGivenUpFiles[] = {"MsgDB.db", "groupmsg.db", "user.db", "group.db"};

// The wording for one kind of lost write: `file` is an index into kGivenUpFiles, `one` follows a
// count of exactly 1 and `many` any larger count. A row's position in kGivenUpKinds is the enum
// value it describes, so rows must not be reordered or inserted apart from the enum.
struct GivenUpKind {
  size_t file;
  const char* one;
  const char* many;
};

// By msg.sw.WritesGivenUp.Kind.
constexpr GivenUpKind kGivenUpKinds[] = {
    {0, "sent message", "sent messages"},
    {0, "received message", "received messages"},
    {0, "call or file record", "call and file records"},
    {0, "bulletin", "bulletins"},
    {0, "read mark", "read marks"},
    {0, "delete", "deletes"},
    {1, "group message", "group messages"},
    {1, "read mark", "read marks"},
    {1, "delete", "deletes"},
    {2, "contact save", "contact saves"},
    {3, "group member save", "group member saves"},
};
// Kind_ARRAYSIZE is the highest enum value plus one, so a kind added at the end of the enum
// without a row here stops the build. GivenUpText sizes its counters by this table and indexes
// them by kind. The check sees only the number of rows, not whether each one stands at its right
// place.
static_assert(std::size(kGivenUpKinds) == msg::sw::WritesGivenUp::Kind_ARRAYSIZE);

// "from 1002 at 2024-03-01 10:00:05", "from 1002 in group 5001 at ..."; the time is left out when
// the message has none.
std::string ReceivedName(const msg::sw::WritesGivenUp::Received& received) {
  // An empty string here means there is no time to show; the " at " part is then dropped at the
  // end.
  const std::string when =
      UnicodeToUtf8(FormatTimestamp(static_cast<uint32_t>(received.timeclient())));
  // The cast prints the id as unsigned: a stored -1 would read 4294967295 and not "-1". The group
  // id below and both ids in SourceText are treated the same way.
  std::string name = "from " + std::to_string(static_cast<uint32_t>(received.senderid()));
  if (received.groupid() != 0) {
    name += " in group " + std::to_string(static_cast<uint32_t>(received.groupid()));
  }
  if (!when.empty()) name += " at " + when;
  return name;
}

// "3 from 1002 between 2024-03-01 10:00:05 and 2024-03-01 10:02:00", "1 from 1002 in group 5001
// at 2024-03-01 10:00:07"; the time is left out when the messages have none.
std::string SourceText(const msg::sw::WritesGivenUp::Source& source) {
  // Sums up the messages of one sender, in one group or in none, as a count and a span of time.
  // Group 0 means no group and is not printed.
  std::string text = std::to_string(source.count()) + " from " +
                     std::to_string(static_cast<uint32_t>(source.senderid()));
  if (source.groupid() != 0) {
    text += " in group " + std::to_string(static_cast<uint32_t>(source.groupid()));
  }
  const std::string first =
      UnicodeToUtf8(FormatTimestamp(static_cast<uint32_t>(source.firsttime())));
  const std::string last = UnicodeToUtf8(FormatTimestamp(static_cast<uint32_t>(source.lasttime())));
  // The first time decides whether any time is shown: without it the last one is left out too,
  // even when it is set.
  if (first.empty()) return text;
  // The formatted texts are compared, not the raw values. A single message, or several whose times
  // read the same, gives "at 10:00:05" with its date rather than a span with equal ends.
  if (last.empty() || last == first) return text + " at " + first;
  return text + " between " + first + " and " + last;
}

}  // namespace

// The reference stays valid as long as the program runs. The table is a vector filled during
// static initialisation, whose order between source files is not fixed, so a static initialiser in
// another file must not rely on it.
const std::vector<ResultCodeInfo>& ResultCodes() { return kResultCodes; }

// Gives one name for each received message, in the order of the facts; equal names are kept, so
// the size of the result is the number of messages.
std::vector<std::string> ReceivedNames(const msg::sw::WritesGivenUp& facts) {
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(facts.received_size()));
  for (const auto& received : facts.received()) names.push_back(ReceivedName(received));
  return names;
}

// The code is compared first, so the data of other results is not parsed, and data that happens to
// read as a cache::Msg does not make them a refusal.
bool IsRefusal(int code, const std::string& data) {
  cache::Msg failure;
  return code == UICODE_LOGIN_STATE && pb::Parse(data, &failure);
}

// Expects the data of a kFileFailure result: the outer message's type is the reason, and its data,
// unused here, is the file's key. DescribeResult shows both parts.
std::string FileFailureReason(const std::string& data) {
  cache::Msg failure;
  pb::Parse(data, &failure);
  return FailureText(failure.type());
}

// Only meaningful for data that IsRefusal accepted: the parse is not checked here, so the data of
// a completed login would be worded as a refusal too. Code 23 gives "sub-account login (code 23)".
std::string LoginRefusalReason(const std::string& data) {
  cache::Msg failure;
  pb::Parse(data, &failure);
  return std::string(LoginRefusalText(failure.type())) + " (code " +
         std::to_string(failure.type()) + ")";
}

// Searches the table from the top, so the first row with the code would win over a second one. The
// pointer leads into the table itself: the caller must not free it, and it is null for a code
// without a row.
const ResultCodeInfo* FindResultCode(int code) {
  for (const ResultCodeInfo& info : kResultCodes) {
    if (info.code == code) return &info;
  }
  return nullptr;
}

// A code without a row still gets a printable name: if 99999 has none, it reads "UICODE_99999".
// ParseResultCode does not accept such a made-up name back, since it takes only names that are in
// the table.
std::string ResultCodeName(int code) {
  if (code == kHostUpdateReady) return kUpdateReadyName;
  const ResultCodeInfo* info = FindResultCode(code);
  return info != nullptr ? info->name : "UICODE_" + std::to_string(code);
}

// Accepts a code's number, its full name or its name without "UICODE_", in upper or lower case.
// The result is -1 for empty text and for anything the table does not know. A sign is not a digit,
// so "-5" is tried as a name and fails.
int ParseResultCode(std::string_view text) {
  if (text.empty()) return -1;
  bool digits = true;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  // Nine digits are at most 999999999, which fits in 32 bits, while ten may not. Longer text is
  // therefore turned down by its length before it is converted, even if the extra digits are
  // leading zeros.
  if (digits) {
    // A number names a code only when the table has it: a wait for any other would never end.
    const int code = text.size() <= 9 ? Atol32(text) : -1;
    return FindResultCode(code) != nullptr ? code : -1;
  }
  std::string upper;
  // std::toupper is undefined for negative values other than EOF, and bytes above 127 are negative
  // where char is signed; hence the cast to unsigned char.
  for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // This has to come before the prefix is added, or the name would become "UICODE_UPDATE_READY"
  // and match nothing.
  if (upper == kUpdateReadyName) return kHostUpdateReady;
  // rfind with position 0 looks only at the start of the text, so this asks whether the prefix is
  // there already. "new_message" has become "NEW_MESSAGE" and is now looked up as
  // "UICODE_NEW_MESSAGE".
  if (upper.rfind("UICODE_", 0) != 0) upper = "UICODE_" + upper;
  for (const ResultCodeInfo& info : kResultCodes) {
    if (upper == info.name) return info.code;
  }
  return -1;
}

// Uses the same line feed mode as QuotedText, so a text is escaped alike whether it is shown bare,
// as the guid of an unsent message is, or in quotes.
std::string EscapeControls(std::string_view utf8) {
  return EscapeControlBytes(utf8, LineFeedEscape::kBackslashN);
}

std::string QuotedText(std::string_view utf8) {
  return QuoteEscapedBytes(utf8, LineFeedEscape::kBackslashN);
}

// The conversion has to come first: the escaping works on UTF-8, and the raw bytes of a GBK
// character would be misread as such.
std::string TerminalText(std::string_view gbk) { return EscapeControls(GbkOrBig5ToUtf8(gbk)); }

// Gives the part that follows a code's name in the output, or an empty string when there is
// nothing to tell. It is more than formatting: for the message kinds it calls the Take methods of
// the lookups. With null lookups those lines stop after the sender or group id.
std::string DescribeResult(int code, const std::string& data, ResultLookups* lookups) {
  const ResultCodeInfo* info = FindResultCode(code);
  // A code the table does not have is treated as carrying plain text, so its data is shown and not
  // dropped.
  const ResultData kind = info != nullptr ? info->data : ResultData::kText;
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when a new ResultData kind has no case yet.
  switch (kind) {
    case ResultData::kEmpty:
      return std::string();
    case ResultData::kText:
      // Without data nothing is printed, rather than a pair of empty quotes.
      return data.empty() ? std::string() : QuotedText(GbkOrBig5ToUtf8(data));
    case ResultData::kLoginState:
      return DescribeLoginState(data);
    case ResultData::kLoginRequest: {
      msg::ui::Login login;
      pb::Parse(data, &login);
      return "account=" + QuotedText(login.username());
    }
    case ResultData::kAccountRecord: {
      msg::sw::Login2DB record;
      pb::Parse(data, &record);
      return "user=" + Id(record.userid()) + " number=" + QuotedText(record.usernum()) +
             " account=" + QuotedText(record.username()) +
             " status=" + std::to_string(record.status());
    }
    case ResultData::kLastLoginRecord: {
      msg::sw::LastLogin2DB record;
      pb::Parse(data, &record);
      return "user=" + Id(record.userid()) + " account=" + QuotedText(record.username()) +
             " status=" + std::to_string(record.status());
    }
    case ResultData::kUserImage: {
      msg::ui::UseerImage image;
      pb::Parse(data, &image);
      return "user=" + Id(image.userid()) + " image=" + QuotedText(image.fileid()) +
             " face=" + std::to_string(image.userface());
    }
    case ResultData::kSystemMsg: {
      msg::ui::SystemMsg notice;
      pb::Parse(data, &notice);
      return "type=" + std::to_string(notice.type()) + " from=" + Id(notice.fromuid()) +
             " group=" + std::to_string(notice.groupid()) + " " + QuotedText(notice.msg());
    }
    case ResultData::kFileKey:
      return DescribeFileKey(data);
    case ResultData::kFileFailure: {
      cache::Msg failure;
      pb::Parse(data, &failure);
      // Two layers are unpacked: the type is the reason, and the data is itself a serialized file
      // key. The result looks like `channel=7 user=1002 kind=1 reason="missing"`.
      return DescribeFileKey(failure.data()) + " reason=" + Quoted(FailureText(failure.type()));
    }
    case ResultData::kGroupNotify: {
      msg::ui::MyGroupNotifyMsg notice;
      pb::Parse(data, &notice);
      // The text is optional: when it is empty, the space before it and the quotes go too. It is
      // converted from GBK or Big5 first, which the text of a kSystemMsg is not.
      return "group=" + Id(notice.groupid()) + " user=" + Id(notice.userid()) +
             (notice.text().empty() ? "" : " " + QuotedText(GbkOrBig5ToUtf8(notice.text())));
    }
    case ResultData::kUpMap: {
      msg::ui::MyGroupUpMapNotifyMsg notice;
      pb::Parse(data, &notice);
      return "group=" + Id(notice.groupid()) + " count=" + Id(notice.num());
    }
    case ResultData::kGroupManager: {
      msg::ui::MyGroupGroupManager manager;
      pb::Parse(data, &manager);
      return "group=" + Id(manager.groupid()) + " user=" + Id(manager.userid());
    }
    case ResultData::kGroupReply: {
      msg::ui::GroupMgrAcptReply reply;
      pb::Parse(data, &reply);
      return "group=" + Id(reply.groupid()) + " applicant=" + Id(reply.applyid()) +
             " manager=" + Id(reply.acceptid());
    }
    case ResultData::kAssociateResult: {
      msg::ui::AccountAssociateRes result;
      pb::Parse(data, &result);
      return "ret=" + std::to_string(result.ret()) + " ret1=" + std::to_string(result.ret1()) +
             " ret2=" + std::to_string(result.ret2());
    }
    case ResultData::kNewMessage: {
      // The data here is the sender's id as decimal text, not a protobuf message. The data "1001"
      // with one waiting message "hi" gives `from=1001 "hi"`; the space comes from JoinMessages.
      const uint32_t sender = Strtoul32(data);
      std::string line = "from=" + std::to_string(sender);
      if (lookups != nullptr) line += JoinMessages(lookups->TakeChatMessages(sender));
      return line;
    }
    case ResultData::kGroupMessage:
    case ResultData::kKeptGroupMessages:
    case ResultData::kSpooledGroupMessages: {
      // The three group kinds share this layout, a group id as decimal text, and differ only in
      // which set of messages is taken from the lookups below.
      const uint32_t group = Strtoul32(data);
      std::string line = "group=" + std::to_string(group);
      if (lookups == nullptr) return line;
      if (kind == ResultData::kGroupMessage) {
        line += JoinMessages(lookups->TakeGroupMessages(group));
      } else if (kind == ResultData::kKeptGroupMessages) {
        line += JoinMessages(lookups->TakeKeptGroupMessages(group));
      } else {
        line += JoinMessages(lookups->TakeSpooledGroupMessages(group));
      }
      return line;
    }
    case ResultData::kSpoolReplayed: {
      msg::sw::SpoolReplayed replayed;
      pb::Parse(data, &replayed);
      std::string text = "records=" + std::to_string(replayed.records()) +
                         " shown=" + std::to_string(replayed.shown()) +
                         " lost=" + std::to_string(replayed.lost());
      // The problem is shown by its presence, not its content: one that is set but empty still
      // prints as "".
      if (replayed.has_problem()) text += " " + QuotedText(replayed.problem());
      return text;
    }
    case ResultData::kSavedFile:
      return DescribeFilePath(data, "user");
    case ResultData::kGroupFile:
      return DescribeFilePath(data, "group");
    case ResultData::kGroupFileKey:
      return DescribeGroupFileKey(data, lookups);
    case ResultData::kUnsentMessage: {
      msg::sw::UnsentMessage message;
      pb::Parse(data, &message);
      // A non-zero group id makes it a group message. Only otherwise is the user id shown as the
      // recipient, so a line never has both.
      return (message.groupid() != 0 ? "group=" + Id(message.groupid())
                                     : "to=" + Id(message.userid())) +
             " guid=" + EscapeControls(message.msgguid()) + " " + QuotedText(message.msg());
    }
    case ResultData::kHeld: {
      msg::sw::HeldForNextLogin held;
      pb::Parse(data, &held);
      // The single count and the counts by recipient are added up, so a message must be in only
      // one of them. An unsentcount of 2 with recipients of 3 and 1 gives "unsent=6".
      int32_t unsent = held.unsentcount();
      for (const auto& recipient : held.unsent()) unsent += recipient.count();
      return "unsent=" + std::to_string(unsent);
    }
    case ResultData::kUnsentMessages: {
      msg::sw::UnsentMessages unsent;
      pb::Parse(data, &unsent);
      // The messages are only counted, by the number of their guids; the guids themselves are not
      // printed.
      return QuotedText(unsent.request()) + " unsent=" + std::to_string(unsent.msgguid_size());
    }
    case ResultData::kWritesGivenUp: {
      msg::sw::WritesGivenUp facts;
      pb::Parse(data, &facts);
      // UICODE_WRITES_GIVEN_UP and UICODE_SPOOLED both have this kind and get the same wording, as
      // the `spooled` argument is left at its default. The finished text is converted as a whole
      // because the labels in it were copied as they came.
      const std::string text = GivenUpText(facts);
      return text.empty() ? std::string() : QuotedText(GbkOrBig5ToUtf8(text));
    }
  }
  // Each case above returns, so this is reached only by a kind that has no case.
  return std::string();
}

// Builds up to three parts in a fixed order: counts by file, where received messages came from,
// and the messages listed in stillsent. Facts without any of these give an empty string. Counts of
// 1 sent message, 2 read marks of chats and 3 group messages read "MsgDB.db: 1 sent message, 2
// read marks; groupmsg.db: 3 group messages".
std::string GivenUpText(const msg::sw::WritesGivenUp& facts, bool spooled) {
  std::array<int64_t, std::size(kGivenUpKinds)> counts{};
  // Entries of the same kind are added together, so 2 and 3 deletes are told as 5. The braces
  // above start each counter at zero, which this sum relies on.
  for (const auto& count : facts.counts()) counts[count.kind()] += count.count();
  std::string text;
  // Going file by file, and through all kinds for each, fixes the order of the text whatever the
  // order of the entries in the facts.
  for (size_t file = 0; file < std::size(kGivenUpFiles); ++file) {
    bool fileNamed = false;
    for (size_t kind = 0; kind < counts.size(); ++kind) {
      // Kinds without a positive count are skipped, and a file is named only once one of its kinds
      // gets past this line, so a file that lost nothing is not mentioned.
      if (kGivenUpKinds[kind].file != file || counts[kind] <= 0) continue;
      if (!fileNamed) {
        if (!text.empty()) text += "; ";
        text += kGivenUpFiles[file];
        text += ": ";
        fileNamed = true;
      } else {
        text += ", ";
      }
      text += std::to_string(counts[kind]);
      text += ' ';
      text += counts[kind] == 1 ? kGivenUpKinds[kind].one : kGivenUpKinds[kind].many;
    }
  }
  // The separator doubles as the heading: it goes before the first source and is then replaced by
  // a comma. Without sources it is never written, so no empty heading appears.
  const char* separator = "; received: ";
  for (const auto& source : facts.sources()) {
    text += separator;
    text += SourceText(source);
    separator = ", ";
  }
  // The same pattern again for the labels, with `spooled` choosing only the heading. The labels
  // are added unchanged; escaping and quoting are left to the caller.
  separator = spooled ? "; leave history at the next login: " : "; still in history as sent: ";
  for (const std::string& label : facts.stillsent()) {
    text += separator;
    text += label;
    separator = ", ";
  }
  return text;
}

}  // namespace velotrix::host
