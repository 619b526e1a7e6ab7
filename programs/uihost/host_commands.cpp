/*
 * Turns one typed line into a Command tied to a row of the command table, and builds the help from
 * the same table. ParseCommand takes the first word, finds its row and calls the row's reader,
 * which takes the arguments off the front of one shared string_view; each helper starts where the
 * one before it stopped, and leftovers are an error. Readers fill the Command and report failures
 * as a Status that names the word. Nothing is carried out while parsing: the row also holds a
 * handler, made from a room's method, which finds that room in HostRooms by its type.
 */
#include "host_commands.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <tuple>
#include <utility>

#include "call_room.h"
#include "chat_room.h"
#include "history_room.h"
#include "host_core.h"
#include "host_results.h"
#include "login_room.h"
#include "offline_file_room.h"
#include "peer_file_room.h"
#include "platform/text_trim.h"
#include "update_room.h"

namespace velotrix::host {
namespace {

using platform::NextWord;

// A decimal number from `low` to `high`, digits only.
bool ParseNumber(std::string_view text, uint64_t low, uint64_t high, uint64_t* value) {
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum. The length counts
  // leading zeros too, so "00000000001" is refused although its value is 1. On failure *value
  // keeps what it held.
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

// Puts the command's word before the message, so that an error line says which command it belongs
// to: "send: TEXT needed".
Status Wrong(std::string_view word, const std::string& what) {
  return Status::Error(std::string(word) + ": " + what);
}

// A missing word arrives here as an empty text, which ParseNumber refuses, so callers need no
// check of their own. 0 is refused as well, and *id is written on success alone.
Status ReadId(std::string_view word, std::string_view text, const char* name, uint32_t* id) {
  uint64_t value = 0;
  if (!ParseNumber(text, 1, UINT32_MAX, &value)) {
    return Wrong(word, std::string(name) + " must be a number from 1 to 4294967295");
  }
  *id = static_cast<uint32_t>(value);
  return Status::Ok();
}

// A keyword: the next word, or the text between two double quotes, blanks and all
// ("\"two words\"" -> "two words").
Status ReadKeyword(std::string_view word, std::string_view* rest, Command* command) {
  // Just a quote at the very start of the keyword opens the quoted form; one further on, as in
  // a"b, is part of a plain word.
  const size_t start = rest->find_first_not_of(platform::kWordBreaks);
  if (start != std::string_view::npos && (*rest)[start] == '"') {
    const size_t end = rest->find('"', start + 1);
    if (end == std::string_view::npos) return Wrong(word, "KEYWORD: the closing \" is missing");
    // The length leaves out both quotes: in "two words" the quotes stand at 0 and 10, and 10 - 0 -
    // 1 gives the 9 characters between them.
    command->keyword = rest->substr(start + 1, end - start - 1);
    rest->remove_prefix(end + 1);
    // Without this check, the b in "a"b would be read as the next argument, such as a page or a
    // period.
    if (!rest->empty() && platform::kWordBreaks.find(rest->front()) == std::string_view::npos) {
      return Wrong(word, "KEYWORD: a blank must follow the closing \"");
    }
    // The blanks after it go, as after a word: a line may end there.
    const size_t next = rest->find_first_not_of(platform::kWordBreaks);
    rest->remove_prefix(next == std::string_view::npos ? rest->size() : next);
  } else {
    command->keyword = NextWord(rest);
  }
  // Catches both a line that ends before the keyword and an empty pair of quotes.
  if (command->keyword.empty()) return Wrong(word, "KEYWORD needed");
  return Status::Ok();
}

// A version of the updater's form, which it compares number by number: one to four numbers
// from 0 to 65535 joined by "." ("2.0.25.0", "2.1"; not "abc", "1..2", "1.2.3.4.5").
bool IsVersionText(std::string_view text) {
  // Each turn checks the number before the next dot and cuts both off; the text is good when a
  // number has no dot after it. "1..2" fails in the second turn on the empty part before the dot.
  // "1.2.3.4.5" still has a dot after the fourth number, so the loop runs out and the result is
  // false.
  for (int count = 1; count <= 4; ++count) {
    const size_t dot = text.find('.');
    uint64_t value = 0;
    if (!ParseNumber(text.substr(0, dot), 0, 65535, &value)) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
  return false;
}

// Tells a missing version from a malformed one, and stores the text as typed, not as numbers.
Status ReadVersionText(std::string_view word, std::string_view text, Command* command) {
  if (text.empty()) return Wrong(word, "VERSION needed");
  if (!IsVersionText(text)) {
    return Wrong(word,
                 "VERSION must be up to four numbers from 0 to 65535 joined by \".\" "
                 "(2.0.25.0), not \"" +
                     std::string(text) + "\"");
  }
  command->version = text;
  return Status::Ok();
}

// [PAGE [SIZE]].
Status ReadPage(std::string_view word, std::string_view* rest, Command* command) {
  // Both words are optional, and one left out leaves its field at the value the Command started
  // with. They are told apart by place alone, so a size can be given just after a page: "2 50" is
  // page 2 with 50 entries, "50" is page 50.
  std::string_view page = NextWord(rest);
  std::string_view size = NextWord(rest);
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

// `low` is the one thing in which the callers differ: login starts at kOnlineStatusOnline, since
// logging in as offline makes no sense to it, while the status command also takes
// kOnlineStatusOffline.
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
Status ReadPath(std::string_view word, std::string_view* rest, const char* name, Command* command) {
  // Expects the words before the path to be taken off already. The checks look at the form of the
  // path alone; whether it exists is not asked here.
  if (rest->empty()) return Wrong(word, std::string(name) + " needed");
  if (rest->front() != '/') return Wrong(word, std::string(name) + " must be absolute");
  if (rest->find('\\') != std::string_view::npos) {
    return Wrong(word, std::string(name) + " must not hold \"\\\"");
  }
  // The whole rest is the path, blanks included, and `rest` is emptied afterwards because
  // ParseCommand refuses whatever a reader leaves there.
  command->path = std::string(*rest);
  *rest = std::string_view();
  return Status::Ok();
}

// The readers of each verb's arguments. Each takes its words off the front of `rest`; what it
// leaves there is refused as unexpected. A text or a path that ends the line takes all of it.

Status ReadNothing(std::string_view, std::string_view*, Command*) { return Status::Ok(); }

// Whom a command names: a user (USER_ID) or a group (GROUP_ID).
enum class Target { kUser, kGroup };

// Users and groups share the field command->id. The template argument changes just the name in the
// error message; which of the two is meant follows from the handler in the same row.
template <Target kTarget>
Status ReadTarget(std::string_view word, std::string_view* rest, Command* command) {
  return ReadId(word, NextWord(rest), kTarget == Target::kGroup ? "GROUP_ID" : "USER_ID",
                &command->id);
}

// Takes all three words before it checks them. The split is at blanks, so neither the account nor
// the password can hold one: "login alice pw1 3" gives the status 3, and without the last word the
// status stays as the Command set it.
Status ReadLogin(std::string_view word, std::string_view* rest, Command* command) {
  std::string_view account = NextWord(rest);
  std::string_view password = NextWord(rest);
  std::string_view status = NextWord(rest);
  if (account.empty() || password.empty()) return Wrong(word, "ACCOUNT and PASSWORD needed");
  command->account = account;
  command->password = password;
  if (status.empty()) return Status::Ok();
  return ReadStatus(word, status, kOnlineStatusOnline, command);
}

// USER_NAME [folder].
Status ReadUnsave(std::string_view word, std::string_view* rest, Command* command) {
  const std::string_view account = NextWord(rest);
  if (account.empty()) return Wrong(word, "USER_NAME needed");
  command->account = account;
  const std::string_view folder = NextWord(rest);
  if (folder.empty()) return Status::Ok();
  // Any other word is an error instead of being passed over, so a mistyped "folder" does not
  // quietly become a plain unsave. The flag is set for the exact word alone.
  if (folder != "folder") return Wrong(word, "\"folder\" or nothing after USER_NAME");
  command->withFolder = true;
  return Status::Ok();
}

Status ReadNewStatus(std::string_view word, std::string_view* rest, Command* command) {
  std::string_view status = NextWord(rest);
  // The check for an empty word comes first to give "STATUS needed" in place of the message about
  // the range.
  if (status.empty()) return Wrong(word, "STATUS needed");
  return ReadStatus(word, status, kOnlineStatusOffline, command);
}

// TARGET TEXT...: the text is the rest of the line as it stands.
template <Target kTarget>
Status ReadText(std::string_view word, std::string_view* rest, Command* command) {
  // The target must be read first, for all that follows it belongs to the text: "send 1002 see you
  // at 5" gives id 1002 and the text "see you at 5".
  Status read = ReadTarget<kTarget>(word, rest, command);
  if (!read) return read;
  if (rest->empty()) return Wrong(word, "TEXT needed");
  command->text = std::string(*rest);
  *rest = std::string_view();
  return Status::Ok();
}

// TARGET PATH of the file server's verbs: the path is the rest of the line, blanks and all.
template <Target kTarget>
Status ReadServerFile(std::string_view word, std::string_view* rest, Command* command) {
  Status read = ReadTarget<kTarget>(word, rest, command);
  if (!read) return read;
  // Unlike ReadPath, this takes a relative path and a path with a backslash; here the path must
  // merely not be empty.
  if (rest->empty()) return Wrong(word, "PATH needed");
  command->path = std::string(*rest);
  *rest = std::string_view();
  return Status::Ok();
}

Status ReadUser(std::string_view word, std::string_view* rest, Command* command) {
  return ReadTarget<Target::kUser>(word, rest, command);
}

// The direction stands before the user, unlike in the other verbs: "fcancel up 1002" sets upload
// to true and then reads id 1002.
Status ReadFileCancel(std::string_view word, std::string_view* rest, Command* command) {
  const std::string_view direction = NextWord(rest);
  if (direction != "up" && direction != "down") return Wrong(word, "up or down needed");
  command->upload = direction == "up";
  return ReadUser(word, rest, command);
}

// TARGET [PAGE [SIZE]].
template <Target kTarget>
Status ReadHistory(std::string_view word, std::string_view* rest, Command* command) {
  // The id must be gone from `rest` before ReadPage runs, or ReadPage would take it for the page.
  Status read = ReadTarget<kTarget>(word, rest, command);
  if (!read) return read;
  return ReadPage(word, rest, command);
}

// TARGET KEYWORD [PAGE [SIZE]].
template <Target kTarget>
Status ReadSearch(std::string_view word, std::string_view* rest, Command* command) {
  // The three parts are read in the order they are typed, and the first failure ends the reading.
  // The line search 1001 "two words" 2 50 gives id 1001, the keyword two words, page 2 and size
  // 50.
  Status read = ReadTarget<kTarget>(word, rest, command);
  if (!read) return read;
  read = ReadKeyword(word, rest, command);
  if (!read) return read;
  return ReadPage(word, rest, command);
}

// USER_ID PATH: the path is the rest of the line.
Status ReadSendFile(std::string_view word, std::string_view* rest, Command* command) {
  // ReadPath takes all that is left, so the user has to come off first.
  Status read = ReadUser(word, rest, command);
  if (!read) return read;
  return ReadPath(word, rest, "PATH", command);
}

// USER_ID CHANNEL.
Status ReadChannel(std::string_view word, std::string_view* rest, Command* command) {
  // The channel is read by the same rule as an id, so it runs from 1 to 4294967295 and 0 is
  // refused.
  Status read = ReadUser(word, rest, command);
  if (!read) return read;
  return ReadId(word, NextWord(rest), "CHANNEL", &command->channel);
}

// USER_ID CHANNEL TARGET_PATH: the path is the rest of the line.
Status ReadAcceptFile(std::string_view word, std::string_view* rest, Command* command) {
  // Builds on ReadChannel: "accept 1001 7 /tmp/a b.txt" gives id 1001, channel 7 and the path
  // "/tmp/a b.txt".
  Status read = ReadChannel(word, rest, command);
  if (!read) return read;
  return ReadPath(word, rest, "TARGET_PATH", command);
}

Status ReadCall(std::string_view word, std::string_view* rest, Command* command) {
  Status read = ReadUser(word, rest, command);
  if (!read) return read;
  const std::string_view kind = NextWord(rest);
  // A missing kind is an empty word, matches neither name and gets the same message. After this
  // test, anything but "video" is known to be "audio".
  if (kind != "audio" && kind != "video") return Wrong(word, "audio or video needed");
  command->video = kind == "video";
  return Status::Ok();
}

Status ReadMedia(std::string_view word, std::string_view* rest, Command* command) {
  Status read = ReadUser(word, rest, command);
  if (!read) return read;
  // All three words are taken before the first check, and the fields are set once all of them are
  // right. A missing word is empty and so fails its own test: "media 1001 local audio" ends in "on
  // or off needed".
  const std::string_view side = NextWord(rest);
  const std::string_view kind = NextWord(rest);
  const std::string_view state = NextWord(rest);
  if (side != "local" && side != "remote") return Wrong(word, "local or remote needed");
  if (kind != "audio" && kind != "video") return Wrong(word, "audio or video needed");
  if (state != "on" && state != "off") return Wrong(word, "on or off needed");
  command->local = side == "local";
  command->video = kind == "video";
  command->on = state == "on";
  return Status::Ok();
}

Status ReadWait(std::string_view word, std::string_view* rest, Command* command) {
  std::string_view code = NextWord(rest);
  if (code.empty()) return Wrong(word, "CODE needed");
  command->code = ParseResultCode(code);
  // A negative result means that the word names no result code, so negative values never reach the
  // handler as a code.
  if (command->code < 0) return Wrong(word, "no result code \"" + std::string(code) + "\"");
  std::string_view timeout = NextWord(rest);
  // The time-out is optional; left out, the field keeps its starting value. 0 is refused below, so
  // a wait cannot be asked for without any time.
  if (timeout.empty()) return Status::Ok();
  uint64_t value = 0;
  if (!ParseNumber(timeout, 1, kMaxWaitMs, &value)) {
    return Wrong(word, "TIMEOUT_MS must be a number from 1 to " + std::to_string(kMaxWaitMs));
  }
  command->timeoutMs = static_cast<uint32_t>(value);
  return Status::Ok();
}

Status ReadUpdate(std::string_view word, std::string_view* rest, Command* command) {
  // All three words come off first, so the check for the two required ones can name both. `value`
  // is used again for FULL, which is why MODE is stored before FULL is read.
  std::string_view version = NextWord(rest);
  std::string_view mode = NextWord(rest);
  std::string_view full = NextWord(rest);
  if (version.empty() || mode.empty()) return Wrong(word, "VERSION and MODE needed");
  uint64_t value = 0;
  if (!ParseNumber(mode, 0, kMaxUpdateMode, &value)) {
    return Wrong(word, "MODE must be a number from 0 to " + std::to_string(kMaxUpdateMode));
  }
  command->mode = static_cast<int>(value);
  // FULL may be left out; the flag then stays as the Command set it.
  if (!full.empty()) {
    if (!ParseNumber(full, 0, 1, &value)) return Wrong(word, "FULL must be 0 or 1");
    command->fullFlag = static_cast<int>(value);
  }
  // The version is checked last although it is typed first, so a line with a bad version and a bad
  // mode reports the mode.
  return ReadVersionText(word, version, command);
}

// ---- the readers of the contact, head-image and emoticon actions and of the searches ----

Status ReadGroup(std::string_view word, std::string_view* rest, Command* command) {
  return ReadTarget<Target::kGroup>(word, rest, command);
}

// Takes one word; a second one stays in `rest` and is refused by ParseCommand.
Status ReadVersion(std::string_view word, std::string_view* rest, Command* command) {
  return ReadVersionText(word, NextWord(rest), command);
}

// USER_ID IMAGE, then the MD5 when `withMd5` allows one.
Status ReadImage(std::string_view word, std::string_view* rest, Command* command, bool withMd5) {
  // Shared by ReadFaceReady and ReadFace, which differ in `withMd5` alone.
  Status read = ReadUser(word, rest, command);
  if (!read) return read;
  const std::string_view image = NextWord(rest);
  if (image.empty()) return Wrong(word, "IMAGE needed");
  // A head image is named by its file id, the name of its picture in the head-image folder.
  if (image.find('/') != std::string_view::npos || image.find('\\') != std::string_view::npos ||
      image == "." || image == "..") {
    // A separator or one of the two dot names would lead to something other than a picture in that
    // folder.
    return Wrong(word, "IMAGE must be a file name, not \"" + std::string(image) + "\"");
  }
  command->image = image;
  // The MD5 is optional and may come out empty; its form is not checked. When it is not allowed,
  // the word is left in `rest`, and ParseCommand reports it as unexpected.
  if (withMd5) command->md5 = NextWord(rest);
  return Status::Ok();
}

Status ReadFaceReady(std::string_view word, std::string_view* rest, Command* command) {
  return ReadImage(word, rest, command, /*withMd5=*/true);
}

Status ReadFace(std::string_view word, std::string_view* rest, Command* command) {
  return ReadImage(word, rest, command, /*withMd5=*/false);
}

// ID TYPE MD5 NAME: the name is the rest of the line.
Status ReadEmotion(std::string_view word, std::string_view* rest, Command* command) {
  // The three words come off first, and the name is what then remains, so it may hold blanks.
  const std::string_view id = NextWord(rest);
  const std::string_view type = NextWord(rest);
  const std::string_view md5 = NextWord(rest);
  uint64_t value = 0;
  // The bound is INT32_MAX and not UINT32_MAX because the value is stored as an int; the cast
  // below cannot then change it. 0 is allowed here, unlike for a user's id.
  if (!ParseNumber(id, 0, INT32_MAX, &value)) {
    return Wrong(word, "ID must be a number from 0 to " + std::to_string(INT32_MAX));
  }
  command->emotionId = static_cast<int>(value);
  if (!ParseNumber(type, 0, INT32_MAX, &value)) {
    return Wrong(word, "TYPE must be a number from 0 to " + std::to_string(INT32_MAX));
  }
  command->emotionType = static_cast<int>(value);
  // The rest of the line is the name, so an empty rest means that it was left out.
  if (md5.empty() || rest->empty()) return Wrong(word, "MD5 and NAME needed");
  command->md5 = md5;
  command->text = std::string(*rest);
  *rest = std::string_view();
  return Status::Ok();
}

// all, week, month, quarter or year.
Status ReadPeriod(std::string_view word, std::string_view text, Command* command) {
  constexpr std::string_view kPeriods[] = {"all", "week", "month", "quarter", "year"};
  // The value of a period is the index of its word, so the order of kPeriods must follow the
  // constants from kPeriodAll to kPeriodYear. A new period needs its word at the matching place
  // and a higher end of the loop.
  for (int period = kPeriodAll; period <= kPeriodYear; ++period) {
    if (text == kPeriods[period]) {
      command->period = period;
      return Status::Ok();
    }
  }
  return Wrong(word, "PERIOD must be all, week, month, quarter or year");
}

// KEYWORD [PERIOD].
Status ReadSearchAll(std::string_view word, std::string_view* rest, Command* command) {
  Status read = ReadKeyword(word, rest, command);
  if (!read) return read;
  const std::string_view period = NextWord(rest);
  // No period is fine here and leaves the field at its starting value, while ReadPeriodSearch
  // insists on one.
  return period.empty() ? Status::Ok() : ReadPeriod(word, period, command);
}

// USER_ID KEYWORD PERIOD, or GROUP_ID KEYWORD PERIOD.
template <Target kTarget>
Status ReadPeriodSearch(std::string_view word, std::string_view* rest, Command* command) {
  Status read = ReadTarget<kTarget>(word, rest, command);
  if (!read) return read;
  // Checked before ReadKeyword so that the message names both missing arguments; ReadKeyword would
  // ask for the keyword alone.
  if (rest->empty()) return Wrong(word, "KEYWORD and PERIOD needed");
  read = ReadKeyword(word, rest, command);
  if (!read) return read;
  const std::string_view period = NextWord(rest);
  // Reached when a keyword was given with nothing after it. For the unquoted line "psearch 1001
  // two words" the keyword is "two", and "words" is then refused as a period.
  if (period.empty()) return Wrong(word, "KEYWORD and PERIOD needed");
  return ReadPeriod(word, period, command);
}

// The room a handler's method belongs to.
template <typename Method>
struct RoomOf;
// Takes the class out of the type of a method pointer: for &LoginRoom::Login, Type is LoginRoom.
// It matches just methods that return void and take a const Command&. The general form above has
// no body, so a table row with any other kind of method does not compile.
template <typename Room>
struct RoomOf<void (Room::*)(const Command&)> {
  using Type = Room;
};

// The handler of a row: `kMethod` of its room.
template <auto kMethod>
void Handle(HostRooms& rooms, const Command& command) {
  (std::get<typename RoomOf<decltype(kMethod)>::Type&>(rooms).*kMethod)(command);
}

// Every command, in the order of the help.
constexpr CommandRow kCommands[] = {
    {"login", &ReadLogin, &Handle<&LoginRoom::Login>, "ACCOUNT PASSWORD [STATUS]",
     "log in (STATUS 1 online, 2 away, 3 busy, 4 invisible; 1 when left out); typed during a "
     "log-out, once that has ended"},
    {"logout", &ReadNothing, &Handle<&LoginRoom::Logout>, "", "log out"},
    {"accounts", &ReadNothing, &Handle<&LoginRoom::ListSavedAccounts>, "",
     "list the accounts saved on this computer, each with its folder or why it has none"},
    {"unsave", &ReadUnsave, &Handle<&LoginRoom::Unsave>, "USER_NAME [folder]",
     "forget a saved account (with folder: its folder and all in it too, never another's)"},
    {"status", &ReadNewStatus, &Handle<&LoginRoom::SetStatus>, "STATUS",
     "change the presence (0 offline to 4 invisible)"},
    {"send", &ReadText<Target::kUser>, &Handle<&ChatRoom::Send>, "USER_ID TEXT...",
     "send a chat message (queued while a login is under way, or the connection is closed or "
     "lost)"},
    {"gsend", &ReadText<Target::kGroup>, &Handle<&ChatRoom::GroupSend>, "GROUP_ID TEXT...",
     "send a message to a group (queued as send is)"},
    {"contacts", &ReadNothing, &Handle<&ChatRoom::ListContacts>, "", "list the contacts"},
    {"groups", &ReadNothing, &Handle<&ChatRoom::ListGroups>, "", "list the groups"},
    {"recent", &ReadNothing, &Handle<&ChatRoom::ListRecent>, "", "list the recent contacts"},
    {"history", &ReadHistory<Target::kUser>, &Handle<&HistoryRoom::History>,
     "USER_ID [PAGE [SIZE]]",
     "one page of the chat history (page 1 holds the oldest messages; the newest page when left "
     "out)"},
    {"ghistory", &ReadHistory<Target::kGroup>, &Handle<&HistoryRoom::GroupHistory>,
     "GROUP_ID [PAGE [SIZE]]", "one page of a group's history (pages as in history)"},
    {"search", &ReadSearch<Target::kUser>, &Handle<&HistoryRoom::Search>,
     "USER_ID KEYWORD [PAGE [SIZE]]",
     "search the chat history (a \"quoted keyword\" may hold blanks; pages as in history)"},
    {"gsearch", &ReadSearch<Target::kGroup>, &Handle<&HistoryRoom::GroupSearch>,
     "GROUP_ID KEYWORD [PAGE [SIZE]]", "search a group's history (% and _ as in gsearchall)"},
    {"searchall", &ReadSearchAll, &Handle<&HistoryRoom::SearchAll>, "KEYWORD [PERIOD]",
     "search every contact's history (PERIOD all, week, month, quarter or year; all when left "
     "out), one line per message with its contact"},
    {"psearch", &ReadPeriodSearch<Target::kUser>, &Handle<&HistoryRoom::PeriodSearch>,
     "USER_ID KEYWORD PERIOD",
     "search the chat history of one period, and count the messages found"},
    {"gsearchall", &ReadSearchAll, &Handle<&HistoryRoom::GroupSearchAll>, "KEYWORD [PERIOD]",
     "search the history of every group (% and _ match any text and any one character), one "
     "line per message with its group"},
    {"gpsearch", &ReadPeriodSearch<Target::kGroup>, &Handle<&HistoryRoom::GroupPeriodSearch>,
     "GROUP_ID KEYWORD PERIOD",
     "search a group's history of one period (% and _ as in gsearchall), and count"},
    {"fsend", &ReadServerFile<Target::kUser>, &Handle<&OfflineFileRoom::Send>, "USER_ID PATH",
     "send a file through the file server"},
    {"gfsend", &ReadServerFile<Target::kGroup>, &Handle<&OfflineFileRoom::GroupSend>,
     "GROUP_ID PATH", "send a file to a group"},
    {"faccept", &ReadServerFile<Target::kUser>, &Handle<&OfflineFileRoom::Accept>, "USER_ID PATH",
     "download the oldest file the user offered to PATH, or into the folder PATH/ under its own "
     "name (resumes a stopped one there)"},
    {"freject", &ReadUser, &Handle<&OfflineFileRoom::Reject>, "USER_ID",
     "refuse the oldest file the user offered"},
    {"fcancel", &ReadFileCancel, &Handle<&OfflineFileRoom::Cancel>, "up|down USER_ID",
     "stop the latest upload to, or download from, the user"},
    {"sendfile", &ReadSendFile, &Handle<&PeerFileRoom::Offer>, "USER_ID PATH",
     "offer a file to a contact, peer to peer"},
    {"accept", &ReadAcceptFile, &Handle<&PeerFileRoom::Accept>, "USER_ID CHANNEL TARGET_PATH",
     "accept a contact's file into TARGET_PATH"},
    {"reject", &ReadChannel, &Handle<&PeerFileRoom::Reject>, "USER_ID CHANNEL",
     "refuse a contact's file"},
    {"cancel", &ReadChannel, &Handle<&PeerFileRoom::Cancel>, "USER_ID CHANNEL",
     "stop a file transfer either way"},
    {"call", &ReadCall, &Handle<&CallRoom::Call>, "USER_ID audio|video",
     "call a contact, audio only or with video"},
    {"answer", &ReadUser, &Handle<&CallRoom::Answer>, "USER_ID",
     "take the call the contact places"},
    {"decline", &ReadUser, &Handle<&CallRoom::Decline>, "USER_ID",
     "refuse the call the contact places"},
    {"hangup", &ReadUser, &Handle<&CallRoom::HangUp>, "USER_ID",
     "end the call with the contact (or withdraw it)"},
    {"media", &ReadMedia, &Handle<&CallRoom::Media>, "USER_ID local|remote audio|video on|off",
     "send (local) or play (remote) the call's audio or video, or stop it"},
    {"shake", &ReadUser, &Handle<&ChatRoom::Shake>, "USER_ID", "shake the contact's chat window"},
    {"forget", &ReadUser, &Handle<&ChatRoom::Forget>, "USER_ID",
     "remove a contact from this computer's list only (the server keeps it)"},
    {"clearface", &ReadUser, &Handle<&ChatRoom::ClearFace>, "USER_ID",
     "show the user's default head image in place of the custom one"},
    {"faceready", &ReadFaceReady, &Handle<&ChatRoom::FaceReady>, "USER_ID IMAGE [MD5]",
     "the user's custom head image IMAGE is in place (the own one: also for the next login)"},
    {"facedrop", &ReadFace, &Handle<&ChatRoom::FaceDrop>, "USER_ID IMAGE",
     "stop waiting for the user's head image IMAGE"},
    {"memberface", &ReadFace, &Handle<&ChatRoom::MemberFace>, "USER_ID IMAGE",
     "a group member's custom head image IMAGE is in place"},
    {"emotion", &ReadEmotion, &Handle<&ChatRoom::AddEmotion>, "ID TYPE MD5 NAME",
     "add a custom emoticon, its picture file NAME in the emoticon folder"},
    {"gfetch", &ReadGroup, &Handle<&ChatRoom::FetchGroupLeaveWords>, "GROUP_ID",
     "fetch the messages a group kept while away"},
    {"offline", &ReadNothing, &Handle<&LoginRoom::GoOffline>, "",
     "close the connection to the server; the next status but 0 opens it again"},
    {"resetstatus", &ReadNothing, &Handle<&LoginRoom::ResetStatus>, "",
     "show the own presence as offline here, without telling the server"},
    {"version", &ReadVersion, &Handle<&LoginRoom::SetVersion>, "VERSION",
     "record VERSION as the installed version the updater starts from"},
    {"wait", &ReadWait, &Handle<&HostCore::Wait>, "CODE [TIMEOUT_MS]",
     "wait for a result code (name or number, or UPDATE_READY; 10000 ms when left out), never "
     "one of a session before the last login or logout; a time-out, or a refused login for "
     "LOGIN_STATE, is an error line and the run goes on"},
    {"update", &ReadUpdate, &Handle<&UpdateRoom::Update>, "VERSION MODE [FULL]",
     "start the updater towards VERSION (MODE 0 to 5; FULL 1: the full installer)"},
    {"quit", &ReadNothing, &Handle<&HostCore::Quit>, "", "exit the messenger and end"},
    {"help", &ReadNothing, &Handle<&HostCore::Help>, "", "show this list"},
};

}  // namespace

// A Command that ParseCommand did not fill has no row, and its verb is empty.
std::string_view Command::Verb() const {
  return row != nullptr ? std::string_view(row->word) : std::string_view();
}

// The span looks into a constant table that lives as long as the program, so callers may keep it.
std::span<const CommandRow> CommandTable() { return kCommands; }

// There are three results: a Command, an error, or an empty optional for a line with nothing to
// do. A caller must therefore test for the error and then for the empty value before it uses the
// Command.
Result<std::optional<Command>> ParseCommand(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  std::string_view rest = line;
  std::string_view word = NextWord(&rest);
  // The empty test stands first because word[0] needs a character. A # makes a comment just at the
  // start of the first word; later in the line it is ordinary text.
  if (word.empty() || word[0] == '#') return std::optional<Command>();
  for (const CommandRow& row : kCommands) {
    // The match is exact, capitals included, and the first row with the word wins, so each word
    // should stand in the table once.
    if (word != row.word) continue;
    Command command;
    // The row is part of the constant table, so the pointer stays good after the Command is moved
    // out to the caller.
    command.row = &row;
    Status read = row.read(word, &rest, &command);
    // A reader may have filled some fields before it failed; that Command is dropped here, so no
    // half-read one gets out.
    if (!read) return read;
    // This is what makes readers strict about extra words without a check in each: "logout now"
    // ends in logout: unexpected "now".
    if (!rest.empty()) return Wrong(word, "unexpected \"" + std::string(rest) + "\"");
    return std::optional<Command>(std::move(command));
  }
  return Status::Error("unknown command \"" + std::string(word) + "\" (help lists them)");
}

// Gives the line back for showing, with the password of a login replaced: "login bob pw2 3"
// becomes "login bob *** 3". It must split the line just as ReadLogin does, so that the word it
// replaces is the one taken as the password; a change to the argument order there has to be made
// here too.
std::string EchoOf(std::string_view line) {
  std::string_view rest = line;
  std::string_view word = NextWord(&rest);
  if (word != "login") return std::string(line);
  std::string_view account = NextWord(&rest);
  std::string_view password = NextWord(&rest);
  std::string echo = "login " + std::string(account);
  // The stars stand for a password that was typed, so "login bob" is echoed without them and shows
  // what was missing.
  if (!password.empty()) echo += " ***";
  if (!rest.empty()) echo += " " + std::string(rest);
  return echo;
}

std::string HelpText() {
  std::string text;
  for (const CommandRow& row : kCommands) {
    std::string usage = std::string(row.word) + " " + row.arguments;
    // Pads the usage to 40 characters so that the meanings line up. A longer one grows by a single
    // blank, which keeps it apart from its meaning: the 45 characters of the media row become 46.
    usage.resize(std::max<size_t>(usage.size() + 1, 40), ' ');
    text += "  " + usage + row.meaning + "\n";
  }
  return text;
}

}  // namespace velotrix::host
