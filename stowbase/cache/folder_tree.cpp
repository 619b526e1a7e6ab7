#include "cache/folder_tree.h"

#include <filesystem>
#include <system_error>

#include "platform/path_text.h"

namespace velotrix::detail {

Status RemoveFolderTree(const std::string& folderGbk) {
  Result<std::string> native = platform::PathText(folderGbk).ToNative();
  if (!native.ok()) return native.status().WithContext("remove folder");
  std::error_code error;
  // remove_all removes symbolic links themselves and never descends through them.
  std::filesystem::remove_all(std::filesystem::path(*native), error);
  if (error) return Status::Error("remove folder " + *native + ": " + error.message());
  return Status::Ok();
}

}  // namespace velotrix::detail
