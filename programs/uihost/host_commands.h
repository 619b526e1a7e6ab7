// The commands of velotrix-host, one per line of its input, in one table: each row holds the
// command's word, the reader that checks its arguments before anything happens, the handler that
// carries it out in its room, and its usage for the help. A new command is one row and its
// handler. The readers and the table are pure; any thread. A handler runs on the session's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/status.h"
#include "stowbase/friend_info.h"

namespace velotrix::host {

class CallRoom;
class ChatRoom;
class HistoryRoom;
class HostCore;
class LoginRoom;
class OfflineFileRoom;
class PeerFileRoom;
class UpdateRoom;

// The rooms of one session whose methods carry out the commands; each handler reaches its own.
using HostRooms = std::tuple<HostCore&, LoginRoom&, ChatRoom&, HistoryRoom&, OfflineFileRoom&,
                             PeerFileRoom&, CallRoom&, UpdateRoom&>;

// Presence as the user interface numbers it: 0 offline, 1 online, 2 away, 3 busy, 4 invisible.
inline constexpr int kMaxStatus = kOnlineStatusInvisible;
inline constexpr uint32_t kDefaultPageSize = 20;
inline constexpr uint32_t kMaxPageSize = 1000;
inline constexpr uint32_t kDefaultWaitMs = 10000;
inline constexpr uint32_t kMaxWaitMs = 600000;
// The updater's modes: 0 install, 1 download quietly, 2 ask first, 3 install what is staged,
// 4 only tell of a new version, 5 download with the window shown.
inline constexpr int kMaxUpdateMode = 5;
// The periods of the searches, as the caches number them: all history (since 1997), the last
// week, month, three months and year.
inline constexpr int kPeriodAll = 0;
inline constexpr int kPeriodYear = 4;

struct CommandRow;

// One command line's arguments, as its row's reader took them; the fields a command has no
// argument for keep their defaults.
struct Command {
  const CommandRow* row = nullptr;   // the command's row of the table; set in every parsed command
  std::string account;               // login; unsave: the saved user name
  std::string password;              // login; never echoed
  int status = kOnlineStatusOnline;  // login, status
  uint32_t id = 0;       // the user or group of send, gsend, history, search and the file verbs
  uint32_t channel = 0;  // accept, reject, cancel: the transfer's channel id
  // sendfile, fsend, gfsend: the file; accept, faccept: where it goes (native, UTF-8)
  std::string path;
  std::string text;     // send, gsend: the rest of the line as it stands (UTF-8)
  std::string keyword;  // the searches: a word, or a "quoted text" without its quotes
  // history and search pages count from 1, the oldest messages (the first found); 0 when not
  // given: the newest page
  uint32_t page = 0;
  uint32_t pageSize = kDefaultPageSize;
  bool upload = true;       // fcancel: up (an upload) or down (a download)
  bool withFolder = false;  // unsave: the account's folder goes too
  int code = 0;             // wait: the result code
  uint32_t timeoutMs = kDefaultWaitMs;
  std::string version;      // update: the target version
  int mode = 0;             // update
  int fullFlag = 0;         // update: 1 fetches the full installer
  bool video = false;       // call: audio and video (else audio only); media: the video stream
  bool local = true;        // media: what the own side sends (else what the peer's side sends)
  bool on = true;           // media
  int period = kPeriodAll;  // searchall, gsearchall, psearch, gpsearch
  std::string image;        // faceready, facedrop, memberface: the image's file id
  std::string md5;          // faceready, emotion
  int emotionId = 0;        // emotion; its NAME is `text`
  int emotionType = 0;

  // The command's word: "send"; empty without a row.
  std::string_view Verb() const;
};

// One command of the table.
struct CommandRow {
  const char* word;
  // Takes the command's arguments off the front of `*rest` into `*command`; an error names what
  // is wrong (prefixed with `word`). What it leaves in `*rest` is refused as unexpected.
  Status (*read)(std::string_view word, std::string_view* rest, Command* command);
  // Carries out the parsed command in its room.
  void (*handle)(HostRooms& rooms, const Command& command);
  const char* arguments;  // the usage after the word: "USER_ID TEXT..."
  const char* meaning;    // what it does, for the help
};

// Every command, in the order of the help.
std::span<const CommandRow> CommandTable();

// One line of input. Empty lines and lines starting with "#" give no command (nullopt); a line
// that names no command or whose arguments are wrong gives an error saying what is wrong:
//   "send 1002 hello  world" -> send, id 1002, text "hello  world";
//   "send abc hi" -> error "send: USER_ID must be a number from 1 to 4294967295";
//   "sendfile 1002 /tmp/a b.txt" -> sendfile, id 1002, path "/tmp/a b.txt" (the rest of the line).
Result<std::optional<Command>> ParseCommand(std::string_view line);

// The line as it is echoed: the password of a login is replaced by "***".
std::string EchoOf(std::string_view line);

// Every command with its arguments, one per line.
std::string HelpText();

}  // namespace velotrix::host
