#include "host_commands.h"

#include <vector>

#include "host_results.h"
#include "platform/text_trim.h"

namespace velotrix::host {
namespace {

using platform::NextWord;

// A decimal number from `low` to `high`, digits only.
bool ParseNumber(std::string_view text, uint64_t low, uint64_t high, uint64_t* value) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  if (number < low || number > high) return false;
  *value = number;
  return true;
}

Status Wrong(std::string_view word, const std::string& what) {
  return Status::Error(std::string(word) + ": " + what);
}

Status ReadId(std::string_view word, std::string_view text, const char* name, uint32_t* id) {
  uint64_t value = 0;
  if (!ParseNumber(text, 1, UINT32_MAX, &value)) {
    return Wrong(word, std::string(name) + " must be a number from 1 to 4294967295");
  }
  *id = static_cast<uint32_t>(value);
  return Status::Ok();
}

// [PAGE [SIZE]].
Status ReadPage(std::string_view word, std::string_view& rest, Command* command) {
  std::string_view page = NextWord(&rest);
  std::string_view size = NextWord(&rest);
  uint64_t value = 0;
  if (!page.empty()) {
    if (!ParseNumber(page, 1, UINT32_MAX, &value)) return Wrong(word, "PAGE must be 1 or more");
    command->page = static_cast<uint32_t>(value);
  }
  if (!size.empty()) {
    if (!ParseNumber(size, 1, kMaxPageSize, &value)) {
      return Wrong(word, "SIZE must be a number from 1 to " + std::to_string(kMaxPageSize));
    }
    command->pageSize = static_cast<uint32_t>(value);
  }
  return Status::Ok();
}

Status ReadStatus(std::string_view word, std::string_view text, int low, Command* command) {
  uint64_t value = 0;
  if (!ParseNumber(text, static_cast<uint64_t>(low), kMaxStatus, &value)) {
    return Wrong(word, "STATUS must be a number from " + std::to_string(low) + " to " +
                           std::to_string(kMaxStatus));
  }
  command->status = static_cast<int>(value);
  return Status::Ok();
}

// The rest of the line as an absolute native path; a "\" would read as another path in the
// system's form, so it is refused.
Status ReadPath(std::string_view word, std::string_view& rest, const char* name, Command* command) {
  if (rest.empty()) return Wrong(word, std::string(name) + " needed");
  if (rest.front() != '/') return Wrong(word, std::string(name) + " must be absolute");
  if (rest.find('\\') != std::string_view::npos) {
    return Wrong(word, std::string(name) + " must not hold \"\\\"");
  }
  command->path = std::string(rest);
  rest = std::string_view();
  return Status::Ok();
}

// The readers of each verb's arguments. Each takes its words off the front of `rest`; what it
// leaves there is refused as unexpected. A text or a path that ends the line takes all of it.

Status ReadNothing(std::string_view, std::string_view&, Command*) { return Status::Ok(); }

// USER_ID, or GROUP_ID for the group verbs.
Status ReadTarget(std::string_view word, std::string_view& rest, Command* command) {
  const bool group = command->verb == Verb::kGroupSend || command->verb == Verb::kGroupFileSend ||
                     command->verb == Verb::kGroupHistory || command->verb == Verb::kGroupSearch;
  return ReadId(word, NextWord(&rest), group ? "GROUP_ID" : "USER_ID", &command->id);
}

Status ReadLogin(std::string_view word, std::string_view& rest, Command* command) {
  std::string_view account = NextWord(&rest);
  std::string_view password = NextWord(&rest);
  std::string_view status = NextWord(&rest);
  if (account.empty() || password.empty()) return Wrong(word, "ACCOUNT and PASSWORD needed");
  command->account = account;
  command->password = password;
  if (status.empty()) return Status::Ok();
  return ReadStatus(word, status, 1, command);
}

Status ReadNewStatus(std::string_view word, std::string_view& rest, Command* command) {
  std::string_view status = NextWord(&rest);
  if (status.empty()) return Wrong(word, "STATUS needed");
  return ReadStatus(word, status, 0, command);
}

// TARGET TEXT...: the text is the rest of the line as it stands.
Status ReadText(std::string_view word, std::string_view& rest, Command* command) {
  Status read = ReadTarget(word, rest, command);
  if (!read) return read;
  if (rest.empty()) return Wrong(word, "TEXT needed");
  command->text = std::string(rest);
  rest = std::string_view();
  return Status::Ok();
}

// TARGET PATH of the file server's verbs: the path is the rest of the line, blanks and all.
Status ReadServerFile(std::string_view word, std::string_view& rest, Command* command) {
  Status read = ReadTarget(word, rest, command);
  if (!read) return read;
  if (rest.empty()) return Wrong(word, "PATH needed");
  command->path = std::string(rest);
  rest = std::string_view();
  return Status::Ok();
}

Status ReadUser(std::string_view word, std::string_view& rest, Command* command) {
  return ReadId(word, NextWord(&rest), "USER_ID", &command->id);
}

Status ReadFileCancel(std::string_view word, std::string_view& rest, Command* command) {
  const std::string_view direction = NextWord(&rest);
  if (direction != "up" && direction != "down") return Wrong(word, "up or down needed");
  command->upload = direction == "up";
  return ReadUser(word, rest, command);
}

// TARGET [PAGE [SIZE]].
Status ReadHistory(std::string_view word, std::string_view& rest, Command* command) {
  Status read = ReadTarget(word, rest, command);
  if (!read) return read;
  return ReadPage(word, rest, command);
}

// TARGET KEYWORD [PAGE [SIZE]].
Status ReadSearch(std::string_view word, std::string_view& rest, Command* command) {
  Status read = ReadTarget(word, rest, command);
  if (!read) return read;
  std::string_view keyword = NextWord(&rest);
  if (keyword.empty()) return Wrong(word, "KEYWORD needed");
  command->keyword = keyword;
  return ReadPage(word, rest, command);
}

// USER_ID PATH: the path is the rest of the line.
Status ReadSendFile(std::string_view word, std::string_view& rest, Command* command) {
  Status read = ReadUser(word, rest, command);
  if (!read) return read;
  return ReadPath(word, rest, "PATH", command);
}

// USER_ID CHANNEL.
Status ReadChannel(std::string_view word, std::string_view& rest, Command* command) {
  Status read = ReadUser(word, rest, command);
  if (!read) return read;
  return ReadId(word, NextWord(&rest), "CHANNEL", &command->channel);
}

// USER_ID CHANNEL TARGET_PATH: the path is the rest of the line.
Status ReadAcceptFile(std::string_view word, std::string_view& rest, Command* command) {
  Status read = ReadChannel(word, rest, command);
  if (!read) return read;
  return ReadPath(word, rest, "TARGET_PATH", command);
}

Status ReadCall(std::string_view word, std::string_view& rest, Command* command) {
  Status read = ReadUser(word, rest, command);
  if (!read) return read;
  const std::string_view kind = NextWord(&rest);
  if (kind != "audio" && kind != "video") return Wrong(word, "audio or video needed");
  command->video = kind == "video";
  return Status::Ok();
}

Status ReadMedia(std::string_view word, std::string_view& rest, Command* command) {
  Status read = ReadUser(word, rest, command);
  if (!read) return read;
  const std::string_view side = NextWord(&rest);
  const std::string_view kind = NextWord(&rest);
  const std::string_view state = NextWord(&rest);
  if (side != "local" && side != "remote") return Wrong(word, "local or remote needed");
  if (kind != "audio" && kind != "video") return Wrong(word, "audio or video needed");
  if (state != "on" && state != "off") return Wrong(word, "on or off needed");
  command->local = side == "local";
  command->video = kind == "video";
  command->on = state == "on";
  return Status::Ok();
}

Status ReadWait(std::string_view word, std::string_view& rest, Command* command) {
  std::string_view code = NextWord(&rest);
  if (code.empty()) return Wrong(word, "CODE needed");
  command->code = ParseResultCode(code);
  if (command->code < 0) return Wrong(word, "no result code \"" + std::string(code) + "\"");
  std::string_view timeout = NextWord(&rest);
  if (timeout.empty()) return Status::Ok();
  uint64_t value = 0;
  if (!ParseNumber(timeout, 1, kMaxWaitMs, &value)) {
    return Wrong(word, "TIMEOUT_MS must be a number from 1 to " + std::to_string(kMaxWaitMs));
  }
  command->timeoutMs = static_cast<uint32_t>(value);
  return Status::Ok();
}

Status ReadUpdate(std::string_view word, std::string_view& rest, Command* command) {
  std::string_view version = NextWord(&rest);
  std::string_view mode = NextWord(&rest);
  std::string_view full = NextWord(&rest);
  if (version.empty() || mode.empty()) return Wrong(word, "VERSION and MODE needed");
  uint64_t value = 0;
  if (!ParseNumber(mode, 0, kMaxUpdateMode, &value)) {
    return Wrong(word, "MODE must be a number from 0 to " + std::to_string(kMaxUpdateMode));
  }
  command->mode = static_cast<int>(value);
  if (!full.empty()) {
    if (!ParseNumber(full, 0, 1, &value)) return Wrong(word, "FULL must be 0 or 1");
    command->fullFlag = static_cast<int>(value);
  }
  command->version = version;
  return Status::Ok();
}

// ---- the readers of the contact, head-image and emoticon actions and of the searches ----

Status ReadGroup(std::string_view word, std::string_view& rest, Command* command) {
  return ReadId(word, NextWord(&rest), "GROUP_ID", &command->id);
}

Status ReadVersion(std::string_view word, std::string_view& rest, Command* command) {
  const std::string_view version = NextWord(&rest);
  if (version.empty()) return Wrong(word, "VERSION needed");
  command->version = version;
  return Status::Ok();
}

// USER_ID IMAGE, then the MD5 when `withMd5` allows one.
Status ReadImage(std::string_view word, std::string_view& rest, Command* command, bool withMd5) {
  Status read = ReadUser(word, rest, command);
  if (!read) return read;
  const std::string_view image = NextWord(&rest);
  if (image.empty()) return Wrong(word, "IMAGE needed");
  command->image = image;
  if (withMd5) command->md5 = NextWord(&rest);
  return Status::Ok();
}

Status ReadFaceReady(std::string_view word, std::string_view& rest, Command* command) {
  return ReadImage(word, rest, command, /*withMd5=*/true);
}

Status ReadFace(std::string_view word, std::string_view& rest, Command* command) {
  return ReadImage(word, rest, command, /*withMd5=*/false);
}

// ID TYPE MD5 NAME: the name is the rest of the line.
Status ReadEmotion(std::string_view word, std::string_view& rest, Command* command) {
  const std::string_view id = NextWord(&rest);
  const std::string_view type = NextWord(&rest);
  const std::string_view md5 = NextWord(&rest);
  uint64_t value = 0;
  if (!ParseNumber(id, 0, INT32_MAX, &value)) {
    return Wrong(word, "ID must be a number from 0 to " + std::to_string(INT32_MAX));
  }
  command->emotionId = static_cast<int>(value);
  if (!ParseNumber(type, 0, INT32_MAX, &value)) {
    return Wrong(word, "TYPE must be a number from 0 to " + std::to_string(INT32_MAX));
  }
  command->emotionType = static_cast<int>(value);
  if (md5.empty() || rest.empty()) return Wrong(word, "MD5 and NAME needed");
  command->md5 = md5;
  command->text = std::string(rest);
  rest = std::string_view();
  return Status::Ok();
}

// all, week, month, quarter or year.
Status ReadPeriod(std::string_view word, std::string_view text, Command* command) {
  constexpr std::string_view kPeriods[] = {"all", "week", "month", "quarter", "year"};
  for (int period = kPeriodAll; period <= kPeriodYear; ++period) {
    if (text == kPeriods[period]) {
      command->period = period;
      return Status::Ok();
    }
  }
  return Wrong(word, "PERIOD must be all, week, month, quarter or year");
}

// KEYWORD [PERIOD].
Status ReadSearchAll(std::string_view word, std::string_view& rest, Command* command) {
  const std::string_view keyword = NextWord(&rest);
  if (keyword.empty()) return Wrong(word, "KEYWORD needed");
  command->keyword = keyword;
  const std::string_view period = NextWord(&rest);
  return period.empty() ? Status::Ok() : ReadPeriod(word, period, command);
}

// USER_ID KEYWORD PERIOD, or GROUP_ID KEYWORD PERIOD.
Status ReadPeriodSearch(std::string_view word, std::string_view& rest, Command* command) {
  Status read = command->verb == Verb::kGroupPeriodSearch ? ReadGroup(word, rest, command)
                                                          : ReadUser(word, rest, command);
  if (!read) return read;
  const std::string_view keyword = NextWord(&rest);
  const std::string_view period = NextWord(&rest);
  if (keyword.empty() || period.empty()) return Wrong(word, "KEYWORD and PERIOD needed");
  command->keyword = keyword;
  return ReadPeriod(word, period, command);
}

// One command: its word, its verb, the reader of its arguments, and its usage and meaning for the
// help.
struct Syntax {
  const char* word;
  Verb verb;
  Status (*read)(std::string_view word, std::string_view& rest, Command* command);
  const char* arguments;
  const char* meaning;
};

constexpr Syntax kSyntax[] = {
    {"login", Verb::kLogin, &ReadLogin, "ACCOUNT PASSWORD [STATUS]",
     "log in (STATUS 1 online, 2 away, 3 busy, 4 invisible; 1 when left out)"},
    {"logout", Verb::kLogout, &ReadNothing, "", "log out"},
    {"status", Verb::kStatus, &ReadNewStatus, "STATUS",
     "change the presence (0 offline to 4 invisible)"},
    {"send", Verb::kSend, &ReadText, "USER_ID TEXT...", "send a chat message"},
    {"gsend", Verb::kGroupSend, &ReadText, "GROUP_ID TEXT...", "send a message to a group"},
    {"contacts", Verb::kContacts, &ReadNothing, "", "list the contacts"},
    {"groups", Verb::kGroups, &ReadNothing, "", "list the groups"},
    {"recent", Verb::kRecent, &ReadNothing, "", "list the recent contacts"},
    {"history", Verb::kHistory, &ReadHistory, "USER_ID [PAGE [SIZE]]",
     "one page of the chat history"},
    {"ghistory", Verb::kGroupHistory, &ReadHistory, "GROUP_ID [PAGE [SIZE]]",
     "one page of a group's history"},
    {"search", Verb::kSearch, &ReadSearch, "USER_ID KEYWORD [PAGE [SIZE]]",
     "search the chat history"},
    {"gsearch", Verb::kGroupSearch, &ReadSearch, "GROUP_ID KEYWORD [PAGE [SIZE]]",
     "search a group's history (% and _ as in gsearchall)"},
    {"searchall", Verb::kSearchAll, &ReadSearchAll, "KEYWORD [PERIOD]",
     "search every contact's history (PERIOD all, week, month, quarter or year; all when left "
     "out), one line per message with its contact"},
    {"psearch", Verb::kPeriodSearch, &ReadPeriodSearch, "USER_ID KEYWORD PERIOD",
     "search the chat history of one period, and count the messages found"},
    {"gsearchall", Verb::kGroupSearchAll, &ReadSearchAll, "KEYWORD [PERIOD]",
     "search the history of every group (% and _ match any text and any one character), one "
     "line per message with its group"},
    {"gpsearch", Verb::kGroupPeriodSearch, &ReadPeriodSearch, "GROUP_ID KEYWORD PERIOD",
     "search a group's history of one period (% and _ as in gsearchall), and count"},
    {"fsend", Verb::kFileSend, &ReadServerFile, "USER_ID PATH",
     "send a file through the file server"},
    {"gfsend", Verb::kGroupFileSend, &ReadServerFile, "GROUP_ID PATH", "send a file to a group"},
    {"faccept", Verb::kFileAccept, &ReadServerFile, "USER_ID PATH",
     "download the oldest file the user offered to PATH, or into the folder PATH/ under its own "
     "name (resumes a stopped one there)"},
    {"freject", Verb::kFileReject, &ReadUser, "USER_ID", "refuse the oldest file the user offered"},
    {"fcancel", Verb::kFileCancel, &ReadFileCancel, "up|down USER_ID",
     "stop the latest upload to, or download from, the user"},
    {"sendfile", Verb::kSendFile, &ReadSendFile, "USER_ID PATH",
     "offer a file to a contact, peer to peer"},
    {"accept", Verb::kAcceptFile, &ReadAcceptFile, "USER_ID CHANNEL TARGET_PATH",
     "accept a contact's file into TARGET_PATH"},
    {"reject", Verb::kRejectFile, &ReadChannel, "USER_ID CHANNEL", "refuse a contact's file"},
    {"cancel", Verb::kCancelFile, &ReadChannel, "USER_ID CHANNEL",
     "stop a file transfer either way"},
    {"call", Verb::kCall, &ReadCall, "USER_ID audio|video",
     "call a contact, audio only or with video"},
    {"answer", Verb::kAnswerCall, &ReadUser, "USER_ID", "take the call the contact places"},
    {"decline", Verb::kDeclineCall, &ReadUser, "USER_ID", "refuse the call the contact places"},
    {"hangup", Verb::kHangUp, &ReadUser, "USER_ID",
     "end the call with the contact (or withdraw it)"},
    {"media", Verb::kMedia, &ReadMedia, "USER_ID local|remote audio|video on|off",
     "send (local) or play (remote) the call's audio or video, or stop it"},
    {"shake", Verb::kShake, &ReadUser, "USER_ID", "shake the contact's chat window"},
    {"forget", Verb::kForget, &ReadUser, "USER_ID",
     "remove a contact from this computer's list only (the server keeps it)"},
    {"clearface", Verb::kClearFace, &ReadUser, "USER_ID",
     "show the user's default head image in place of the custom one"},
    {"faceready", Verb::kFaceReady, &ReadFaceReady, "USER_ID IMAGE [MD5]",
     "the user's custom head image IMAGE is in place (the own one: also for the next login)"},
    {"facedrop", Verb::kFaceDrop, &ReadFace, "USER_ID IMAGE",
     "stop waiting for the user's head image IMAGE"},
    {"memberface", Verb::kMemberFace, &ReadFace, "USER_ID IMAGE",
     "a group member's custom head image IMAGE is in place"},
    {"emotion", Verb::kEmotion, &ReadEmotion, "ID TYPE MD5 NAME",
     "add a custom emoticon, its picture file NAME in the emoticon folder"},
    {"gfetch", Verb::kGroupLeaveWords, &ReadGroup, "GROUP_ID",
     "fetch the messages a group kept while away"},
    {"offline", Verb::kGoOffline, &ReadNothing, "",
     "close the connection to the server; the next status but 0 opens it again"},
    {"resetstatus", Verb::kResetStatus, &ReadNothing, "",
     "show the own presence as offline here, without telling the server"},
    {"version", Verb::kSetVersion, &ReadVersion, "VERSION",
     "record VERSION as the installed version the updater starts from"},
    {"wait", Verb::kWait, &ReadWait, "CODE [TIMEOUT_MS]",
     "wait for a result code (name or number; 10000 ms when left out); a time-out, or a "
     "refused login for LOGIN_STATE, is an error line and the run goes on"},
    {"update", Verb::kUpdate, &ReadUpdate, "VERSION MODE [FULL]",
     "start the updater towards VERSION (MODE 0 to 5; FULL 1: the full installer)"},
    {"quit", Verb::kQuit, &ReadNothing, "", "exit the messenger and end"},
    {"help", Verb::kHelp, &ReadNothing, "", "show this list"},
};

}  // namespace

