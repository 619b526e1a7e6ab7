// regtool: registers a browser control, in place of the system's registration tool. Loads the
// control file and calls its DllRegisterServer (DllUnregisterServer with -u). What a registration
// of one of our builds would overwrite is saved first, and put back when it fails, so that a
// failed registration leaves an earlier one as it was. The saved copy is also a journal in the
// registry folder until the registration ends: a run killed part of the way is put back by the
// next run, before it does anything else. One run at a time registers (a lock file).
//   regtool [-u] <control file>
// Exit codes: 0 done, 1 bad command line, 3 the file cannot be loaded, 4 it lacks the entry
// point, 5 the entry point reports a failure.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "desktop_entry.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/lock_file.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/registry_store.h"
#include "platform/system_info.h"
#include "public/text_helpers.h"
#include "reg_helpers.h"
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
    "mimeapps.list line it would overwrite are saved first and put back as they were; one cut\n"
    "short (the program killed) is put back by the next run. One run registers at a time.\n"
    "exit status: 0 done; 1 wrong arguments; 3 the file cannot be loaded; 4 it lacks the entry\n"
    "point; 5 a part of the registration failed\n";

// A wrong command line: one line saying what is wrong, then where the usage is.
int Usage(const std::string& why) {
  std::fprintf(stderr, "regtool: %s (--help shows the usage)\n", why.c_str());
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

// One registration at a time: a journal found is then never that of a run still going.
constexpr char16_t kRegistrationLock[] = u"regtool";
constexpr int kLockTries = 300;
constexpr uint32_t kLockTryMs = 100;
// A journal holds keys and two small desktop files; anything larger is no journal of ours.
constexpr uint64_t kMaxJournalBytes = uint64_t{64} << 20;

using velotrix::Result;
using velotrix::Status;
using velotrix::platform::PathText;

// The journal of a registration under way: what it overwrites, in the private registry folder.
Result<std::string> JournalFile() {
  Result<std::string> folder =
      velotrix::platform::Paths::FromEnvironment().Native(velotrix::platform::Folder::kRegistry);
  if (!folder.ok()) return folder;
  return *folder + "/regtool.journal";
}

// The registration lock, waited for while another run holds it (kLockTries times kLockTryMs).
Result<velotrix::platform::LockFile> AcquireRegistrationLock() {
  for (int tried = 0;; ++tried) {
    Result<velotrix::platform::LockFile> lock =
        velotrix::platform::LockFile::TryAcquire(kRegistrationLock);
    if (!lock.ok() || lock->IsHeld()) return lock;
    if (tried == kLockTries) return Status::Error("another regtool still registers");
    velotrix::platform::SleepMs(kLockTryMs);
  }
}

// Deletes the temporary files that a run killed between writing one and renaming it left beside
// the files a registration writes: the journal, the desktop entries of our schemes and the
// default-handler list (the hives' go with their next use).
void RemoveStaleTemporaries(const std::string& journal) {
  using velotrix::platform::RemoveStaleTemporarySiblings;
  (void)RemoveStaleTemporarySiblings(PathText::FromNative(journal));
  for (const velotrix::webpeg::ControlIdentity* identity :
       {&velotrix::webpeg::kWebpegIdentity, &velotrix::webpeg::kWebpegIntlIdentity}) {
    Result<std::string> entry = velotrix::webpeg::SchemeDesktopFile(identity->urlScheme);
    if (entry.ok()) (void)RemoveStaleTemporarySiblings(PathText::FromNative(*entry));
  }
  Result<std::string> list = velotrix::webpeg::DefaultHandlerListFile();
  if (list.ok()) (void)RemoveStaleTemporarySiblings(PathText::FromNative(*list));
}

// Puts `backup` back with one write of each hive.
Status PutBack(velotrix::webpeg::RegistrationBackup& backup,
               velotrix::webpeg::StoreRegistryKeys& registry) {
  registry.BeginBatch();
  const Status restored = backup.Restore();
  const Status written = registry.CommitBatch();
  return restored.ok() ? written : restored;
}

// Puts back the registration that a run killed part of the way left in `journal`, and deletes
// the journal; Ok with nothing to do. A journal that is no backup is set aside as
// "<journal>.damaged" and told of. An error when the registration cannot be put back: the
// journal stays for the next run.
Status PutBackCutRegistration(const std::string& journal,
                              velotrix::webpeg::StoreRegistryKeys& registry) {
  const PathText path = PathText::FromNative(journal);
  if (!velotrix::platform::PathExists(path)) return Status::Ok();
  Result<std::string> text = velotrix::platform::ReadWholeFile(path, kMaxJournalBytes);
  if (!text.ok()) return text.status();
  Result<velotrix::webpeg::RegistrationBackup> backup =
      velotrix::webpeg::RegistrationBackup::Parse(*text, registry);
  if (!backup.ok()) {
    std::fprintf(stderr, "regtool: the journal %s is damaged (%s); set aside as %s.damaged\n",
                 Printable(journal).c_str(), Printable(backup.message()).c_str(),
                 Printable(journal).c_str());
    return velotrix::platform::MoveFile(path, PathText::FromNative(journal + ".damaged"),
                                        velotrix::platform::MoveOptions{});
  }
  if (Status put = PutBack(*backup, registry); !put.ok()) return put;
  std::fputs("regtool: a registration cut short by an earlier run was taken back\n", stderr);
  return velotrix::platform::RemoveFile(path);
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
    } else if (argument == "-u") {
      return Usage("-u given twice");
    } else if (argument.empty() || argument[0] == '-') {
      return Usage("unknown argument \"" + Printable(argument) + "\"");
    } else if (!file.empty()) {
      return Usage("one control file only, not also \"" + Printable(argument) + "\"");
    } else {
      file = argument;
    }
  }
  if (file.empty()) return Usage("no control file");

  // Before anything else: a registration an earlier run left half done is put back whole.
  Result<velotrix::platform::LockFile> lock = AcquireRegistrationLock();
  Result<std::unique_ptr<velotrix::webpeg::StoreRegistryKeys>> registry =
      velotrix::webpeg::OpenUserRegistry();
  Result<std::string> journal = JournalFile();
  Status ready = !lock.ok() ? lock.status() : !registry.ok() ? registry.status() : journal.status();
  if (ready.ok()) {
    RemoveStaleTemporaries(*journal);
    ready = PutBackCutRegistration(*journal, **registry);
    if (!ready.ok()) ready = ready.WithContext("a registration cut short cannot be put back");
  }
  if (!ready.ok()) {
    std::fprintf(stderr, "regtool: nothing was done: %s\n", Printable(ready.message()).c_str());
    return kExitFailed;
  }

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
  // What a registration of one of our builds would overwrite, saved, in the journal too; none for
  // a control that is none of ours, whose writes regtool cannot know.
  std::optional<velotrix::webpeg::RegistrationBackup> backup;
  const velotrix::webpeg::ControlIdentity* identity = unregister ? nullptr : IdentityOf(library);
  if (identity != nullptr) {
    // The class registration goes where DllRegisterServer puts it: the machine's classes.
    Result<velotrix::webpeg::RegistrationBackup> saved = velotrix::webpeg::RegistrationBackup::Save(
        **registry, *identity, velotrix::webpeg::RegistrationScope::kMachine);
    Status journaled = saved.status();
    if (saved.ok()) {
      journaled = velotrix::platform::ReplaceFileAtomically(
          PathText::FromNative(*journal), saved->Serialize(),
          velotrix::platform::NewEntries::kPrivate);
    }
    if (!journaled.ok()) {
      ::dlclose(library);
      std::fprintf(stderr,
                   "regtool: %s of %s not begun: what it would overwrite cannot be saved (%s); "
                   "nothing was registered\n",
                   entryName, shown.c_str(), Printable(journaled.message()).c_str());
      return kExitFailed;
    }
    backup = std::move(*saved);
  }
  const velotrix::webpeg::HRESULT result = entry();
  ::dlclose(library);
  if (!velotrix::webpeg::Failed(result) || result == velotrix::webpeg::E_BAD_MODULE_PATH) {
    // Done, or nothing written: the journal has no more use.
    if (backup) (void)velotrix::platform::RemoveFile(PathText::FromNative(*journal));
    if (result == velotrix::webpeg::E_BAD_MODULE_PATH) {
      std::fprintf(stderr,
                   "regtool: %s of %s failed: the control cannot name its own file (a folder name "
                   "holding \"\\\" or not UTF-8 is no path of the system); nothing was "
                   "registered\n",
                   entryName, shown.c_str());
      return kExitFailed;
    }
    return 0;
  }
  // A registration that failed part of the way is put back as it was before: no half-registered
  // control or scheme is left behind, and an earlier registration that worked stays.
  std::string undone;
  if (backup) {
    Status restored = PutBack(*backup, **registry);
    if (restored.ok()) restored = velotrix::platform::RemoveFile(PathText::FromNative(*journal));
    undone = restored.ok() ? "; what it wrote was taken back"
                           : "; putting back what it overwrote failed (the next run tries "
                             "again): " +
                                 Printable(restored.message());
  } else if (!unregister) {
    undone =
        "; what it wrote stays (the control is none of ours: regtool cannot tell what it "
        "overwrote)";
  }
  if (result == velotrix::webpeg::E_URL_SCHEME_NOT_REGISTERED) {
    std::fprintf(stderr,
                 "regtool: %s of %s failed: its URL scheme could not be registered (the line "
                 "before says why)%s\n",
                 entryName, shown.c_str(), undone.c_str());
    return kExitFailed;
  }
  std::fprintf(stderr, "regtool: %s of %s failed: 0x%08X%s\n", entryName, shown.c_str(),
               static_cast<unsigned>(result), undone.c_str());
  return kExitFailed;
}
