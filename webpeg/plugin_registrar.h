// PluginRegistrar's work: once per start of the system, for the Chinese editions only, record the
// Mozilla browser plug-in in the current user's registry (a volatile key that is also the marker
// of the work done) and register the two controls with the registration tool, started beside
// this program and not waited for. Runs on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "public/registry.h"

namespace velotrix::webpeg {

// The plug-in's key under HKEY_CURRENT_USER: its identifier is "@" + the product's web domain +
// "/" + the plug-in's short name.
inline constexpr char16_t kPluginKey[] = u"Software\\MozillaPlugins\\@velotrix.example/npvelotrix";
// Files beside the program: the plug-in library (not part of this system), the two controls and
// the registration tool.
inline constexpr char16_t kPluginLibraryName[] = u"npvelotrix.so";
inline constexpr char16_t kWebpegFileName[] = u"webpeg.so";
inline constexpr char16_t kWebpeg64FileName[] = u"webpeg64.so";
inline constexpr char16_t kRegistrationToolName[] = u"regtool";

struct PluginRegistrarOptions {
  int32_t productType = -1;  // the edition number (GetProductType)
  std::u16string exeDir;     // the program's folder as path text with its trailing "\"
  // Starts a program from an argument vector without waiting for it (SpawnDetached).
  std::function<Status(const std::vector<std::string>& argv)> startProgram;
};

// Does the work with the edition, folder and program starter of `options`. True.
bool RegisterBrowserPlugins(const PluginRegistrarOptions& options);
// The same for this process: GetProductType(), GetExeDir() and SpawnDetached.
bool RegisterBrowserPlugins();

// Creates the plug-in key, volatile, on `registry` (which holds HKEY_CURRENT_USER) and holds it:
// 1, or 0 when it cannot be created.
int CreateVolatileKey(CRegistry& registry);

// Sets the text value "Path" of the key `registry` holds. False when it cannot be set.
bool SetPathValue(CRegistry& registry, std::u16string_view path);

// Starts the registration tool of `exeDir` on the control file `path` (path texts), with an
// argument vector, not waited for; a failure to start is not noticed.
void RunRegsvr32(const PluginRegistrarOptions& options, std::u16string_view path);

}  // namespace velotrix::webpeg
