// The commands of velotrix-host, one per line of its input: what each asks for, the parser that
// checks a line before anything happens, and the help text. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace velotrix::host {

enum class Verb {
  kLogin,          // login ACCOUNT PASSWORD [STATUS]
  kLogout,         // logout
  kStatus,         // status STATUS
  kSend,           // send USER_ID TEXT...
  kGroupSend,      // gsend GROUP_ID TEXT...
  kContacts,       // contacts
  kGroups,         // groups
  kRecent,         // recent
  kHistory,        // history USER_ID [PAGE [SIZE]]
  kGroupHistory,   // ghistory GROUP_ID [PAGE [SIZE]]
  kSearch,         // search USER_ID KEYWORD [PAGE [SIZE]]
  kGroupSearch,    // gsearch GROUP_ID KEYWORD [PAGE [SIZE]]
  kFileSend,       // fsend USER_ID PATH
  kGroupFileSend,  // gfsend GROUP_ID PATH
  kFileAccept,     // faccept USER_ID PATH
  kFileReject,     // freject USER_ID
  kFileCancel,     // fcancel up|down USER_ID
  kSendFile,       // sendfile USER_ID PATH
  kAcceptFile,     // accept USER_ID CHANNEL TARGET_PATH
  kRejectFile,     // reject USER_ID CHANNEL
  kCancelFile,     // cancel USER_ID CHANNEL
  kCall,           // call USER_ID audio|video
  kAnswerCall,     // answer USER_ID
  kDeclineCall,    // decline USER_ID
  kHangUp,         // hangup USER_ID
  kMedia,          // media USER_ID local|remote audio|video on|off
  kWait,           // wait CODE [TIMEOUT_MS]
  kUpdate,         // update VERSION MODE [FULL]
  kQuit,           // quit
  kHelp,           // help
  // What the user does to contacts, head images and emoticons, and the searches over every
  // conversation.
  kSetVersion,         // version VERSION
  kGoOffline,          // offline
  kResetStatus,        // resetstatus
  kClearFace,          // clearface USER_ID
  kForget,             // forget USER_ID
  kShake,              // shake USER_ID
  kFaceReady,          // faceready USER_ID IMAGE [MD5]
  kFaceDrop,           // facedrop USER_ID IMAGE
  kMemberFace,         // memberface USER_ID IMAGE
  kEmotion,            // emotion ID TYPE MD5 NAME
  kGroupLeaveWords,    // gfetch GROUP_ID
  kSearchAll,          // searchall KEYWORD [PERIOD]
  kGroupSearchAll,     // gsearchall KEYWORD [PERIOD]
  kPeriodSearch,       // psearch USER_ID KEYWORD PERIOD
  kGroupPeriodSearch,  // gpsearch GROUP_ID KEYWORD PERIOD
};

// Presence as the user interface numbers it: 0 offline, 1 online, 2 away, 3 busy, 4 invisible.
inline constexpr int kMaxStatus = 4;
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

struct Command {
  Verb verb = Verb::kHelp;
  std::string account;   // login
  std::string password;  // login; never echoed
  int status = 1;        // login, status
  uint32_t id = 0;       // the user or group of send, gsend, history, search and the file verbs
  uint32_t channel = 0;  // accept, reject, cancel: the transfer's channel id
  // sendfile, fsend, gfsend: the file; accept, faccept: where it goes (native, UTF-8)
  std::string path;
  std::string text;     // send, gsend: the rest of the line as it stands (UTF-8)
  std::string keyword;  // search, gsearch
  uint32_t page = 1;    // history and search pages count from 1
  uint32_t pageSize = kDefaultPageSize;
  bool upload = true;  // fcancel: up (an upload) or down (a download)
  int code = 0;        // wait: the result code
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
};

// One line of input. Empty lines and lines starting with "#" give no command (nullopt); a line
// that names no command or whose arguments are wrong gives an error saying what is wrong:
//   "send 1002 hello  world" -> kSend, id 1002, text "hello  world";
//   "send abc hi" -> error "send: USER_ID must be a number from 1 to 4294967295";
//   "sendfile 1002 /tmp/a b.txt" -> kSendFile, id 1002, path "/tmp/a b.txt" (the rest of the line).
Result<std::optional<Command>> ParseCommand(std::string_view line);

// The line as it is echoed: the password of a login is replaced by "***".
std::string EchoOf(std::string_view line);

// Every command with its arguments, one per line.
std::string HelpText();

}  // namespace velotrix::host
