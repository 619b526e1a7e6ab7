#include "cache/cache_data_impl.h"

#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>

#include "bus/data_pump.h"
#include "bus/message_pump_impl.h"
#include "cache/auto_reply_set_impl.h"
#include "cache/bulletin_msg_impl.h"
#include "cache/cache_account_security_impl.h"
#include "cache/cache_common_set.h"
#include "cache/cache_emotion_show.h"
#include "cache/cache_last_chat_time_impl.h"
#include "cache/cache_p2p_impl.h"
#include "cache/cache_qz_info_impl.h"
#include "cache/cache_sensitive_word.h"
#include "cache/cache_skin_mgr_impl.h"
#include "cache/cache_t_config_impl.h"
#include "cache/chat_image_cache.h"
#include "cache/chat_msg.h"
#include "cache/db_links.h"
#include "cache/export_chat_image_impl.h"
#include "cache/export_chat_msg_impl.h"
#include "cache/export_group_image_impl.h"
#include "cache/export_group_msg_impl.h"
#include "cache/export_request_msg_impl.h"
#include "cache/friend_cache.h"
#include "cache/group_cache.h"
#include "cache/hot_key_cache_impl.h"
#include "cache/last_login_info_cache.h"
#include "cache/login_user_cache_impl.h"
#include "cache/msg_reminding_set_impl.h"
#include "cache/my_group_cache.h"
#include "cache/my_group_chat_image_cache.h"
#include "cache/my_group_msg_cache.h"
#include "cache/net_status_cache_impl.h"
#include "cache/platform_cache.h"
#include "cache/proxy_info_cache.h"
#include "cache/quick_reply_set_impl.h"
#include "cache/renewer_impl.h"
#include "cache/root_db_links.h"
#include "cache/self_head_image_impl.h"
#include "cache/sys_cache.h"
#include "cache/sys_emotion_show_impl.h"
#include "cache/sys_group_type_impl.h"
#include "cache/sys_head_image_impl.h"
#include "cache/sys_hot_key_impl.h"
#include "cache/user_set_cache.h"
#include "db/common_db_access.h"
#include "db/db_access_util.h"
#include "db/group_db_access.h"
#include "db/group_msg_db_access.h"
#include "db/msg_db_access.h"
#include "db/record_db_access.h"
#include "db/sys_db_access.h"
#include "db/user_db_access.h"
#include "litesql/sqlite3_backend.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/folder.h"
#include "platform/paths.h"
#include "public/account_folder.h"
#include "public/bus_codes.h"
#include "public/edition.h"
#include "public/number_text.h"
#include "public/path_helpers.h"
#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"
#include "stowbase/cache_group.h"
#include "stowbase/cache_last_chat_time.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/common_set.h"
#include "stowbase/datato_db.h"
#include "stowbase/emotion_show.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_pump.h"
#include "stowbase/self_head_image.h"

