// regtool: registers a browser control, in place of the system's registration tool. Loads the
// control file and calls its DllRegisterServer (DllUnregisterServer with -u). What a registration
// of one of our builds would overwrite is saved first, and put back when it fails, so that a
// failed registration leaves an earlier one as it was.
//   regtool [-u] <control file>
// Exit codes: 0 done, 1 bad command line, 3 the file cannot be loaded, 4 it lacks the entry
// point, 5 the entry point reports a failure.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/registry_store.h"
#include "platform/system_info.h"
#include "public/text_helpers.h"
#include "registration_backup.h"
#include "webpeg/webpeg.h"

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitLoad = 3;
constexpr int kExitEntryPoint = 4;
constexpr int kExitFailed = 5;

constexpr char kUsage[] =
    "usage: regtool [-u] CONTROL_FILE\n"
    "Registers a browser control (webpeg.so, webpegintl.so, webpeg64.so): loads the file and\n"
    "calls its DllRegisterServer, which registers the control's class and, for webpeg.so and\n"
    "webpegintl.so, the URL scheme whose links start hookline beside it (a desktop entry made\n"
    "the scheme's handler).\n"
    "  -u                unregister instead (DllUnregisterServer)\n"
    "  --help            show this text and end\n"
    "environment:\n"
    "  VELOTRIX_HOME     the data folder that holds the registry hives and desktop entries\n"
    "  VELOTRIX_DEBUG=1  write the debug output to the standard error (on for 1, yes or true)\n"
    "A registration that fails part of the way is taken back: the keys, desktop entry and\n"
    "mimeapps.list line it would overwrite are saved first and put back as they were.\n"
    "exit status: 0 done; 1 wrong arguments; 3 the file cannot be loaded; 4 it lacks the entry\n"
    "point; 5 a part of the registration failed\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

// A file name or a message as one line of text: a control character (a line break in a folder's
// name) is written as \xHH, so that every failure stays the one line it is.
std::string Printable(std::string_view text) { return velotrix::EscapeControlBytes(text); }

// The build in `library`: the identity whose control class its class factory makes; null for a
// control that is none of ours.
const velotrix::webpeg::ControlIdentity* IdentityOf(void* library) {
  using namespace velotrix::webpeg;
  auto getClassObject =
      reinterpret_cast<DllGetClassObjectFunction>(::dlsym(library, kDllGetClassObject));
  if (getClassObject == nullptr) return nullptr;
  for (const ControlIdentity* identity :
       {&kWebpegIdentity, &kWebpegIntlIdentity, &kWebpeg64Identity}) {
    void* factory = nullptr;
    if (getClassObject(identity->controlClassId, kIidClassFactory, &factory) == S_OK &&
        factory != nullptr) {
      static_cast<IUnknown*>(factory)->Release();
      return identity;
    }
  }
  return nullptr;
}

// What a registration of the control in `library` would overwrite, saved; nullopt for a control
// that is none of ours, whose writes regtool cannot know.
velotrix::Result<std::optional<velotrix::webpeg::RegistrationBackup>> SaveBackup(void* library) {
  using velotrix::webpeg::RegistrationBackup;
  const velotrix::webpeg::ControlIdentity* identity = IdentityOf(library);
  if (identity == nullptr) return std::optional<RegistrationBackup>();
  velotrix::Result<velotrix::platform::RegistryStore> store =
      velotrix::platform::RegistryStore::OpenDefault();
  if (!store.ok()) return store.status();
  // The class registration goes where DllRegisterServer puts it: the machine's classes.
  velotrix::Result<RegistrationBackup> saved = RegistrationBackup::Save(
      std::move(*store), *identity, velotrix::webpeg::RegistrationScope::kMachine);
  if (!saved.ok()) return saved.status();
  return std::optional<RegistrationBackup>(std::move(*saved));
}

}  // namespace

int main(int argc, char** argv) {
  // What it and the desktop's tools write for the user (the desktop entry, the default-handler
  // list and the folders made for them) is written by the user alone, whatever the umask.
  (void)velotrix::platform::AddToUmask(022);
  bool unregister = false;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argument == "-u" && !unregister) {
      unregister = true;
    } else if (!argument.empty() && argument[0] != '-' && file.empty()) {
      file = argument;
    } else {
      return Usage();
    }
  }
  if (file.empty()) return Usage();

  // A name without a folder would make the loader search its library path: the file named is
  // the one loaded.
  std::error_code error;
  const std::string path = std::filesystem::absolute(file, error).string();
  const std::string shown = Printable(path);
  if (error || !std::filesystem::is_regular_file(path, error)) {
    std::fprintf(stderr, "regtool: %s: no such file\n", Printable(file).c_str());
    return kExitLoad;
  }
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "regtool: cannot load %s: %s\n", shown.c_str(),
                 Printable(::dlerror()).c_str());
    return kExitLoad;
  }
  const char* entryName =
      unregister ? velotrix::webpeg::kDllUnregisterServer : velotrix::webpeg::kDllRegisterServer;
  // Both entry points have the same type.
  auto entry =
      reinterpret_cast<velotrix::webpeg::DllRegisterServerFunction>(::dlsym(library, entryName));
  if (entry == nullptr) {
    std::fprintf(stderr, "regtool: %s has no entry point %s\n", shown.c_str(), entryName);
    ::dlclose(library);
    return kExitEntryPoint;
  }
  std::optional<velotrix::webpeg::RegistrationBackup> backup;
  if (!unregister) {
    velotrix::Result<std::optional<velotrix::webpeg::RegistrationBackup>> saved =
        SaveBackup(library);
    if (!saved.ok()) {
      ::dlclose(library);
      std::fprintf(stderr,
                   "regtool: %s of %s not begun: what it would overwrite cannot be saved (%s); "
                   "nothing was registered\n",
                   entryName, shown.c_str(), Printable(saved.message()).c_str());
      return kExitFailed;
    }
    backup = std::move(*saved);
  }
  const velotrix::webpeg::HRESULT result = entry();
  if (result == velotrix::webpeg::E_BAD_MODULE_PATH) {
    ::dlclose(library);
    std::fprintf(stderr,
                 "regtool: %s of %s failed: the control cannot name its own file (a folder name "
                 "holding \"\\\" or not UTF-8 is no path of the system); nothing was registered\n",
                 entryName, shown.c_str());
    return kExitFailed;
  }
  if (!velotrix::webpeg::Failed(result)) {
    ::dlclose(library);
    return 0;
  }
  // A registration that failed part of the way is put back as it was before: no half-registered
  // control or scheme is left behind, and an earlier registration that worked stays.
  std::string undone;
  if (backup) {
    const velotrix::Status restored = backup->Restore();
    undone = restored.ok()
                 ? "; what it wrote was taken back"
                 : "; putting back what it overwrote failed: " + Printable(restored.message());
  } else if (!unregister) {
    undone =
        "; what it wrote stays (the control is none of ours: regtool cannot tell what it "
        "overwrote)";
  }
  ::dlclose(library);
  if (result == velotrix::webpeg::E_URL_SCHEME_NOT_REGISTERED) {
    std::fprintf(stderr,
                 "regtool: %s of %s failed: its URL scheme could not be registered (a registry key "
                 "or the desktop entry was refused; VELOTRIX_DEBUG=1 tells which)%s\n",
                 entryName, shown.c_str(), undone.c_str());
    return kExitFailed;
  }
  std::fprintf(stderr, "regtool: %s of %s failed: 0x%08X%s\n", entryName, shown.c_str(),
               static_cast<unsigned>(result), undone.c_str());
  return kExitFailed;
}
