#include "voice_engine_guard.h"

#include "peer_environment.h"
#include "platform/file_system.h"
#include "platform/profile_text.h"

namespace velotrix::peerworks {
namespace {

constexpr size_t kMaxGuardFileBytes = 64 * 1024;

}  // namespace

bool StartVoiceEngineGuarded(const std::string& folder, MediaEngines& media) {
  const std::string path = folder + "/gips.ini";
  const platform::PathText file = platform::PathText::FromNative(path);
  if (platform::PathExists(file)) {
    Result<std::string> text = platform::ReadWholeFile(file, kMaxGuardFileBytes);
    if (!text.ok() || platform::ReadProfileInt(*text, "GIPS", "INIT", 0) != 1) return false;
    media.InitVocalis();
    return true;
  }
  // Failed writes are ignored: without the file the engine starts as on a first start.
  // The per-user data folder: the user's alone, whatever the umask.
  (void)platform::CreateDirectories(platform::PathText::FromNative(folder),
                                    platform::NewEntries::kOwnerWritesOnly);
  (void)platform::ReplaceFileAtomically(file, platform::WriteProfileString("", "GIPS", "INIT", "0"),
                                        platform::NewEntries::kOwnerWritesOnly);
  media.InitVocalis();
  Result<std::string> text = platform::ReadWholeFile(file, kMaxGuardFileBytes);
  (void)platform::ReplaceFileAtomically(
      file, platform::WriteProfileString(text.ok() ? *text : std::string(), "GIPS", "INIT", "1"),
      platform::NewEntries::kOwnerWritesOnly);
  return true;
}

}  // namespace velotrix::peerworks
