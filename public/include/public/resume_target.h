// Where a transfer that keeps resume files beside its target ("<target>.bak", "<target>.tmp",
// ...) may keep them and put the finished file, without touching a file it did not make: a side
// file that is there already is continued or removed only when the transfer knows it for its own;
// otherwise the transfer moves to the next free name beside the target. Path texts are UTF-8 with
// "\" separators. Any thread; looks at the file system.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace velotrix {

struct ResumeTargetRules {
  // The transfer's files beside a target, as suffixes of the target's path: {".bak", ".tmp"}.
  std::vector<std::string> suffixes;
  // Whether the files at `candidate` + each suffix are this transfer's own, to continue or to
  // start over. Null: none is.
  std::function<bool(const std::string& candidate)> isOurs;
  // Whether another transfer under way holds `candidate`. Null: none does.
  std::function<bool(const std::string& candidate)> isTaken;
};

// `target` itself when no other transfer holds it and its files are this transfer's own or none
// of them exists (a file at the target itself is the caller's to judge: it was chosen). Otherwise
// the first of "stem (1).ext", "stem (2).ext"... beside it (NumberedFileName) that no transfer
// holds and whose files are this transfer's own, or that is free together with all of its files.
// An error when the target has no folder or its name cannot be numbered (not a safe name), or
// when kMaxUniqueNameTries names are taken.
//   "\in\a.bin" beside the user's own "\in\a.bin.bak" -> "\in\a (1).bin"
Result<std::string> ResumeTarget(std::string_view target, const ResumeTargetRules& rules);

}  // namespace velotrix