Result<std::optional<Command>> ParseCommand(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  std::string_view rest = line;
  std::string_view word = NextWord(&rest);
  if (word.empty() || word[0] == '#') return std::optional<Command>();
  for (const Syntax& syntax : kSyntax) {
    if (word != syntax.word) continue;
    Command command;
    command.verb = syntax.verb;
    Status read = syntax.read(word, rest, &command);
    if (!read) return read;
    if (!rest.empty()) return Wrong(word, "unexpected \"" + std::string(rest) + "\"");
    return std::optional<Command>(std::move(command));
  }
  return Status::Error("unknown command \"" + std::string(word) + "\" (help lists them)");
}

std::string EchoOf(std::string_view line) {
  std::string_view rest = line;
  std::string_view word = NextWord(&rest);
  if (word != "login") return std::string(line);
  std::string_view account = NextWord(&rest);
  std::string_view password = NextWord(&rest);
  std::string echo = "login " + std::string(account);
  if (!password.empty()) echo += " ***";
  if (!rest.empty()) echo += " " + std::string(rest);
  return echo;
}

std::string HelpText() {
  std::string text;
  for (const Syntax& syntax : kSyntax) {
    std::string usage = std::string(syntax.word) + " " + syntax.arguments;
    usage.resize(std::max<size_t>(usage.size() + 1, 40), ' ');
    text += "  " + usage + syntax.meaning + "\n";
  }
  return text;
}

}  // namespace velotrix::host
