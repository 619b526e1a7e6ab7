#include "platform/runtime_folder.h"

#include <unistd.h>

#include "platform/paths.h"
#include "platform/text_encoding.h"

namespace velotrix::platform {

Result<std::string> RuntimeFileName(std::u16string_view name) {
  if (name.empty()) return Status::Error("empty run-time name");
  for (char16_t c : name) {
    if (c == u'/' || c == u'\\' || c == 0) {
      return Status::Error("a run-time name holds \"/\", \"\\\" or a zero character");
    }
  }
  Result<std::string> utf8 = Utf16ToUtf8(name);
  if (!utf8.ok()) return utf8.status().WithContext("run-time name");
  if (*utf8 == "." || *utf8 == "..") return Status::Error("run-time name \"" + *utf8 + "\"");
  if (utf8->size() > kMaxRuntimeNameBytes) return Status::Error("run-time name too long");
  return utf8;
}

Result<std::string> RuntimeSubfolder(std::string_view relative) {
  Result<std::string> run = Paths::FromEnvironment().Native(Folder::kRuntime);
  if (!run.ok()) return run;
  std::string folder = *run;
  // Each level is made private, so the last one is never reached through an open folder.
  size_t start = 0;
  while (start <= relative.size()) {
    size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    folder += "/";
    folder += relative.substr(start, slash - start);
    Status checked = EnsurePrivateFolder(folder);
    if (!checked.ok()) return checked;
    start = slash + 1;
  }
  return folder;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace velotrix::platform
