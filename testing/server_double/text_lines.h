// The line loop shared by the seed and script readers: one call per line, "\r\n" or "\n" ends,
// and an error comes back with the line's number in front ("line 3: delay: not a number").
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace velotrix::server::detail {

// Calls read(line) for each line of `text`, its end of line removed, until one gives an error.
template <typename ReadLine>
Status ForEachLine(std::string_view text, ReadLine read) {
  size_t lineNumber = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (Status status = read(line); !status) {
      return status.WithContext("line " + std::to_string(lineNumber));
    }
  }
  return Status::Ok();
}

}  // namespace velotrix::server::detail
