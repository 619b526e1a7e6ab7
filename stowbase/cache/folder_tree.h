// Removal of a folder with everything in it, in place of the shell's silent delete operation.
// Safe from any thread.
#pragma once

#include <string>

#include "platform/status.h"

namespace velotrix::detail {

// Deletes the folder named by the GBK path text and its whole content, without following links
// (a link inside is removed, not what it points to). Success when nothing is there.
Status RemoveFolderTree(const std::string& folderGbk);

}  // namespace velotrix::detail
