/*
 * Records the browser plug-in for the current user and starts the registration tool once for each
 * control. The plug-in key doubles as the marker of a finished run: it is looked for first, and
 * created before the tool is started. The overload without arguments supplies the real edition,
 * folder and process starter, and passes them to the one that does the work.
 */
#include "plugin_registrar.h"

#include "platform/debug_output.h"
#include "platform/path_text.h"
#include "platform/shell.h"
#include "public/edition.h"
#include "public/path_helpers.h"

namespace velotrix::webpeg {

bool RegisterBrowserPlugins(const PluginRegistrarOptions& options) {
  // Editions 0 to 3 only: -1 (no "pro.dat") and every number above 3 read as unsigned stop here.
  if (static_cast<uint32_t>(options.productType) > static_cast<uint32_t>(kEditionTeskora)) {
    return true;
  }
  {
    CRegistry marker(platform::Hive::kCurrentUser);
    if (marker.Open(kPluginKey)) return true;  // done since the system started
  }
  const std::u16string& dir = options.exeDir;
  {
    CRegistry registry(platform::Hive::kCurrentUser);
    // A failure here does not stop the registrations below; with no marker left, the next run
    // tries everything again.
    if (CreateVolatileKey(registry) == 1) {
      (void)SetPathValue(registry, dir + kPluginLibraryName);
    }
  }
  RunRegsvr32(options, dir + kWebpegFileName);
  RunRegsvr32(options, dir + kWebpeg64FileName);
  return true;
}

bool RegisterBrowserPlugins() {
  PluginRegistrarOptions options;
  options.productType = GetProductType();
  options.exeDir = GetExeDir();
  options.startProgram = [](const std::vector<std::string>& argv) {
    Result<pid_t> started = platform::SpawnDetached(argv);
    return started.ok() ? Status::Ok() : started.status();
  };
  return RegisterBrowserPlugins(options);
}

int CreateVolatileKey(CRegistry& registry) { return registry.CreateVolatile(kPluginKey) ? 1 : 0; }

bool SetPathValue(CRegistry& registry, std::u16string_view path) {
  return registry.SetStringValue(u"Path", path);
}

void RunRegsvr32(const PluginRegistrarOptions& options, std::u16string_view path) {
  Result<std::string> tool = platform::NativePathFromWide(options.exeDir + kRegistrationToolName);
  Result<std::string> control = platform::NativePathFromWide(path);
  // Only the tool beside this program: a relative name would be looked up in PATH.
  if (!tool.ok() || !control.ok() || tool->front() != '/') {
    platform::DebugOutput("pluginregistrar: the program's folder cannot be had\n");
    return;
  }
  // Each path is an argument of its own, so spaces or shell characters in the folder name need no
  // quoting. `startProgram` must be set, as calling an empty std::function throws.
  Status started = options.startProgram({*tool, *control});
  if (!started.ok()) platform::DebugOutput("pluginregistrar: " + started.message() + "\n");
}

}  // namespace velotrix::webpeg
