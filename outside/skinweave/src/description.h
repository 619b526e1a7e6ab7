// The text files of a package, parsed. Pure functions on bytes read from the package folder;
// every size is checked against a cap before it is used.
//
// texts.<language>.txt, numbers.txt: "key = value" lines (UTF-8), "#" starts a comment line; in
// texts "\n" in a value is a line break.
// windows.txt: one control a line, "<kind> <name> [attribute=value ...]", indented two spaces per
// level below its window ("window <name>" at the left margin). A value "@key" is the package
// text of key.
//   window messagebox_window width=362 height=162
//     button messagebox_control_button_okbtn left=200 text=@messagebox_ok
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace skinweave::detail {

inline constexpr size_t kMaxFileBytes = 1 << 20;
inline constexpr size_t kMaxDepth = 16;
inline constexpr size_t kMaxControls = 10000;

struct ControlDescription {
  std::string kind;
  std::u16string name;
  std::map<std::string, std::string> attributes;  // values in UTF-8
  std::vector<ControlDescription> children;
};

// "key = value" lines -> map (UTF-16 keys and values). Errors name the line: "line 3: no \"=\"".
velotrix::Result<std::map<std::u16string, std::u16string, std::less<>>> ParseKeyValues(
    std::string_view bytes, bool unescapeLineBreaks);

// windows.txt -> the windows (top-level descriptions) in file order.
velotrix::Result<std::vector<ControlDescription>> ParseWindows(std::string_view bytes);

}  // namespace skinweave::detail
