/*
 * Parses a skin package's two text formats: flat "key = value" files, and indented window
 * descriptions that become trees of ControlDescription. Both parsers pass a callback to
 * ForEachLine, so the first bad line fails the whole file with its line number and no partial
 * result is returned. Blank lines and "#" lines are skipped but still counted, which keeps the
 * numbers in errors true to the file.
 */
#include "description.h"

#include "platform/text_encoding.h"
#include "platform/text_trim.h"

namespace skinweave::detail {
namespace {

using velotrix::Result;
using velotrix::Status;
using velotrix::platform::Trim;

Status LineError(size_t line, const std::string& what) {
  return Status::Error("line " + std::to_string(line) + ": " + what);
}

// Calls `each(lineNumber, line)` for every line; stops at the first error.
template <typename F>
Status ForEachLine(std::string_view bytes, F each) {
  if (bytes.size() > kMaxFileBytes) return Status::Error("file larger than 1 MiB");
  size_t number = 0;
  while (!bytes.empty()) {
    ++number;
    // A last line without a line break is still handled: the search gives npos, substr takes the
    // rest and the loop ends.
    const size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    Status status = each(number, line);
    if (!status.ok()) return status;
  }
  return Status::Ok();
}

}  // namespace

Result<std::map<std::u16string, std::u16string, std::less<>>> ParseKeyValues(
    std::string_view bytes, bool unescapeLineBreaks) {
  std::map<std::u16string, std::u16string, std::less<>> values;
  Status status = ForEachLine(bytes, [&](size_t number, std::string_view line) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') return Status::Ok();
    // Splits at the first "=", so "a=b=c" gives key "a" and value "b=c".
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return LineError(number, "no \"=\"");
    std::string value(Trim(line.substr(equals + 1)));
    // A backslash followed by "n" becomes one line break, and the search goes on behind it.
    if (unescapeLineBreaks) {
      // g++ 12 at -O3 warns on replacing part of a string with a literal: a known false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
      for (size_t at = value.find("\\n"); at != std::string::npos; at = value.find("\\n", at + 1)) {
        value.replace(at, 2, "\n");
      }
#pragma GCC diagnostic pop
    }
    Result<std::u16string> key = velotrix::platform::Utf8ToUtf16(Trim(line.substr(0, equals)));
    Result<std::u16string> wide = velotrix::platform::Utf8ToUtf16(value);
    if (!key.ok() || !wide.ok() || key->empty()) return LineError(number, "not UTF-8 key = value");
    // When a key is repeated, the later line wins.
    values[*key] = *wide;
    return Status::Ok();
  });
  if (!status.ok()) return status;
  return values;
}

Result<std::vector<ControlDescription>> ParseWindows(std::string_view bytes) {
  std::vector<ControlDescription> windows;
  // The open control at each depth: path_[d] is the last control seen at depth d.
  std::vector<ControlDescription*> open;
  size_t controls = 0;
  Status status = ForEachLine(bytes, [&](size_t number, std::string_view line) {
    const std::string_view content = Trim(line);
    if (content.empty() || content[0] == '#') return Status::Ok();
    const size_t indent = line.find_first_not_of(' ');
    if (indent % 2 != 0) return LineError(number, "indentation is not a multiple of two");
    const size_t depth = indent / 2;
    if (depth >= kMaxDepth) return LineError(number, "nested too deep");
    // A line may go at most one level deeper than the control before it: after a control at depth
    // 1, open holds two entries, so depth 2 passes and 3 fails.
    if (depth > open.size()) return LineError(number, "indented below no control");
    // Counts all controls of the file, windows included.
    if (++controls > kMaxControls) return LineError(number, "too many controls");

    ControlDescription control;
    std::vector<std::string_view> words;
    // Words end at blanks, so an attribute value cannot contain a space.
    for (std::string_view rest = content; !rest.empty();) {
      const size_t space = rest.find_first_of(" \t");
      words.push_back(rest.substr(0, space));
      rest = space == std::string_view::npos ? std::string_view() : Trim(rest.substr(space));
    }
    if (words.size() < 2) return LineError(number, "a control needs a kind and a name");
    control.kind = std::string(words[0]);
    if ((depth == 0) != (control.kind == "window")) {
      return LineError(number, "windows stand at the margin and only there");
    }
    Result<std::u16string> name = velotrix::platform::Utf8ToUtf16(words[1]);
    if (!name.ok()) return LineError(number, "name is not UTF-8");
    control.name = *name;
    for (size_t w = 2; w < words.size(); ++w) {
      const size_t equals = words[w].find('=');
      if (equals == std::string_view::npos || equals == 0) {
        return LineError(number, "attribute without \"=\"");
      }
      control.attributes[std::string(words[w].substr(0, equals))] =
          std::string(words[w].substr(equals + 1));
    }
    // Must come before the push_back, which may move the siblings in memory. The pointers dropped
    // here are those to earlier siblings and their descendants; the ancestors that stay in open
    // live in other vectors and do not move.
    open.resize(depth);
    std::vector<ControlDescription>& siblings = depth == 0 ? windows : open.back()->children;
    siblings.push_back(std::move(control));
    open.push_back(&siblings.back());
    return Status::Ok();
  });
  if (!status.ok()) return status;
  return windows;
}

}  // namespace skinweave::detail
