// Settings of the deployment: "key = value" lines of velotrix.conf, read once per process from the
// file named by VELOTRIX_CONF, else from velotrix.conf beside the executable. Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/export.h"
#include "platform/status.h"

namespace velotrix::platform {

// The value of `key` (case matters), or `fallback` when the file or the key is missing.
// Lines: "key = value", white space around key and value ignored; a line whose first non-blank
// character is "#" is a comment (a "#" inside a value belongs to it: the keys hold "#"); lines
// without "=" are ignored; when a key repeats, the last line wins.
//   "frame_key = Vx7#kQ2m" -> DeploySetting("frame_key") == "Vx7#kQ2m"
VELOTRIX_EXPORT std::string DeploySetting(std::string_view key, std::string_view fallback = {});

// Ok when the settings file was read; else why not, naming the file (the settings then all take
// their fallbacks), for a program that cannot run on fallbacks to say at its start:
//   "the settings file \"/opt/velotrix/velotrix.conf\" cannot be read: No such file or directory"
VELOTRIX_EXPORT Status DeploySettingsStatus();

// Ok when the settings file was read and gives `key` a value, of `length` bytes when `length` is
// not 0; else the error of DeploySettingsStatus, or one naming the file and the key:
//   "the settings file \"/opt/velotrix/velotrix.conf\" lacks frame_key"
//   "the settings file \"/opt/velotrix/velotrix.conf\": frame_key must hold 32 characters, not 5"
VELOTRIX_EXPORT Status RequireDeploySetting(std::string_view key, size_t length = 0);

// Forgets the cached file so that the next DeploySetting reads it again (after a test changed
// VELOTRIX_CONF or the file).
VELOTRIX_EXPORT void ReloadDeploySettingsForTesting();

}  // namespace velotrix::platform
