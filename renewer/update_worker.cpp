// The update worker: modes, the version list and the downloads of CMainFrame.
#include "main_frame.h"
#include "platform/clock.h"
#include "platform/compound_file.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/file_version.h"
#include "platform/folder.h"
#include "platform/path_text.h"
#include "platform/registry_store.h"
#include "platform/shell.h"
#include "platform/window_property.h"
#include "public/edition.h"
#include "public/number_text.h"
#include "public/string_conversion.h"
#include "public/text_join.h"
#include "public/wide_format.h"
#include "skinweave/skinweave.h"
#include "update_signature.h"

namespace velotrix::renewer {
namespace {

using platform::Hive;
using platform::RegistryStore;
using platform::RegistryValue;

// Longest installer fetched.
constexpr uint64_t kMaxDownloadedInstallerBytes = uint64_t{1} << 31;
// "Version" is read into 256 bytes with its terminating zero.
constexpr size_t kMaxFlagVersionChars = 127;

// Lets addresses be put together from keys written with backslashes. Backslashes that come from
// the settings are turned as well.
std::u16string ToForwardSlashes(std::u16string text) {
  for (char16_t& c : text) {
    if (c == u'\\') c = u'/';
  }
  return text;
}

// Reading, writing and clearing the flags all go through this key, so they must keep using the
// same suffix.
std::u16string FlagsKey() { return AppendProductSuffix(kUpdateFlagsKey); }

// The system database of the edition as the version list names it.
std::u16string GetEditionSysDbName() {
  // CollectSectionFiles and CheckStagedFiles pass over AppData entries with another name, so an
  // edition takes just its own database. Each name begins with "sys_", which StagedPath relies on.
  switch (GetProductType()) {
    case kEditionPexa:
      return u"sys_pexo.db";
    case kEditionRindal:
      return u"sys_rindal.db";
    case kEditionTeskora:
      return u"sys_tesk.db";
    case kEditionInner:
      return u"sys_norvaldqz.db";
    case kEditionEnglish:
      return u"sys_zelmar.db";
    default:
      return u"sys_zelcn.db";
  }
}

// Appended directly to the download address, so each name brings its trailing slash. Empty means
// the installer lies at the address itself.
std::u16string FullInstallerFolder() {
  switch (GetProductType()) {
    case kEditionPexa:
      return u"pexo/";
    case kEditionRindal:
      return u"rindal/";
    case kEditionTeskora:
      return u"tesk/";
    case kEditionInner:
    case kEditionEnglish:
      return u"";
    default:
      return u"zelcn/";
  }
}

std::u16string VersionText(const platform::FileVersion& version) {
  return WideFormat(u"%d.%d.%d.%d", version.mostSignificant >> 16, version.mostSignificant & 0xFFFF,
                    version.leastSignificant >> 16, version.leastSignificant & 0xFFFF);
}

std::array<uint32_t, 4> VersionNumbers(const platform::FileVersion& version) {
  return {version.mostSignificant >> 16, version.mostSignificant & 0xFFFF,
          version.leastSignificant >> 16, version.leastSignificant & 0xFFFF};
}

bool IsHttpsAddress(std::u16string_view address) {
  constexpr std::u16string_view kScheme = u"https://";
  if (address.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    const char16_t c =
        address[i] >= u'A' && address[i] <= u'Z' ? address[i] + (u'a' - u'A') : address[i];
    if (c != kScheme[i]) return false;
  }
  return true;
}

// A path that cannot be converted becomes empty text; the caller gets no separate error.
std::string Native(const std::u16string& path) {
  return platform::NativePathFromWide(path).value_or("");
}

}  // namespace

void CMainFrame::Log(const std::string& line) const { WriteLogLine(options_.log, line); }

// Refuses unless both versions parse, so an installed version that cannot be read stops the update
// instead of counting as very old.
Status CMainFrame::CheckTargetIsNewer() const {
  const std::u16string installed = settings_.Value(kKeyCurrentVersion);
  const std::optional<std::array<uint32_t, 4>> target = ParseVersionNumbers(run_.targetVersion);
  const std::optional<std::array<uint32_t, 4>> current = ParseVersionNumbers(installed);
  if (!target) return Status::Error("target version is not a version");
  if (!current) return Status::Error("installed version is not a version");
  if (*target <= *current) {
    return Status::Error("target version " + UnicodeToUtf8(run_.targetVersion) +
                         " is not newer than the installed " + UnicodeToUtf8(installed));
  }
  return Status::Ok();
}

// Runs one update from start to end and then closes the window on every path. The full way starts
// its installer inside RunFullUpdate, while the incremental way only stages files, which
// InstallStagedUpdate then puts in place. A requested stop is not reported as a failure.
void CMainFrame::UpdateWorker() {
  tray_.EnableBalloons();
  bool succeeded = false;
  if (run_.fullFlag != 0) {
    succeeded = RunFullUpdate();
  } else {
    succeeded = RunIncrementalUpdate();
    // A failed installation is reported here and leaves `succeeded` true, so the block below
    // neither shows a second box nor restarts the messenger.
    if (succeeded && !InstallStagedUpdate() && !StopRequested()) ReportUpdateFailure();
  }
  if (!succeeded && !StopRequested()) {
    failed_.store(true, std::memory_order_release);
    // A failed full download shows no box: its log line and the exit status tell it.
    if (run_.fullFlag == 0 && run_.mode != 1) ReportUpdateFailure();
    // After a failed download in mode 0 the messenger is started again; the other modes do not do
    // this.
    if (run_.mode == 0) RestartMessenger();
  }
  CloseFromWorker();
}

// Sets the failure mark itself because the path of a failed installation does not set it
// beforehand. The tray icon and the window go away before the box appears.
void CMainFrame::ReportUpdateFailure() {
  failed_.store(true, std::memory_order_release);
  tray_.Remove();
  platform::ShowWindow(hwnd, false);
  ShowMessageBox(package_->GetText(u"Tips"), GetSkinText(u"renewer_UpdateFail"), hwnd, 0);
}

// The result can be dropped because Spawn has already logged a failure.
void CMainFrame::RestartMessenger() { (void)Spawn({options_.messengerProgram}); }

// A spawn function given in the options takes the place of the platform's. `argv` must not be
// empty, since its first element is named in the log line.
Status CMainFrame::Spawn(const std::vector<std::string>& argv) {
  Status status = options_.spawn ? options_.spawn(argv) : platform::SpawnDetached(argv).status();
  if (!status.ok()) Log("cannot start " + argv.front() + ": " + status.message());
  return status;
}

// True when the flags name this very target version as downloaded. It then also does the finishing
// steps, with a wait of one second and without writing the flags again, so the caller must not
// call FinishDownload itself.
bool CMainFrame::IsUpdateAlreadyDownloaded() {
  Result<RegistryStore> store = RegistryStore::OpenDefault();
  if (!store.ok()) return false;
  Result<RegistryValue> flag = store->GetValue(Hive::kCurrentUser, FlagsKey(), u"bUpdate");
  Result<RegistryValue> version = store->GetValue(Hive::kCurrentUser, FlagsKey(), u"Version");
  // A missing value, a wrong type or an overlong version counts as not downloaded, which leads to
  // a fresh download and not to an error.
  if (!flag.ok() || !version.ok() || flag->type != platform::RegistryType::kNumber ||
      version->type == platform::RegistryType::kNumber ||
      version->text.size() > kMaxFlagVersionChars) {
    return false;
  }
  // RunIncrementalUpdate writes 1 and RunFullUpdate writes 2.
  if ((flag->number != 1 && flag->number != 2) || version->text != run_.targetVersion) return false;
  FinishDownload(1000, false, 0);
  return true;
}

// Removes the values but leaves the key. A store that cannot be opened or a key that does not
// exist is passed over silently.
void CMainFrame::ClearUpdateFlags() {
  Result<RegistryStore> store = RegistryStore::OpenDefault();
  if (!store.ok() || !store->KeyExists(Hive::kCurrentUser, FlagsKey()).value_or(false)) return;
  for (const char16_t* name : {u"bInstall", u"bUpdate", u"Version"}) {
    (void)store->DeleteValue(Hive::kCurrentUser, FlagsKey(), name);
  }
}

// Ends a download: records it if asked, shows it, waits, tells the waiting windows in some modes
// and finally sets the state. Call it only after the files have been verified, because a later run
// trusts the flags enough to skip the download.
void CMainFrame::FinishDownload(uint32_t waitMs, bool writeFlags, uint32_t flagValue) {
  if (writeFlags) {
    Result<RegistryStore> store = RegistryStore::OpenDefault();
    // `written` carries the first error through the steps, so later ones are skipped and one line
    // is logged. Failing to write the flags does not fail the update; a later run just cannot
    // reuse the download.
    Status written = store.ok() ? store->CreateKey(Hive::kCurrentUser, FlagsKey(),
                                                   platform::KeyLifetime::kVolatile)
                                : store.status();
    if (written.ok()) {
      written = store->SetValue(Hive::kCurrentUser, FlagsKey(), u"bUpdate",
                                RegistryValue::Number(flagValue));
    }
    if (written.ok()) {
      written = store->SetValue(Hive::kCurrentUser, FlagsKey(), u"Version",
                                RegistryValue::String(run_.targetVersion));
    }
    if (!written.ok()) Log("update flags: " + written.message());
  }
  ShowDownloadFinished();
  platform::SleepMs(waitMs);
  // Mode 0 posts nothing here, since this process itself goes on to install.
  if (run_.mode == 1 || run_.mode == 2 || run_.mode == 5) {
    platform::ShowWindow(hwnd, false);
    platform::PostMessageToPropertyHolders(AppendProductSuffix(kUpdateReadyProperty),
                                           kWmUpdateReady, 0, 0);
  }
  // Stored last and with release order, so a thread that reads 1 with acquire order also sees
  // everything written before it.
  state_.store(1, std::memory_order_release);
}

// Makes the download object on first use and sets it up for the requests that follow. It must
// succeed before Download is called, which never creates one.
bool CMainFrame::StartDownloader() {
  webfetch::IDownloadObject* downloader = nullptr;
  {
    platform::MutexLock guard(&downloaderLock_);
    // Tested under the lock that guards downloader_, so no object is made for a run already told
    // to stop.
    if (StopRequested()) return false;
    if (downloader_ == nullptr) downloader_ = CreateDownloadObject();
    downloader = downloader_;
  }
  if (downloader == nullptr) return false;
  downloader->SetObserver(this);
  if (!options_.caFile.empty()) downloader->SetCaFile(options_.caFile);
  // The proxy settings are applied for type 1 only; with other values SetProxy is not called.
  if (Atol32(UnicodeToAnsi(settings_.Value(kKeyProxyType))) == 1) {
    const std::u16string hostAndPort = settings_.Value(kKeyProxyHostAndPort);
    // Split at the first colon: "proxy:8080" gives the host "proxy" and the port 8080.
    const size_t colon = hostAndPort.find(u':');
    const std::u16string host = colon == std::u16string::npos ? u"" : hostAndPort.substr(0, colon);
    const std::u16string port =
        colon == std::u16string::npos ? hostAndPort : hostAndPort.substr(colon + 1);
    const int32_t portNumber = Atol32(UnicodeToAnsi(port));
    // A port outside 0 to 65535 is passed as 0, because a plain cast would wrap it: 65537 would
    // become port 1.
    downloader->SetProxy(
        webfetch::kProxyHttp, host,
        portNumber >= 0 && portNumber <= 0xFFFF ? static_cast<uint16_t>(portNumber) : 0,
        settings_.Value(kKeyProxyLogin), settings_.Value(kKeyProxyPassword));
  }
  return true;
}

// Fetches one address into one file and waits for the result. The stop test at the start also ends
// a queue of files between two downloads.
bool CMainFrame::Download(const std::u16string& address, const std::u16string& localPath,
                          uint64_t maxBytes) {
  if (StopRequested()) return false;
  webfetch::IDownloadObject* downloader = nullptr;
  {
    // Made by this thread; the window's thread only stops it until this thread has been joined.
    platform::MutexLock guard(&downloaderLock_);
    // Only the pointer is taken under the lock. Holding it during Run would keep the window's
    // thread from reaching the object to stop it.
    downloader = downloader_;
  }
  if (downloader == nullptr) return false;
  downloader->SetRequest(address, localPath, maxBytes);
  if (downloader->Run(1) != 0) return true;
  // The error text is read before the request is closed.
  Log("download of " + UnicodeToUtf8(address) + " failed: " + downloader->LastError());
  downloader->CloseRequest();
  return false;
}

// Stages the files that differ from the installed ones. The order matters: local checks come
// first, then the staging folder is emptied, the list is fetched and verified, the files it names
// are fetched and compared, and the flags are written last, so they never announce a partial set.
bool CMainFrame::RunIncrementalUpdate() {
  // Other modes download nothing and count as success, so UpdateWorker goes straight on to
  // InstallStagedUpdate.
  if (run_.mode != 0 && run_.mode != 1 && run_.mode != 2 && run_.mode != 5) return true;
  if (Status folder = CheckPrivateFolders(); !folder.ok()) {
    Log("private folders: " + folder.message());
    return false;
  }
  // Comes before the staging folder is cleared; the other way round, the files to be reused would
  // be gone.
  if (IsUpdateAlreadyDownloaded()) return true;
  // The addresses and the installed version come from this file, so nothing can be fetched or
  // compared without it.
  if (!settings_.FileExisted()) {
    Log("no settings file from the messenger");
    ClearUpdateFlags();
    return false;
  }
  // The version names the staged version list: it must not lead out of the staging folder.
  if (!IsPlainFileName(run_.targetVersion)) {
    Log("target version is not a plain name");
    return false;
  }
  // No downgrade, and no replay of an older signed list.
  if (Status newer = CheckTargetIsNewer(); !newer.ok()) {
    Log("refused: " + newer.message());
    return false;
  }
  // Over plain HTTP only the signature and the SHA-256 of the list vouch for what comes.
  if (UnsignedListAllowed() && (!IsHttpsAddress(settings_.Value(kKeyVersionListUrl)) ||
                                !IsHttpsAddress(settings_.Value(kKeyVersionDownloadUrl)))) {
    Log("refused: an unsigned version list and its files are taken over https:// only");
    return false;
  }
  const std::u16string staging = StagingFolder();
  // A staging folder that is a link is refused here, before anything is cleared through it.
  Status created = ClearStagingFolder(staging);
  if (created.ok()) created = PreparePrivateFolder(staging);
  // Each step runs only if the ones before it succeeded, so `created` keeps the first error.
  for (const char16_t* sub : {u"\\bin", u"\\skin", u"\\res", u"\\AppData"}) {
    if (created.ok()) {
      created = platform::CreateDirectories(staging + sub, platform::NewEntries::kPrivate);
    }
  }
  if (!created.ok()) {
    Log("staging folder: " + created.message());
    return false;
  }
  auto failed = [&] {
    // Nothing half-downloaded may be installed later.
    (void)ClearStagingFolder(staging);
    return false;
  };
  if (!StartDownloader()) return failed();
  versionListAddress_ =
      ToForwardSlashes(WideFormat(u"%s\\?versionNum=%s", settings_.Value(kKeyVersionListUrl),
                                  settings_.Value(kKeyCurrentVersion)));
  const std::u16string listPath = staging + u"\\" + run_.targetVersion + u".xml";
  if (!Download(versionListAddress_, listPath, kMaxVersionListBytes)) return failed();
  // An empty list, or one whose size cannot be read, is a failed download.
  if (platform::FileSize(listPath).value_or(0) == 0) return failed();
  // Read once into memory; the signature check and the parser below both use these bytes, so a
  // change to the file in between has no effect.
  Result<std::string> list = platform::ReadWholeFile(listPath, kMaxVersionListBytes);
  if (!list.ok()) {
    Log("version list: " + list.message());
    return failed();
  }
  if (!UnsignedListAllowed()) {
    // Beside the list: its address with ".sig" after the list's part, the same query.
    const std::u16string signatureAddress =
        ToForwardSlashes(WideFormat(u"%s.sig\\?versionNum=%s", settings_.Value(kKeyVersionListUrl),
                                    settings_.Value(kKeyCurrentVersion)));
    if (!Download(signatureAddress, listPath + u".sig", kMaxSignatureBytes)) return failed();
    Status verified =
        VerifyVersionList(options_.publicKey, run_.targetVersion, *list, listPath + u".sig");
    if (!verified.ok()) {
      Log("version list refused: " + verified.message());
      return failed();
    }
  }
  // Must stay after the signature check: parsing fills the download queue from what the list says.
  Status parsed = ParseVersionListBytes(*list);
  if (!parsed.ok()) {
    Log(parsed.message());
    return failed();
  }
  // An empty queue succeeds at once, so a list whose files are all current still ends as a
  // finished download.
  if (!DownloadQueuedFiles()) return failed();
  FinishDownload(0, true, 1);
  platform::SleepMs(10);
  return true;
}

// Starts with an empty queue, so entries of an earlier list cannot be mixed in. The first refused
// entry ends the parse and may leave the queue partly filled; the caller must then not download
// from it.
Status CMainFrame::ParseVersionListBytes(std::string_view bytes) {
  Result<std::vector<VersionSection>> sections = ParseVersionList(bytes);
  if (!sections.ok()) return sections.status();
  downloadQueue_.clear();
  expectedHashes_.clear();
  for (const VersionSection& section : *sections) {
    Status collected = CollectSectionFiles(section);
    if (!collected.ok()) return collected;
  }
  return Status::Ok();
}

// The size and the hash go into two maps under the same key, and DownloadQueuedFiles needs both. A
// key queued twice keeps the later entry's values.
void CMainFrame::Queue(const std::u16string& key, const VersionEntry& entry) {
  expectedBytes_.fetch_add(entry.size, std::memory_order_relaxed);
  downloadQueue_[key] = entry.size;
  expectedHashes_[key] = entry.sha256;
}

// Queues the entries of one section that the installation lacks or has in another version. One
// entry that fails its check refuses the whole list, not just that file.
Status CMainFrame::CollectSectionFiles(const VersionSection& section) {
  const std::u16string root = InstallRoot();
  const std::u16string messenger = kMessengerProgramName + GetProductTagOf(GetProductType());
  for (const VersionEntry& entry : section.entries) {
    if (section.name == "AppData") {
      // Skipped before the check, so a faulty entry for another edition's database does not stop
      // this one. The matching database is queued without comparing it to the installed one.
      if (entry.name != GetEditionSysDbName()) continue;
      Status checked = CheckVersionEntry(section.name, entry, !UnsignedListAllowed());
      if (!checked.ok()) return checked;
      Queue(u"\\AppData\\" + entry.name, entry);
      continue;
    }
    if (section.name == "other") continue;
    Status checked = CheckVersionEntry(section.name, entry, !UnsignedListAllowed());
    if (!checked.ok()) return checked;
    // The entry "a.dll" in "bin" gives "\bin\a.dll". The key serves as the path below the install
    // root, as part of the download address and, through StagedPath, as the path in the staging
    // folder.
    const std::u16string key = JoinText16(u"\\", AnsiToUnicode(section.name), u"\\", entry.name);
    bool current = false;
    if (section.name == "bin") {
      // The list names the messenger program without the product tag, but it is installed with the
      // tag, so the tagged file is the one to compare.
      const std::u16string installed = entry.name == kMessengerProgramName
                                           ? JoinText16(root, u"\\bin\\", messenger)
                                           : JoinText16(root, key);
      const std::optional<platform::FileVersion> version = platform::ReadFileVersion(installed);
      // A file that is missing or has no version information is not current and is queued without
      // the test for an older version.
      current = version.has_value() && VersionText(*version) == entry.version;
      // A program is never replaced by an older one (skin and res "versions" are stream names).
      if (version.has_value() && !current) {
        const std::optional<std::array<uint32_t, 4>> listed = ParseVersionNumbers(entry.version);
        if (!listed || *listed < VersionNumbers(*version)) {
          return Status::Error("version list: bin entry \"" + UnicodeToUtf8(entry.name) + "\": " +
                               UnicodeToUtf8(entry.version) + " is older than the installed " +
                               UnicodeToUtf8(VersionText(*version)));
        }
      }
    } else {
      // These files hold their version as the name of a stream inside them. A file that cannot be
      // read counts as outdated and is fetched again.
      current = platform::CompoundFileHasStream(root + key, entry.version).value_or(false);
    }
    if (!current) Queue(key, entry);
  }
  return Status::Ok();
}

// Maps a list key to its path in the staging folder: "\AppData\sys_zelcn.db" becomes
// "\AppData\sys.db", and the messenger program gets its product tag. DownloadQueuedFiles and
// CheckStagedFiles must both use this mapping, or staged files would look unlisted.
std::u16string CMainFrame::StagedPath(const std::u16string& key) const {
  if (key.find(u"AppData\\sys_") != std::u16string::npos) return u"\\AppData\\sys.db";
  const std::u16string messenger = std::u16string(u"\\bin\\") + kMessengerProgramName;
  if (key == messenger) return messenger + GetProductTagOf(GetProductType());
  return key;
}

// Takes the queue's first entry until none is left. An entry is removed only after its file has
// passed the size and hash checks; the first failure ends the run, and the caller then clears the
// staging folder.
bool CMainFrame::DownloadQueuedFiles() {
  const std::u16string staging = StagingFolder();
  while (!downloadQueue_.empty()) {
    // Copied, not referenced, because the entry is erased by this key at the end of the loop.
    const auto [key, size] = *downloadQueue_.begin();
    // The address uses the key as the list names it, whereas the local path uses the staged name.
    // No slash is put between the base address and the version.
    const std::u16string address = ToForwardSlashes(WideFormat(
        u"%s%s\\%s\\", settings_.Value(kKeyVersionDownloadUrl), run_.targetVersion, key));
    const std::u16string local = staging + StagedPath(key);
    if (!Download(address, local, static_cast<uint64_t>(size))) return false;
    // The list's size is the file's: a shorter file is as wrong as a longer one.
    const uint64_t got = platform::FileSize(local).value_or(UINT64_MAX);
    // A size that cannot be read counts as UINT64_MAX, so a missing file does not pass for a
    // listed size of 0.
    if (got != static_cast<uint64_t>(size)) {
      Log("size of " + UnicodeToUtf8(key) + " does not match the version list");
      return false;
    }
    // Staged only as the signed list names it; a list without hashes is taken only where the
    // deployment allows unsigned lists.
    const std::string& expected = expectedHashes_[key];
    if (!expected.empty()) {
      Result<std::string> digest = FileSha256(local);
      // A file that cannot be hashed is refused like one with the wrong hash.
      if (!digest.ok() || !IsSha256Of(expected, *digest)) {
        (void)platform::RemoveFile(local);
        Log("SHA-256 of " + UnicodeToUtf8(key) + " does not match the version list");
        return false;
      }
    }
    downloadQueue_.erase(key);
  }
  return true;
}

// Checks what lies in the staging folder against the list, starting again from the list's
// signature. It looks for files that are unlisted or altered. A listed file that is not staged is
// no error, because entries that were already current are never downloaded.
Status CMainFrame::CheckStagedFiles(const std::u16string& staging, std::string_view list) const {
  if (!UnsignedListAllowed()) {
    Status verified = VerifyVersionList(options_.publicKey, run_.targetVersion, list,
                                        staging + u"\\" + run_.targetVersion + u".xml.sig");
    if (!verified.ok()) return verified.WithContext("version list");
  }
  Result<std::vector<VersionSection>> sections = ParseVersionList(list);
  if (!sections.ok()) return sections.status().WithContext("version list");
  // Staged path -> the entry that names it; a later entry of the same key wins, as in the queue.
  std::map<std::u16string, VersionEntry> named;
  for (const VersionSection& section : *sections) {
    if (section.name == "other") continue;
    for (const VersionEntry& entry : section.entries) {
      if (section.name == "AppData" && entry.name != GetEditionSysDbName()) continue;
      Status checked = CheckVersionEntry(section.name, entry, !UnsignedListAllowed());
      if (!checked.ok()) return checked;
      // Keyed by the staged name so that it can be looked up by what the folder listing gives.
      named[StagedPath(JoinText16(u"\\", AnsiToUnicode(section.name), u"\\", entry.name))] = entry;
    }
  }
  // The same four folders that RunIncrementalUpdate creates; one that does not exist has nothing
  // to check.
  for (const char16_t* sub : {u"\\bin", u"\\skin", u"\\res", u"\\AppData"}) {
    const std::u16string folder = staging + sub;
    if (!platform::PathExists(folder)) continue;
    if (platform::IsLink(folder)) {
      return Status::Error("\"" + platform::ShownPath(folder) + "\" is a link");
    }
    Result<std::vector<platform::FolderEntry>> entries = platform::ListFolder(folder);
    if (!entries.ok()) return entries.status();
    for (const platform::FolderEntry& entry : *entries) {
      const std::u16string path = std::u16string(sub) + u"\\" + entry.name;
      const std::string shown = platform::ShownPath(staging + path);
      const auto found = named.find(path);
      // A subfolder is refused even if its name is listed, so one level of listing covers
      // everything staged.
      if (found == named.end() || entry.isFolder) {
        return Status::Error("\"" + shown + "\" is staged but not in the version list");
      }
      Result<std::string> digest = FileSha256(staging + path);
      if (!digest.ok()) return digest.status();
      const VersionEntry& listed = found->second;
      // An entry without a hash is compared by size alone.
      if (platform::FileSize(staging + path).value_or(UINT64_MAX) !=
              static_cast<uint64_t>(listed.size) ||
          (!listed.sha256.empty() && !IsSha256Of(listed.sha256, *digest))) {
        return Status::Error("\"" + shown + "\" is not the file the version list names");
      }
    }
  }
  return Status::Ok();
}

// Fetches one complete installer instead of single files. Its signature covers the version and the
// edition, so no version list is involved. In mode 0 the installer is started right away; in the
// other modes success means that it is downloaded and verified.
bool CMainFrame::RunFullUpdate() {
  if (Status folder = CheckPrivateFolders(); !folder.ok()) {
    Log("private folders: " + folder.message());
    return false;
  }
  const std::u16string installer = InstallerPath();
  if (!IsPlainFileName(run_.targetVersion)) {
    Log("target version is not a plain name");
    return false;
  }
  // A reused installer is still verified before it runs, as RunInstaller does that itself.
  if (IsUpdateAlreadyDownloaded()) return run_.mode == 0 ? RunInstaller() : true;
  if (!settings_.FileExisted()) {
    Log("no settings file from the messenger");
    ClearUpdateFlags();
    return false;
  }
  if (Status newer = CheckTargetIsNewer(); !newer.ok()) {
    Log("refused: " + newer.message());
    return false;
  }
  const std::u16string staging = StagingFolder();
  Status created = ClearStagingFolder(staging);
  if (created.ok()) created = PreparePrivateFolder(staging);
  if (!created.ok()) {
    Log("staging folder: " + created.message());
    return false;
  }
  auto failed = [&] {
    (void)ClearStagingFolder(staging);
    return false;
  };
  if (!StartDownloader()) return failed();
  // With the folder "zelcn/" the installer's address ends in "zelcn/" and the signature's in
  // "zelcn.sig".
  std::u16string address = settings_.Value(kKeyDownloadUrl) + FullInstallerFolder();
  if (!Download(address, installer, kMaxDownloadedInstallerBytes)) return failed();
  // The signature lies beside the installer: its address less trailing slashes, then ".sig".
  while (!address.empty() && address.back() == u'/') address.pop_back();
  if (!Download(address + u".sig", installer + u".sig", kMaxSignatureBytes)) return failed();
  // Comes before the flags are written, so a refused installer is never recorded as downloaded.
  Status verified = VerifyInstaller(options_.publicKey, installer, installer + u".sig",
                                    run_.targetVersion, StatementEdition(GetProductType()));
  if (!verified.ok()) {
    Log("installer refused: " + verified.message());
    return failed();
  }
  FinishDownload(0, true, 2);
  platform::SleepMs(10);
  return run_.mode == 0 ? RunInstaller() : true;
}

// Clears the flags first, so whether or not the installer starts, the next run downloads anew
// instead of reusing this file.
bool CMainFrame::RunInstaller() {
  ClearUpdateFlags();
  platform::SleepMs(10);
  const std::u16string installer = InstallerPath();
  // Checked again: the file lay on disk since it was downloaded.
  Status status = VerifyInstaller(options_.publicKey, installer, installer + u".sig",
                                  run_.targetVersion, StatementEdition(GetProductType()));
  // The file becomes executable only after its signature has verified, and it is started only if
  // both steps succeeded.
  if (status.ok()) status = platform::MarkExecutable(installer);
  if (status.ok()) status = Spawn({Native(installer)});
  if (!status.ok()) Log("installer not run: " + status.message());
  return status.ok();
}

}  // namespace velotrix::renewer
