// The voice engine's start-up guard: "gips.ini" (section "GIPS", key "INIT") in the per-user data
// folder. A first start writes INIT=0, starts the engine, then writes INIT=1; later starts start
// the engine only when INIT reads 1. An engine start that never returns so leaves 0 behind, and
// the next start of the program skips the voice engine. Safe from any thread.
#pragma once

#include <string>

namespace velotrix::peerworks {

class MediaEngines;

// Runs the guard around MediaEngines::InitVocalis with the file in `folder` (native, created when
// missing). Returns whether the engine was started. A missing or unwritable folder or file does
// not stop anything but the engine's start as the rules above say.
bool StartVoiceEngineGuarded(const std::string& folder, MediaEngines& media);

// INI helpers of the guard, over the file's text (lines "[section]" and "key=value", names
// compared without case, as the system's profile functions do).
// The integer of the key (leading digits, optional sign); `fallback` when absent.
int ReadProfileInt(const std::string& text, const std::string& section, const std::string& key,
                   int fallback);
// The text with the key set to `value`, the section and the key added when missing.
std::string WriteProfileString(const std::string& text, const std::string& section,
                               const std::string& key, const std::string& value);

}  // namespace velotrix::peerworks
