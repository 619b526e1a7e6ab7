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

}  // namespace velotrix::peerworks
