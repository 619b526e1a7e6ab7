// ServerScript: how a test bends the stand-in server: an opening left unanswered, sessions refused,
// and per command a silence, a delay, a dropped connection, extra replies or raw messages (bytes
// that need not be a frame at all). Plain values; no threading rule.
//
// As a script file, one rule a line ("#" starts a comment); "*" matches any src or cmd, the most
// exact rule wins:
//   silence-opening                  the opening control message is never answered
//   refuse                           every new connection is closed at once
//   on IM LOGIN mute                 no answer to the command
//   on IM LOGIN delay 500            its answers leave 500 ms later (on the process clock)
//   on IM LOGIN drop                 the connection is closed instead of answering
//   on IM LOGIN extra <cmd=HAS_BULLETIN><src=IM>   one more packet after the answers
//   on IM LOGIN raw 00 00 00 03 41   one more message of these bytes, sent as they are
//   on FS_UF DOWNLOAD_REQ refuse     every answer carries "errcode" "error"
//   on FS_UF DOWNLOAD_DATA corrupt 00 00 00 00 ff ff 00 00 41
//                                    every answer's attachment is replaced by these bytes
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace velotrix::server {

struct CommandRule {
  bool mute = false;
  bool drop = false;
  uint32_t delayMs = 0;
  std::vector<std::string> extraTexts;    // packet text forms, framed and scrambled
  std::vector<std::string> rawMessages;   // sent as one message each, untouched
  bool refuse = false;                    // the answers carry "errcode" "error"
  std::optional<std::string> attachment;  // replaces the answers' attachments
};

struct ServerScript {
  bool silenceOpening = false;
  bool refuseSessions = false;
  // By (src, cmd); either may be "*".
  std::map<std::pair<std::string, std::string>, CommandRule> rules;

  // The rule for a command: (src, cmd), else (src, "*"), else ("*", "*"); null when none.
  const CommandRule* Find(std::string_view src, std::string_view cmd) const;
};

// Reads a script text; an error names the line ("line 2: delay: not a number").
Result<ServerScript> ParseScript(std::string_view text);
Result<ServerScript> LoadScriptFile(const std::string& path);

// "00 0a FF" -> the three bytes; blanks are optional between pairs. An error for anything else.
Result<std::string> BytesFromHex(std::string_view hex);

}  // namespace velotrix::server
