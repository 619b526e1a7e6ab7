/*
 * Parses script text into a ServerScript, a map from (src, cmd) pairs to CommandRule plus two
 * flags for the session as a whole, and answers lookups in it. LoadScriptFile reads the text and
 * gives it to ParseScript, which handles the flag lines itself and passes "on" lines to ReadRule.
 * A line that fails turns the whole result into an error, so callers get either a complete script
 * or none.
 */
#include "server_double/server_script.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "platform/file_system.h"
#include "platform/hex_digit.h"
#include "platform/text_trim.h"
#include "text_lines.h"

namespace velotrix::server {
namespace {

using platform::NextWord;
using platform::Trim;

Status ReadRule(std::string_view rest, ServerScript* script) {
  const std::string src(NextWord(&rest));
  const std::string cmd(NextWord(&rest));
  const std::string_view action = NextWord(&rest);
  if (src.empty() || cmd.empty() || action.empty()) {
    return Status::Error("on: expected \"on <src> <cmd> <action>\"");
  }
  // operator[] makes the rule at the first mention of a pair and finds the same one later, so
  // several lines for "IM LOGIN" add up: flags stay set, extra and raw append, while a second
  // delay or corrupt replaces the first.
  CommandRule& rule = script->rules[{src, cmd}];
  const std::string_view argument = Trim(rest);
  if (action == "mute") {
    rule.mute = true;
  } else if (action == "drop") {
    rule.drop = true;
  } else if (action == "delay") {
    const auto [end, error] =
        std::from_chars(argument.data(), argument.data() + argument.size(), rule.delayMs);
    // from_chars stops quietly at the first character it can't use: "5x" gives 5 with end before
    // the x, so end must also have reached the end of the argument.
    if (error != std::errc() || end != argument.data() + argument.size() || argument.empty()) {
      return Status::Error("delay: not a number");
    }
  } else if (action == "extra") {
    if (argument.empty()) return Status::Error("extra: packet text missing");
    rule.extraTexts.emplace_back(argument);
  } else if (action == "refuse") {
    rule.refuse = true;
  } else if (action == "corrupt") {
    Result<std::string> bytes = BytesFromHex(argument);
    if (!bytes) return bytes.status().WithContext("corrupt");
    rule.attachment = std::move(*bytes);
  } else if (action == "raw") {
    Result<std::string> bytes = BytesFromHex(argument);
    if (!bytes) return bytes.status().WithContext("raw");
    rule.rawMessages.push_back(std::move(*bytes));
  } else {
    return Status::Error("unknown action " + std::string(action));
  }
  if (action != "extra" && action != "raw" && action != "delay" && action != "corrupt" &&
      !argument.empty()) {
    return Status::Error(std::string(action) + ": takes no argument");
  }
  return Status::Ok();
}

}  // namespace

const CommandRule* ServerScript::Find(std::string_view src, std::string_view cmd) const {
  // Ordered from exact to general, and the first hit is returned alone, not merged: with "on IM
  // LOGIN delay 500" and "on * * drop", IM LOGIN is delayed but not dropped. The pointer leads
  // into rules and lives no longer than that entry.
  for (const auto& key : {std::pair<std::string, std::string>(src, cmd),
                          std::pair<std::string, std::string>(src, "*"),
                          std::pair<std::string, std::string>("*", "*")}) {
    auto it = rules.find(key);
    if (it != rules.end()) return &it->second;
  }
  return nullptr;
}

Result<std::string> BytesFromHex(std::string_view hex) {
  std::string bytes;
  std::optional<uint8_t> high;  // the first digit of a pair, while its second is awaited
  for (char c : hex) {
    if (c == ' ' || c == '\t') {
      // Blanks may stand between pairs but not inside one: "00 01" is two bytes, "0 1" is an
      // error.
      if (high) return Result<std::string>::Error("odd number of hex digits");
      continue;
    }
    const std::optional<uint8_t> digit = platform::HexDigitValue(c);
    if (!digit) return Result<std::string>::Error("not a hex digit");
    if (!high) {
      high = digit;
    } else {
      // For "41", high is 4 and digit is 1, so 4 << 4 | 1 gives 0x41.
      bytes += static_cast<char>(*high << 4 | *digit);
      high.reset();
    }
  }
  if (high) return Result<std::string>::Error("odd number of hex digits");
  return bytes;
}

Result<ServerScript> ParseScript(std::string_view text) {
  ServerScript script;
  const Status read = detail::ForEachLine(text, [&](std::string_view rest) {
    const std::string_view word = NextWord(&rest);
    if (word.empty() || word[0] == '#') return Status::Ok();
    // Trailing words make the match fail, so "refuse all" ends up as an unknown rule instead of
    // being half obeyed.
    if (word == "silence-opening" && Trim(rest).empty()) {
      script.silenceOpening = true;
    } else if (word == "refuse" && Trim(rest).empty()) {
      script.refuseSessions = true;
    } else if (word == "on") {
      return ReadRule(rest, &script);
    } else {
      return Status::Error("unknown rule " + std::string(word));
    }
    return Status::Ok();
  });
  if (!read) return Result<ServerScript>(read);
  return script;
}

Result<ServerScript> LoadScriptFile(const std::string& path) {
  Result<std::string> text =
      platform::ReadWholeFile(platform::PathText::FromNative(path), uint64_t{16} << 20);
  if (!text) return Result<ServerScript>(text.status().WithContext(path));
  return ParseScript(*text).WithContext(path);
}

}  // namespace velotrix::server