namespace velotrix {
namespace {

// The edition's folder below `base`; the folder name is ASCII, the same in GBK.
std::string EditionFolder(const std::string& base, int32_t edition) {
  return base.empty() ? std::string() : base + UnicodeToUtf8(GetEditionFolderOf(edition));
}

// The Paths folder as GBK text; empty when it cannot be had or GBK cannot write it, so that no
// database is opened in another place.
std::string FolderText(platform::Folder folder) {
  Result<std::string> text = platform::Paths::FromEnvironment().Text(folder);
  return text.ok() ? std::move(text).value() : std::string();
}

// Creation failures are not reported: a database opened in the folder fails there.
void CreateFolder(const std::string& folderGbk, platform::NewEntries newFolders) {
  if (!folderGbk.empty()) (void)platform::CreateDirectories(folderGbk, newFolders);
}

// The user's own folders: nobody else may write them, whatever the umask.
void CreateOwnFolder(const std::string& folderGbk) {
  CreateFolder(folderGbk, platform::NewEntries::kOwnerWritesOnly);
}

// An account's folder holds its history: nobody else may even read it, whatever the umask, nor
// list the accounts' folder ("users"), which, made as its parent, would be open to them. With
// `closeEarlier`, what an earlier run left open there, in this account's folder and in every other
// of the user's, is closed too; the folders that hold them keep their modes (the message folder is
// the user's choice).
void CreateAccountFolder(const std::string& folderGbk, bool closeEarlier) {
  if (folderGbk.empty()) return;
  Result<std::string> native = platform::PathText(folderGbk).ToNative();
  if (!native.ok()) return;
  // Cut in the native form: in GBK the second byte of a character may be "\".
  const platform::PathText accounts =
      platform::PathText::FromNative(std::string_view(*native).substr(0, native->rfind('/')));
  (void)platform::CreateDirectories(accounts, platform::NewEntries::kPrivate);
  CreateFolder(folderGbk, platform::NewEntries::kPrivate);
  if (closeEarlier) (void)platform::CloseAccountFolders(accounts);
}

std::u16string ProgramFolder(const CacheDataOptions& options) {
  return options.exeDir.empty() ? GetExeDir() : options.exeDir;
}

// A root made without write queues or a bus (a root alone, as tests and tools make one) gets its
// own, which live as long as its options.
CacheDataOptions WithOwnQueuesAndBus(CacheDataOptions options) {
  if (!options.writeQueues) {
    options.writeQueues = [queues = std::make_shared<DataPump>()] { return queues.get(); };
  }
  if (!options.bus) options.bus = [bus = std::make_shared<MessagePump>()] { return bus.get(); };
  return options;
}

// The files whose connections a release drains and closes, each as its access object's hand-over
// of a lock-wait deadline.
using LockWaitHandOver = void (*)(uint64_t deadlineMicros);
constexpr LockWaitHandOver kPerAccountFiles[] = {
    &CUserDBAccess::SetInstanceLockWaitDeadline, &CMsgDBAccess::SetInstanceLockWaitDeadline,
    &CGroupDBAccess::SetInstanceLockWaitDeadline, &CGroupMsgDBAccess::SetInstanceLockWaitDeadline,
    &CRecordDBAccess::SetInstanceLockWaitDeadline};
constexpr LockWaitHandOver kSharedFiles[] = {&CCommonDBAccess::SetInstanceLockWaitDeadline,
                                             &CSysDBAccess::SetInstanceLockWaitDeadline};

// The lock-wait deadline of a release that starts now, handed to the connections of the files it
// drains and closes (the per-account ones, and the first `sharedFiles` of kSharedFiles): no lock
// wait of theirs outlasts it, while the connections of other files keep their own. The release's
// stop of the writer threads gets it too.
uint64_t HandReleaseLockWaitDeadline(size_t sharedFiles) {
  const uint64_t deadline =
      platform::MonotonicMicros() + uint64_t{CCacheData::kReleaseLockWaitMs} * 1000;
  for (LockWaitHandOver handOver : kPerAccountFiles) handOver(deadline);
  for (size_t i = 0; i < sharedFiles && i < std::size(kSharedFiles); ++i) {
    kSharedFiles[i](deadline);
  }
  return deadline;
}

// Tells the user interface, on the result queue, of each compaction at a file's close, which may
// take many seconds with a large history.
class CompactionNotices final : public db::CompactionListener {
 public:
  explicit CompactionNotices(BusLink bus) : bus_(std::move(bus)) {}
  void CompactionStarted(const std::string& fileName) override {
    Post(UICODE_COMPACTION_STARTED, fileName);
  }
  void CompactionEnded(const std::string& fileName) override {
    Post(UICODE_COMPACTION_ENDED, fileName);
  }

