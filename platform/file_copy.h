// The one copy through a temporary file of this library, behind MoveFile across file systems and
// CopyFileReplacing. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"

namespace velotrix::platform::detail {

struct CopyRule {
  // A link at `from`: re-created at `to` with the same target text (a move) when true; refused
  // when false (a copy). Either way a link is never followed and its target never copied.
  bool recreateLinks = false;
  // Else a file (or link) at `to` fails the copy, and is left as it is.
  bool replaceExisting = true;
  // The copy's permission bits: the source's (07777) when true; else those of the regular file it
  // replaces (0777), else newFileMode & 0777.
  bool keepSourceMode = false;
  uint32_t newFileMode = 0644;
};

// Copies the regular file (or, as `rule` says, the link) at the native path `from` to a
// temporary file beside `to`, flushes it and renames it to `to`, so `to` holds the old content or
// the new, never a part. `from` stays. Errors: `from` is a link refused, a folder, not a regular
// file, or cannot be read; `to` is a folder, exists and may not be replaced, or cannot be
// written; then no temporary file is left.
Status CopyThroughTemporary(const std::string& from, const std::string& to, const CopyRule& rule);

}  // namespace velotrix::platform::detail
