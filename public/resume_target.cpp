/*
 * Chooses the path a transfer writes to: the wanted target if it is usable, otherwise the first
 * usable numbered name in the same folder. One check serves both, and its order matters: a taken
 * name is refused even if it is ours, and our own name is accepted despite its side files. Paths
 * are only looked up; nothing is created or reserved.
 */
#include "public/resume_target.h"

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "public/safe_file_name.h"
#include "public/string_conversion.h"

namespace velotrix {
namespace {

bool AnythingAt(const std::string& utf8PathText) {
  return platform::PathExists(platform::PathText(Utf8ToUnicode(utf8PathText)));
}

}  // namespace

Result<std::string> ResumeTarget(std::string_view target, const ResumeTargetRules& rules) {
  // `mustBeFree`: a numbered name is taken when anything stands at it; the target was chosen.
  auto usable = [&](const std::string& candidate, bool mustBeFree) {
    if (rules.isTaken && rules.isTaken(candidate)) return false;
    if (rules.isOurs && rules.isOurs(candidate)) return true;
    if (mustBeFree && AnythingAt(candidate)) return false;
    for (const std::string& suffix : rules.suffixes) {
      if (AnythingAt(candidate + suffix)) return false;
    }
    return true;
  };
  const std::string path(target);
  if (usable(path, false)) return path;
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return Result<std::string>::Error("no folder in " + path);
  const std::string folder = path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  for (int n = 1; n < kMaxUniqueNameTries; ++n) {
    // A name refused here ends the search with that error; no further number is tried.
    Result<std::string> candidate = SafeFilePath(folder, NumberedFileName(name, n));
    if (!candidate) return candidate;
    if (usable(*candidate, true)) return candidate;
  }
  return Result<std::string>::Error("no free file name beside " + path);
}

}  // namespace velotrix