 private:
  void Post(int code, const std::string& fileName) {
    if (IMessagePump* results = bus_()) results->PostToUI(code, fileName);
  }
  const BusLink bus_;
};

}  // namespace

CCacheData::CCacheData(CacheDataOptions options)
    : options_(WithOwnQueuesAndBus(std::move(options))),
      cacheLinks_(NewRootCacheLinks(this, options_.writeQueues)),
      spool_(AccountSpool::Links{.writeQueues = options_.writeQueues,
                                 .bus = options_.bus,
                                 .chats = [this] { return GetChatRecord(); },
                                 .groupMsgs = [this] { return GetCacheMyGroupMsg(); },
                                 .storeSave = &StoreSpooledSave}),
      writerThreads_(DBWriterLinks{
          .writeQueues = options_.writeQueues,
          .cacheRoot = [this] { return this; },
          .resultQueue = options_.bus,
          .msgDBIdleStep = &CMsgDBAccess::FillInstanceWords,
          .groupMsgDBIdleStep = &CGroupMsgDBAccess::FillInstanceWords,
          .msgDBBatch = &CMsgDBAccess::WriteInstanceBatch,
          .groupMsgDBBatch = &CGroupMsgDBAccess::WriteInstanceBatch,
          .storeSpooledSaves = [this](WriteQueue queue) { return spool_.StoreSaves(queue); },
          .forgetSpooled =
              [this](const std::vector<uint64_t>& seqs) { return spool_.Forget(seqs); }}),
      language_(GetUILanguageOf(GetProductType())) {
  detail::InstallRootDBLinks(this, options_.exeDir);
  compactionNotices_ = std::make_shared<CompactionNotices>(options_.bus);
  db::SetCompactionListener(compactionNotices_);
}

CCacheData::~CCacheData() {
  ReleaseAll();
  // Sub-caches that stay after ReleaseAll (the two group archive objects) are freed with their
  // slots; nothing may reach the root through the access objects any more.
  detail::RemoveRootDBLinks();
  db::RemoveCompactionListener(compactionNotices_.get());
}

IDatatoDB* CCacheData::WriteQueues() { return options_.writeQueues(); }

IMessagePump* CCacheData::Bus() { return options_.bus(); }

BusLink CCacheData::BusLookup() { return options_.bus; }

// ---- lifecycle ----

UnstoredWrites CCacheData::DrainWriterThreads(uint64_t lockWaitDeadlineMicros) {
  // Writes queued before the threads ever ran belong to the account that is leaving; with no
  // account known there is no file to write them into, and the queue owner discards them.
  if (!writerThreads_.IsStarted()) {
    if (!accountKnown_.load(std::memory_order_acquire)) return UnstoredWrites();
    (void)writerThreads_.Start();
  }
  return writerThreads_.StopAtSessionEnd(lockWaitDeadlineMicros);
}

// ---- what a release could not store ----

void CCacheData::SettleSpool(UnstoredWrites unstored, int32_t ownUserId) {
  if (unstored.IsEmpty() && !spool_.IsOpen()) return;
  // Only the sub-caches that exist tell anything: a message in none of them was taken, and a
  // save of a contact no cache holds has nothing to write.
  std::set<std::string> untaken;
  if (IChatRecord* chats = chats_.Peek()) chats->GetUntakenGuids(&untaken);
  if (ICacheMyGroupMsg* groupMsgs = myGroupMsgs_.Peek()) groupMsgs->GetUntakenGuids(&untaken);
  ICacheFriend* friends = friends_.Peek();
  ICacheMyGroup* groups = myGroups_.Peek();
  AccountSpool::Snapshots snapshots;
  snapshots.contact = [friends](int userId, SpoolRecord* save) {
    return friends != nullptr && SnapshotContactSave(*friends, userId, save);
  };
  snapshots.member = [groups](int groupId, int memberId, SpoolRecord* save) {
    return groups != nullptr && SnapshotMemberSave(*groups, groupId, memberId, save);
  };
  std::string folder;
  if (accountKnown_.load(std::memory_order_acquire)) {
    platform::MutexLock guard(&folderLock_);
    folder = userDataDir_;
  }
  spool_.Settle(std::move(unstored), ownUserId, untaken, snapshots, folder);
}

void CCacheData::ClosePerAccountDBs() {
  CUserDBAccess::ReleaseInstance(nullptr);
  CMsgDBAccess::ReleaseInstance();
  CGroupDBAccess::ReleaseInstance(nullptr);
  CGroupMsgDBAccess::ReleaseInstance(nullptr);
}

void CCacheData::ReleaseAll() {
  CAutoLock guard(&lock_);
  // Every file closes.
  const uint64_t lockWaitDeadline = HandReleaseLockWaitDeadline(std::size(kSharedFiles));
  {
    ILoginUserCache* loginUser = loginUser_.Peek();
    SettleSpool(DrainWriterThreads(lockWaitDeadline),
                loginUser != nullptr ? loginUser->GetUserID() : 0);
  }
  ReleaseProxyInfo();
  ReleaseCacheSys();
  ReleasePlatform();
  ReleaseRenewer();
  ReleaseHotKeyCache();
  ReleaseSysEmotionShow();
  ReleaseSysHeadImage();
  ReleaseSysGroupType();
  ReleaseCacheQZInfo();
  ReleaseCacheAccountSecurity();
  ReleaseNetStatusCache();
  ReleaseCacheTConfig();
  ReleaseCacheSkinMgr();
  ReleaseSensitiveWord();
  ReleaseSysHotKey();
  ReleaseCacheLastChatTime();
  ReleaseAutoReplySet();
  ReleaseQuickReplySet();
  ReleaseMsgRemindingSet();
  ReleaseLastLogin();
  ReleaseCachePersonSet();
  ReleaseSelfHeadImage();
  ReleaseCacheFriend();
  ReleaseCacheGroup();
  ReleaseBulletinMsg();
  ReleaseChatRecord();
  ReleaseCacheP2P();
  ReleaseChatImage();
  ReleaseExportRequestMsg();
  ReleaseExportChatMsg();
  ReleaseExportChatImage();
  ReleaseEmotionShow();
  ReleaseCacheMyGroup();
  ReleaseCacheMyGroupMsg();
  ReleaseMyGroupChatImage();
  ReleaseLoginUserCache();
  ReleaseCommonSet();
  retired_.clear();
  keptUntilReleaseAll_.clear();
  // Closed after the sub-caches are gone, so that nothing a release wrote stays open.
  CloseAllDBs();
  CloseRecordDB();
  spool_.Close();
}

void CCacheData::ReleaseLogOut() {
  CAutoLock guard(&lock_);
  // The account's files and common.db close; sys.db stays open.
  const uint64_t lockWaitDeadline = HandReleaseLockWaitDeadline(1);
  ILoginUserCache* loginUser = GetLoginUserCache();
  const int32_t leaving = loginUser != nullptr ? loginUser->GetUserID() : 0;
  SettleSpool(DrainWriterThreads(lockWaitDeadline), leaving);
  ReleasePerAccountCaches();
  ReleaseLoginUserCache();
  // The files of the leaving account close whether or not the writer threads ever ran, after the
  // sub-caches are gone, so the next account finds none of them open.
  ClosePerAccountDBs();
  CloseRecordDB();
  CCommonDBAccess::ReleaseInstance();
  spool_.Close();
  // The next account's folder is built from its own login, never taken over from this one.
  platform::MutexLock folderGuard(&folderLock_);
  userDataDir_.clear();
  accountKnown_.store(false, std::memory_order_release);
}

void CCacheData::ReleasePerAccountCaches(bool keepPeerBlackboard) {
  ForEachPerAccountSlot(!keepPeerBlackboard, [this](auto& slot) {
    if constexpr (std::is_same_v<std::decay_t<decltype(slot)>, detail::SubCacheSlot<ICacheP2P>>) {
      ReleaseCacheP2P();
    } else {
      slot.Release();
    }
  });
  retired_.clear();
}

void CCacheData::ReleaseCachesMadeWithoutAccount() {
  CAutoLock guard(&lock_);
  // The writer threads may hold one of these sub-caches: they stop first. What they still find
  // queued goes nowhere (no file is open: they give it up and say so), and what waits because
  // they never ran is dropped, so that none of it lands in the account that logs in now.
  const uint64_t lockWaitDeadline = HandReleaseLockWaitDeadline(0);
  const bool threadsRan = writerThreads_.IsStarted();
  UnstoredFacts::Of(writerThreads_.Stop(lockWaitDeadline), 0)
      .Post(options_.bus, UICODE_WRITES_GIVEN_UP, "they were queued before the account was known");
  if (IDatatoDB* queues = WriteQueues()) queues->ClearAll();
  // The peer blackboard has no file, and what it holds now (the media relays) came with this
  // login's own road; the previous session's was released at its log-out.
  std::vector<std::shared_ptr<void>> taken;
  ForEachPerAccountSlot(/*withPeerBlackboard=*/false, [&taken](auto& slot) {
    if (auto cache = slot.Take()) taken.push_back(std::shared_ptr<void>(std::move(cache)));
  });
  retired_.insert(retired_.end(), taken.begin(), taken.end());
  ClosePerAccountDBs();
  CloseRecordDB();
  if (threadsRan) (void)writerThreads_.Start();
}

void CCacheData::LoadSysCaches() {
  // The first open of each file in the process waits for its key derivation: sys.db's now and
  // common.db's at the login run at once here instead.
  // The folders are not made here: a missing file has no key to derive yet.
  litesql::DeriveKeysAtOnce({db::BuildConnectionText(SysDataDirText(), u"sys.db"),
                             db::BuildConnectionText(CommonDataDirText(), u"common.db")});
  (void)GetRenewer();
  (void)GetSensitiveWord();
  (void)GetCacheSkinMgr(kLanguageChinese);
  (void)GetCacheTConfig();
  (void)GetCacheQZInfo(kLanguageChinese);
  (void)GetPlatform();
  (void)GetCacheSys();
  (void)GetSysEmotionShow();
  (void)GetSysGroupType();
  (void)GetSysHeadImage();
  (void)GetSysHotKey();
  // Everything is in memory now; a setter that writes later opens the file again.
  CSysDBAccess::ReleaseInstance();
}

void CCacheData::CloseRecordDB() { CRecordDBAccess::ReleaseInstance(); }

void CCacheData::CompactCommonDB() {
  CAutoLock guard(&lock_);
  // The settings caches go on using the connection while it is compacted: VACUUM runs on it,
  // between their statements, instead of on a second connection that would replace it under
  // them. The file is opened again only when it is not open.
  const std::shared_ptr<CCommonDBAccess> access = CCommonDBAccess::GetInstance();
  if (!access->IsOpen()) (void)access->Open();
  (void)access->Vacuum();
}

void CCacheData::InterruptHistoryReads() {
  // Takes no lock of the root: a release holds it while it waits for the reads.
  CMsgDBAccess::InterruptAllReads();
}

void CCacheData::CloseAllDBs() {
  CAutoLock guard(&lock_);
  CUserDBAccess::ReleaseInstance(nullptr);
  CSysDBAccess::ReleaseInstance();
  CMsgDBAccess::ReleaseInstance();
  CGroupDBAccess::ReleaseInstance(nullptr);
  CGroupMsgDBAccess::ReleaseInstance(nullptr);
  CCommonDBAccess::ReleaseInstance();
}

int CCacheData::StartDBThreads() { return writerThreads_.Start(); }

// ---- folders, edition ----

int CCacheData::GetProductType() {
  platform::MutexLock guard(&editionLock_);
  if (edition_ != -1) return edition_;
  // Looked for once: a missing or unreadable file reads as the Chinese edition for good.
  edition_ = 0;
  std::string folder = options_.editionFolder;
  if (folder.empty()) {
    Result<std::string> exeDir = platform::ExecutableDirNative();
    if (exeDir.ok()) folder = std::move(exeDir).value();
  }
  if (!folder.empty()) edition_ = ReadEditionFile(folder).value_or(0);
  return edition_;
}

std::string CCacheData::SysDataDirText() {
  return EditionFolder(FolderText(platform::Folder::kMachineData), GetProductType());
}

std::string CCacheData::CommonDataDirText() {
  return EditionFolder(FolderText(platform::Folder::kUserData), GetProductType());
}

void CCacheData::GetSysDataDir(std::string& folder) {
  folder = SysDataDirText();
  // The folder every user of the machine shares keeps the sharing its parent gives; a per-user
  // one is the user's alone.
  CreateFolder(folder, platform::Paths::FromEnvironment().MachineDataShared()
                           ? platform::NewEntries::kSharedAsParent
                           : platform::NewEntries::kOwnerWritesOnly);
}

void CCacheData::GetCommonDataDir(std::string& folder) {
  folder = CommonDataDirText();
  CreateOwnFolder(folder);
}

std::string CCacheData::AccountName() {
  LoginUserRecord loginUser;
  if (ILoginUserCache* cache = GetLoginUserCache()) cache->GetLoginUser(loginUser);
  return GetProductType() == kEditionInner ? loginUser.userName : loginUser.userNum;
}

void CCacheData::BuildUserDataDir() {
  // A login: what was made while no account folder was known (after a log-out, or before the
  // first login) has no file and may hold what a late caller left; the account starts without it.
  if (madeWithoutAccount_.exchange(false)) ReleaseCachesMadeWithoutAccount();
  BuildFolder();
  // The spool of the account, before the server's first message is looked up (this runs on the
  // connection's receive thread as the login's answer is read): what it holds is queued ahead of
  // everything, and a copy of a message in it is known as one.
  std::string folder;
  {
    platform::MutexLock guard(&folderLock_);
    folder = userDataDir_;
  }
  if (accountKnown_.load(std::memory_order_acquire) && !folder.empty()) {
    spool_.OpenAndReplay(folder);
  }
}

void CCacheData::BuildFolder() {
  std::string messageFolder;
  if (ICommonSet* common = GetCommonSet()) common->GetMsgSavePath(messageFolder);
  const std::string account = AccountName();
  // Without an account, or with a name that is not one folder, the text would name the folder of
  // every account, one outside it, or another name's: no folder is known then, and nothing opens.
  const bool accountKnown = detail::IsPlainFolderName(account);
  std::string folder = AccountFolderGbk(messageFolder, account).value_or(std::string());
  CreateAccountFolder(folder, /*closeEarlier=*/true);
  platform::MutexLock guard(&folderLock_);
  userDataDir_ = std::move(folder);
  accountKnown_.store(accountKnown, std::memory_order_release);
}

void CCacheData::GetUserDataDir(std::string& folder) {
  {
    platform::MutexLock guard(&folderLock_);
    folder = userDataDir_;
  }
  if (!folder.empty()) {
    // Made again when it is missing: a full disk may have refused it when it was built, and the
    // account's files open in it once there is room.
    CreateAccountFolder(folder, /*closeEarlier=*/false);
    return;
  }
  BuildFolder();
  platform::MutexLock guard(&folderLock_);
  folder = userDataDir_;
}

void CCacheData::GetTempDir(std::string& folder) {
  folder.clear();
  ILoginUserCache* loginUser = GetLoginUserCache();
  const uint32_t userId = loginUser != nullptr ? static_cast<uint32_t>(loginUser->GetUserID()) : 0;
  // Nobody is logged in: an archive made now would belong to no account ("QZ2012tmp_0"), so there
  // is no folder and Record.db does not open.
  if (userId == 0) return;
  const std::string base = FolderText(platform::Folder::kTemp);
  if (base.empty()) return;
  // The system's temporary folder ends with "\" and the pattern adds one: "%s\QZ2012tmp_%u".
  std::string candidate = base + "\\" + "\\QZ2012tmp_" + NumberToText(userId);
  Result<std::string> native = platform::PathText(candidate).ToNative();
  // The archive of the account's history lives here: a folder someone else owns, or may enter, is
  // not used.
  if (!native.ok() || !platform::EnsurePrivateFolder(*native).ok()) return;
  folder = std::move(candidate);
}

// ---- sub-caches ----

INetStatusCache* CCacheData::GetNetStatusCache() {
  return netStatus_.Get([] { return std::make_unique<CNetStatusCache>(); });
}

IHotKeyCache* CCacheData::GetHotKeyCache() {
  return hotKeys_.Get([this] { return std::make_unique<CHotKeyCache>(this); });
}

IProxyInfo* CCacheData::GetProxyInfo() {
  return proxy_.Get([] { return std::make_unique<CProxyInfoCache>(); });
}

ILastLogin* CCacheData::GetLastLogin() {
  return lastLogin_.Get([this] { return std::make_unique<CLastLoginInfoCache>(this); });
}

ILoginUserCache* CCacheData::GetLoginUserCache() {
  return loginUser_.Get([this] {
    return std::make_unique<CLoginUserCache>(this, ProcessCommonDB(), ProgramFolder(options_));
  });
}

ICommonSet* CCacheData::GetCommonSet() {
  return commonSet_.Get([] { return std::make_unique<CacheCommonSet>(); });
}

IEmotionShow* CCacheData::GetEmotionShow() {
  return PerAccount(emotionShow_,
                    [this] { return std::make_unique<CacheEmotionShow>(cacheLinks_); });
}

IMsgRemindingSet* CCacheData::GetMsgRemindingSet() {
  return PerAccount(msgReminding_, [] { return std::make_unique<CMsgRemindingSet>(); });
}

IQuickReplySet* CCacheData::GetQuickReplySet() {
  return PerAccount(quickReplies_, [] { return std::make_unique<CQuickReplySet>(); });
}

IAutoReplySet* CCacheData::GetAutoReplySet() {
  return PerAccount(autoReplies_, [] { return std::make_unique<CAutoReplySet>(); });
}

ISysHotKey* CCacheData::GetSysHotKey() {
  return sysHotKeys_.Get([] { return std::make_unique<CSysHotKey>(); });
}

ICacheSys* CCacheData::GetCacheSys() {
  return sys_.Get([] { return std::make_unique<CSysCache>(); });
}

IPlatform* CCacheData::GetPlatform() {
  return platforms_.Get([] { return std::make_unique<CPlatformCache>(); });
}

IRenewer* CCacheData::GetRenewer() {
  return renewer_.Get([] { return std::make_unique<CRenewer>(); });
}

ISysEmotionShow* CCacheData::GetSysEmotionShow() {
  return sysEmotions_.Get([] { return std::make_unique<CSysEmotionShow>(); });
}

ISysHeadImage* CCacheData::GetSysHeadImage() {
  return sysHeadImages_.Get([] { return std::make_unique<CSysHeadImage>(); });
}

ISysGroupType* CCacheData::GetSysGroupType() {
  return groupTypes_.Get([] { return std::make_unique<CSysGroupType>(); });
}

ICacheQZInfo* CCacheData::GetCacheQZInfo(int) {
  return webLinks_.Get([this] { return std::make_unique<CacheQZInfo>(this, language_); });
}

ICacheAccountSecurity* CCacheData::GetCacheAccountSecurity() {
  return accountSecurity_.Get([] { return std::make_unique<CacheAccountSecurity>(); });
}

ICacheTConfig* CCacheData::GetCacheTConfig() {
  return config_.Get([] { return std::make_unique<CCacheTConfig>(); });
}

ICacheSkinMgr* CCacheData::GetCacheSkinMgr(int lcid) {
  return skin_.Get([lcid] { return std::make_unique<CCacheSkinMgr>(lcid); });
}

ISensitiveWord* CCacheData::GetSensitiveWord() {
  return sensitiveWords_.Get([] { return std::make_unique<CacheSensitiveWord>(); });
}

ICacheLastChatTime* CCacheData::GetCacheLastChatTime() {
  return PerAccount(lastChatTimes_,
                    [this] { return std::make_unique<CacheLastChatTime>(cacheLinks_); });
}

ICacheFriend* CCacheData::GetCacheFriend() {
  return PerAccount(friends_, [this] { return std::make_unique<CFriendCache>(cacheLinks_); });
}

ICacheGroup* CCacheData::GetCacheGroup() {
  return PerAccount(contactGroups_, [this] { return std::make_unique<CGroupCache>(cacheLinks_); });
}

ICachePersonSet* CCacheData::GetCachePersonSet() {
  return PerAccount(personSet_, [this] { return std::make_unique<CUserSetCache>(this); });
}

void CCacheData::OpenMsgDB(const std::string& folder) {
  platform::MutexLock guard(&msgDbOpenLock_);
  // An existing access object keeps the folder it was made with, whatever `folder` says.
  const std::shared_ptr<CMsgDBAccess> access = CMsgDBAccess::GetInstance(folder);
  if (!access->IsOpen()) (void)access->Open();
}

IBulletinMsg* CCacheData::GetBulletinMsg() {
  return PerAccount(bulletins_, [this] {
    OpenMsgDB(std::string());
    return std::make_unique<CBulletinMsg>(ProcessMsgDB(), WriteQueues(), Bus());
  });
}

IChatRecord* CCacheData::GetChatRecordIn(const std::string& folder) {
  return PerAccount(chats_, [this, &folder] {
    OpenMsgDB(folder);
    return std::make_unique<CChatMsg>(this, ProcessMsgDB(), WriteQueues(), Bus());
  });
}

IChatImage* CCacheData::GetChatImage() {
  return PerAccount(chatImages_, [this] {
    OpenMsgDB(std::string());
    return std::make_unique<ChatImageCache>(this, ProcessMsgDB());
  });
}

IExportRequestMsg* CCacheData::GetExportRequestMsg() {
  return PerAccount(exportRequests_, [this] {
    return std::make_unique<CExportRequestMsg>(ProcessRecordDB(), BusLookup());
  });
}

IExportChatMsg* CCacheData::GetExportChatMsg() {
  return PerAccount(exportChats_, [this] {
    return std::make_unique<CExportChatMsg>(ProcessRecordDB(), BusLookup());
  });
}

// The two group archive objects hold nothing of an account (each call finds the archive of the
// account logged in then): they stay from their first use to their own release.
IExportGroupMsg* CCacheData::GetExportGroupMsg() {
  return exportGroupMsgs_.Get(
      [this] { return std::make_unique<CExportGroupMsg>(ProcessRecordDB(), BusLookup()); });
}

IExportChatImage* CCacheData::GetExportChatImage() {
  return PerAccount(exportChatImages_, [this] {
    return std::make_unique<CExportChatImage>(ProcessRecordDB(), BusLookup());
  });
}

IExportGroupImage* CCacheData::GetExportGroupImage() {
  return exportGroupImages_.Get(
      [this] { return std::make_unique<CExportGroupImage>(ProcessRecordDB(), BusLookup()); });
}

ISelfHeadImage* CCacheData::GetSelfHeadImage() {
  return PerAccount(selfHeadImages_,
                    [this] { return std::make_unique<CSelfHeadImage>(cacheLinks_); });
}

ICacheMyGroup* CCacheData::GetCacheMyGroup() {
  return PerAccount(myGroups_, [this] { return std::make_unique<CMyGroupCache>(cacheLinks_); });
}

ICacheMyGroupMsg* CCacheData::GetCacheMyGroupMsg() {
  return PerAccount(myGroupMsgs_, [this] {
    return std::make_unique<CMyGroupMsgCache>(this, ProcessGroupMsgDB(), WriteQueues());
  });
}

IMyGroupChatImage* CCacheData::GetMyGroupChatImage() {
  return PerAccount(myGroupChatImages_,
                    [] { return std::make_unique<CMyGroupChatImageCache>(ProcessGroupMsgDB()); });
}

ICacheP2P* CCacheData::GetCacheP2P() {
  return p2p_.Get([this] { return std::make_unique<CCacheP2P>(cacheLinks_); });
}

}  // namespace velotrix
