/*
 * Supplies the doubles and the fixture that switch tests run against: a connection and file
 * sessions that store what they are told, and a file digest that waits until a test lets it go.
 * The fixture joins them to a message bus, write queues and a cache root, and hands all of it to
 * the code under test as SwitchLinks. A test sets up state, runs a handler, then reads the
 * recorded calls or drains the queues. Caches must exist before LogIn fills them, and the context
 * must go before the caches it points to. Each double has its own lock, so worker threads may call
 * it while the test reads.
 */
#include "switch/testing/switch_test_support.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "public/md5_checksum.h"
#include "public/path_helpers.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/db.pb.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/cache_person_set.h"
#include "stowbase/friend_info.h"
#include "stowbase/login_user_cache.h"

namespace velotrix::testing {

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, so it has to
// stay in the namespace of the type it prints.
void PrintTo(const BusElement& element, std::ostream* out) {
  *out << "{" << element.type << ", \"" << element.data << "\"}";
}

void PrintTo(const SentRequest& request, std::ostream* out) {
  *out << "{" << request.command << ", \"" << request.payload << "\"}";
}

// FakeConnection

bool FakeConnection::Connect(const std::string& loginRequest) {
  std::function<void()> onConnect;
  bool result;
  {
    platform::MutexLock guard(&lock_);
    calls_.emplace_back("Connect");
    // A failed connect stores nothing, and an empty request leaves the earlier login request in
    // place.
    if (connectResult_ && !loginRequest.empty()) loginRequest_ = loginRequest;
    result = connectResult_;
    if (result) onConnect = onConnect_;
  }
  // Runs on the caller's thread before Connect returns, and outside the lock so that the callback
  // can use this connection. It is not run when the connect fails.
  if (onConnect) onConnect();
  return result;
}

void FakeConnection::SetOnConnect(std::function<void()> onConnect) {
  platform::MutexLock guard(&lock_);
  onConnect_ = std::move(onConnect);
}

void FakeConnection::SendRequest(int command, const std::string& payload) {
  platform::MutexLock guard(&lock_);
  requests_.push_back({command, payload});
}

// Besides the request, keeps the notice until the message counts as written. Two messages sent
// give 2 unwritten and 0 held; Disconnect turns that into 0 and 2, and ResumeHeldMessages back
// into 2 and 0. MarkAllWritten and DropHeldMessages are the ways out. Plain requests leave no
// notice.
void FakeConnection::SendUserMessage(int command, const std::string& payload,
                                     const UnsentNotice& notice) {
  platform::MutexLock guard(&lock_);
  requests_.push_back({command, payload});
  unwritten_.push_back(notice);
}

void FakeConnection::Disconnect() {
  platform::MutexLock guard(&lock_);
  calls_.emplace_back("Disconnect");
  // Appended behind what is already held, so messages from an earlier disconnect stay in front.
  held_.insert(held_.end(), unwritten_.begin(), unwritten_.end());
  unwritten_.clear();
}

void FakeConnection::ResumeHeldMessages() {
  platform::MutexLock guard(&lock_);
  calls_.emplace_back("ResumeHeldMessages");
  // Resumed notices go behind those of messages sent since the disconnect. requests_ gets no
  // second entry for them.
  unwritten_.insert(unwritten_.end(), held_.begin(), held_.end());
  held_.clear();
}

std::vector<UnsentNotice> FakeConnection::DropHeldMessages() {
  platform::MutexLock guard(&lock_);
  calls_.emplace_back("DropHeldMessages");
  // Hands the held notices over and empties the list under one lock; unwritten ones are not
  // touched.
  return std::exchange(held_, {});
}

std::vector<UnsentNotice> FakeConnection::HeldMessageNotices() {
  platform::MutexLock guard(&lock_);
  return held_;
}

// Joins both lists, the held ones first, because those were sent before the last disconnect or an
// earlier one.
std::vector<UnsentNotice> FakeConnection::UnsentMessageNotices() {
  platform::MutexLock guard(&lock_);
  std::vector<UnsentNotice> notices = held_;
  notices.insert(notices.end(), unwritten_.begin(), unwritten_.end());
  return notices;
}

// Posts at once, as if everything before it had been written. While marks are held, or with no bus
// set, only the call is recorded: the data is not kept, so ending the hold posts nothing
// afterwards.
void FakeConnection::PostWhenSent(int busType, const std::string& data) {
  IMessagePump* bus;
  {
    platform::MutexLock guard(&lock_);
    calls_.emplace_back("PostWhenSent");
    bus = holdSentMarks_ ? nullptr : bus_;
  }
  // Posted outside the lock, using the pointer copied under it.
  if (bus != nullptr) bus->Post(busType, data);
}

void FakeConnection::SetBus(IMessagePump* bus) {
  platform::MutexLock guard(&lock_);
  bus_ = bus;
}

void FakeConnection::HoldSentMarks(bool hold) {
  platform::MutexLock guard(&lock_);
  holdSentMarks_ = hold;
}

// Clears only the messages sent on the live connection; held ones stay held.
void FakeConnection::MarkAllWritten() {
  platform::MutexLock guard(&lock_);
  unwritten_.clear();
}

size_t FakeConnection::UnwrittenMessages() {
  platform::MutexLock guard(&lock_);
  return unwritten_.size();
}

size_t FakeConnection::HeldMessages() {
  platform::MutexLock guard(&lock_);
  return held_.size();
}

void FakeConnection::SendPacket(const C2SPacket& packet) {
  platform::MutexLock guard(&lock_);
  packets_.push_back(packet);
}

std::vector<C2SPacket> FakeConnection::Packets() {
  platform::MutexLock guard(&lock_);
  return packets_;
}

std::vector<C2SPacket> FakeConnection::TakePackets() {
  platform::MutexLock guard(&lock_);
  std::vector<C2SPacket> packets;
  // Reading and emptying happen under one lock, so a packet arriving from another thread lands
  // either in this result or in the next one.
  packets.swap(packets_);
  return packets;
}

void FakeConnection::SetLoginRequest(const std::string& loginRequest) {
  platform::MutexLock guard(&lock_);
  loginRequest_ = loginRequest;
}

std::string FakeConnection::GetLoginRequest() {
  platform::MutexLock guard(&lock_);
  return loginRequest_;
}

void FakeConnection::SetConnectResult(bool result) {
  platform::MutexLock guard(&lock_);
  connectResult_ = result;
}

std::vector<std::string> FakeConnection::Calls() {
  platform::MutexLock guard(&lock_);
  return calls_;
}

std::vector<SentRequest> FakeConnection::Requests() {
  platform::MutexLock guard(&lock_);
  return requests_;
}

// Lists user messages and plain requests together in the order they were sent. Requests takes the
// lock, so none is taken here.
std::vector<int> FakeConnection::Commands() {
  std::vector<int> commands;
  for (const SentRequest& request : Requests()) commands.push_back(request.command);
  return commands;
}

// Forgets the records only. The login request, the connect result, the callback and the unwritten
// and held notices remain.
void FakeConnection::Clear() {
  platform::MutexLock guard(&lock_);
  calls_.clear();
  requests_.clear();
  packets_.clear();
}

void FakeConnection::Record(const std::string& call) {
  platform::MutexLock guard(&lock_);
  calls_.emplace_back(call);
}

// RecordingFileSessions

void RecordingFileSessions::StartUpload(const Key& key, const std::string& utf8Path,
                                        std::string* fileName) {
  // Takes and frees lock_ inside Record, before the guard below takes it again.
  Record({"StartUpload", key.kind, key.id, key.channelId, utf8Path});
  platform::MutexLock guard(&lock_);
  // The method returns nothing, so an empty file name is how a failed open shows. The path must
  // equal the one given to FailToOpen exactly.
  const bool opens =
      std::find(unopenable_.begin(), unopenable_.end(), utf8Path) == unopenable_.end();
  *fileName = opens ? GetFileNameFromPathA(utf8Path) : std::string();
}

void RecordingFileSessions::OnUploadDigested(const Key& key) {
  Record({"OnUploadDigested", key.kind, key.id, key.channelId, ""});
}

void RecordingFileSessions::RemoveUpload(const Key& key, bool finished) {
  // The flag is stored as text in the last field: "1" for a finished upload, "0" for one broken
  // off.
  Record({"RemoveUpload", key.kind, key.id, key.channelId, finished ? "1" : "0"});
  platform::MutexLock guard(&lock_);
  std::erase(openUploads_, key);
}

void RecordingFileSessions::OnUploadRequest(const Key& key, const std::string& request) {
  Record({"OnUploadRequest", key.kind, key.id, key.channelId, request});
}

void RecordingFileSessions::ResumeUserUpload(uint32_t peerId, uint32_t channelId) {
  // The caller names no kind, so the recorded key always has kTransferOfflineFile, with the peer
  // in the id field.
  Record({"ResumeUserUpload", kTransferOfflineFile, peerId, channelId, ""});
}

bool RecordingFileSessions::CreateDownload(const Key& key) {
  Record({"CreateDownload", key.kind, key.id, key.channelId, ""});
  platform::MutexLock guard(&lock_);
  // After FailDownloadStarts an offline file is still created and fails only in StartDownload,
  // while the other kinds already fail here.
  return key.kind == kTransferOfflineFile || downloadsStart_;
}

bool RecordingFileSessions::StartDownload(const Key& key, const std::string& utf8Path) {
  Record({"StartDownload", key.kind, key.id, key.channelId, utf8Path});
  platform::MutexLock guard(&lock_);
  return downloadsStart_;
}

// Hands out the ends given to SetDownloadEnds from front to back, whatever the key. With two set,
// the third call and those after it return kComplete.
OfflineFileSessions::DownloadEnd RecordingFileSessions::RemoveDownload(const Key& key) {
  Record({"RemoveDownload", key.kind, key.id, key.channelId, ""});
  platform::MutexLock guard(&lock_);
  if (downloadEnds_.empty()) return DownloadEnd::kComplete;
  const DownloadEnd end = downloadEnds_.front();
  downloadEnds_.erase(downloadEnds_.begin());
  return end;
}

// Only recorded; the lists of open transfers stay as the test set them.
void RecordingFileSessions::RemoveAll() { Record({"RemoveAll", 0, 0, 0, ""}); }

std::vector<OfflineFileSessions::Key> RecordingFileSessions::OpenUploads() {
  platform::MutexLock guard(&lock_);
  return openUploads_;
}

std::vector<OfflineFileSessions::Key> RecordingFileSessions::OpenDownloads() {
  platform::MutexLock guard(&lock_);
  return openDownloads_;
}

// Replaces both lists. Starting a transfer adds nothing to them, so a test states here which
// transfers are to look open.
void RecordingFileSessions::SetOpenTransfers(std::vector<Key> uploads, std::vector<Key> downloads) {
  platform::MutexLock guard(&lock_);
  openUploads_ = std::move(uploads);
  openDownloads_ = std::move(downloads);
}

void RecordingFileSessions::SetDownloadEnds(std::vector<DownloadEnd> ends) {
  platform::MutexLock guard(&lock_);
  downloadEnds_ = std::move(ends);
}

void RecordingFileSessions::FailDownloadStarts() {
  platform::MutexLock guard(&lock_);
  downloadsStart_ = false;
}

void RecordingFileSessions::OnDownloadAccepted(const Key& key) {
  Record({"OnDownloadAccepted", key.kind, key.id, key.channelId, ""});
}

void RecordingFileSessions::OnDownloadBlock(const Key& key, const std::string& block) {
  Record({"OnDownloadBlock", key.kind, key.id, key.channelId, block});
}

void RecordingFileSessions::OnDownloadCheck(const Key& key) {
  Record({"OnDownloadCheck", key.kind, key.id, key.channelId, ""});
}

void RecordingFileSessions::DropOffer(const Key& key) {
  Record({"DropOffer", key.kind, key.id, key.channelId, ""});
}

std::vector<RecordingFileSessions::Call> RecordingFileSessions::Calls() {
  platform::MutexLock guard(&lock_);
  return calls_;
}

// Gives the operation names alone in call order, for tests that check a sequence and not its
// arguments.
std::vector<std::string> RecordingFileSessions::Operations() {
  std::vector<std::string> operations;
  for (const Call& call : Calls()) operations.push_back(call.operation);
  return operations;
}

void RecordingFileSessions::FailToOpen(const std::string& utf8Path) {
  platform::MutexLock guard(&lock_);
  unopenable_.push_back(utf8Path);
}

void RecordingFileSessions::Record(Call call) {
  platform::MutexLock guard(&lock_);
  calls_.emplace_back(std::move(call));
}

// SwitchFixture

SwitchFixture::SwitchFixture() {
  clock_.SetAutoAdvance(true);
  // Lets PostWhenSent put its elements on the queues that the fixture drains.
  connection_.SetBus(&bus_);
  MakeCaches();
}

SwitchFixture::~SwitchFixture() {
  // The context was built with a raw pointer to the caches, so it must be destroyed first.
  context_.reset();
  caches_.reset();
}

// Can be called again to start over with another edition. References from an earlier Context call
// then dangle, and the new caches have no login until LogIn runs again. ASSERT_TRUE returns from
// this function on failure, which leaves caches_ empty.
void SwitchFixture::MakeCaches(const std::string& edition) {
  context_.reset();
  caches_.reset();
  const std::string folder = home_.Join("bin");
  ASSERT_TRUE(platform::CreateDirectories(platform::PathText::FromNative(folder),
                                          platform::NewEntries::kOwnerWritesOnly)
                  .ok());
  // Written before the cache root is made, since that is given this folder as its edition folder.
  ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(folder + "/pro.dat"), edition,
                                       platform::NewEntries::kOwnerWritesOnly)
                  .ok());
  // The two lambdas capture the fixture and look up the queue and the bus when they are called.
  caches_ = NewCacheRoot({.editionFolder = folder,
                          .exeDir = u"\\opt\\vtx\\bin\\",
                          .writeQueues = [this] { return writeQueues_.get(); },
                          .bus = [this] { return &bus_; }});
}

// Puts an incoming call from the peer into the cache. It passes ownId_, so LogIn has to come
// first.
void SwitchFixture::OfferedBy(int peerId, bool isVideo) {
  caches_->GetCacheP2P()->OfferCall(peerId, /*made=*/false, isVideo, ownId_);
}

// Fills the caches directly, without sending a login request over the connection. LogIn(7, status)
// makes an account with number "7" and name "user7", and the same status goes into both the
// account and the own friend record.
void SwitchFixture::LogIn(int userId, int onlineStatus) {
  ownId_ = userId;
  LoginUserRecord account;
  account.userNum = std::to_string(userId);
  account.userName = "user" + std::to_string(userId);
  account.status = onlineStatus;  // the own record takes the login's status
  ILoginUserCache* loginUser = caches_->GetLoginUserCache();
  loginUser->SetLoginUser(account);
  // A fixed value, so the server time set here is the same in every run.
  loginUser->SetServerTime(1700000000);
  FriendInfo self;
  self.userId = userId;
  self.userNum = account.userNum;
  self.onlineStatus = onlineStatus;
  loginUser->SetSelfInfo(self);
  caches_->BuildUserDataDir();
  UserSettingRecord settings;
  caches_->GetCachePersonSet()->LoadPersonSet(settings);
}

namespace {

// Pops until the chosen queue is empty, so a second call returns only what was posted in between.
std::vector<BusElement> Drain(bool resultQueue, IMessagePump& bus) {
  std::vector<BusElement> elements;
  std::string bytes;
  while (resultQueue ? bus.PopUI(&bytes) : bus.Pop(&bytes)) {
    cache::Msg element;
    pb::Parse(bytes, &element);
    elements.push_back({element.type(), element.data()});
  }
  return elements;
}

}  // namespace

std::vector<BusElement> SwitchFixture::TakeResults() { return Drain(true, bus_); }
std::vector<BusElement> SwitchFixture::TakeRequests() { return Drain(false, bus_); }

// Empties the message write queue and returns the added chats in the order taken.
std::vector<ChatMsgInfo> SwitchFixture::TakeStoredChats() {
  std::vector<ChatMsgInfo> stored;
  // The taken write lives for one round of the loop, and item refers into it. An empty queue gives
  // a false value and ends the loop.
  while (const TakenWrite write = writeQueues_->TakeMessageWrite()) {
    const DBWriteItem& item = write.Item();
    // Writes of other types have been taken off the queue by now and are dropped, so they cannot
    // be read after this call.
    if (item.type != DBW_ADD_CHAT_MSG) continue;
    ::db::Message message;
    pb::Parse(item.data, &message);
    ChatMsgInfo info;
    info.msgId = static_cast<int32_t>(message.msgid());
    info.msgType = message.msgtype();
    info.handleType = static_cast<ChatHandleType>(message.handletype());
    info.msgGuid = message.msgguid();
    info.toUid = static_cast<int32_t>(message.touid());
    info.fromUid = static_cast<int32_t>(message.fromuid());
    info.timeClient = message.timeclient();
    info.chatTime = message.chattime();
    info.fileId = static_cast<int32_t>(message.fileid());
    info.fileSize = message.filesize();
    info.filePath = message.filepath();
    info.fontFace = message.fontface();
    info.msg = message.msg();
    info.picCount = message.piccount();
    info.picPathName = message.picpathname();
    info.isExe = message.isexe();
    info.isRead = message.isread();
    stored.push_back(std::move(info));
  }
  return stored;
}

// The pointers are borrowed from the fixture. The cache pointer is the one current now, so links
// made before another MakeCaches must not be used after it.
SwitchLinks SwitchFixture::Links() {
  SwitchLinks links;
  links.bus = &bus_;
  links.caches = caches_.get();
  links.peerworks = &peerworks_;
  links.fileSessions = &files_;
  // Hands out the same fake every time, so records carry on across reconnects.
  links.createConnection = [this] { return static_cast<IC2SConnection*>(&connection_); };
  links.releaseCacheLogOut = [this] {
    // Counted before the caches are told, so a test can check how often the log-out release was
    // asked for.
    ++logOutReleases_;
    caches_->ReleaseLogOut();
  };
  links.writeQueues = [this] { return writeQueues_.get(); };
  return links;
}

SwitchContext& SwitchFixture::Context() {
  // Built on first use, which lets a test replace the caches beforehand. Later calls return the
  // same object until MakeCaches resets it.
  if (context_ == nullptr) context_ = std::make_unique<SwitchContext>(Links(), &connection_);
  return *context_;
}

// HeldDigest

FileDigest HeldDigest::Function() {
  // The returned function captures this object, so the HeldDigest must outlive every digest still
  // running. Each call counts itself, waits, and after the release computes the file's real MD5 as
  // UTF-8 text.
  return [this](const std::string& utf8Path, std::stop_token stop) -> std::optional<std::string> {
    {
      platform::MutexLock guard(&lock_);
      ++started_;
      // Once one call has run on the maker's thread this stays true, whatever later calls do.
      onMaker_ = onMaker_ || std::this_thread::get_id() == maker_;
      changed_.notify_all();
      // Ends at the release or at the stop, whichever comes first.
      changed_.wait(guard.Native(), stop, [this]() VELOTRIX_REQUIRES(lock_) { return released_; });
      // The wait can end by either cause, and released_ tells which. If both have happened the
      // release wins, and the stop is left to GetFileMD5.
      if (!released_) {
        ++stopped_;
        changed_.notify_all();
        return std::nullopt;
      }
    }
    // Computed after the lock is freed, so several digests can run at once and the counters stay
    // readable meanwhile.
    std::optional<std::u16string> md5 = GetFileMD5(Utf8ToUnicode(utf8Path), stop);
    if (!md5) return std::nullopt;
    return UnicodeToUtf8(*md5);
  };
}

bool HeldDigest::WaitUntilStarted(int count) {
  // At least count, not exactly: digests that started in the meantime do not make it fail. Started
  // takes the lock anew for each check.
  return WaitUntil([&] { return Started() >= count; });
}

// Lasts for good: it wakes all waiting digests, and those that start later do not wait.
void HeldDigest::Release() {
  platform::MutexLock guard(&lock_);
  released_ = true;
  changed_.notify_all();
}

int HeldDigest::Started() {
  platform::MutexLock guard(&lock_);
  return started_;
}

// Counts only digests stopped while they waited. One stopped during the MD5 calculation also
// yields no value but is not counted here.
int HeldDigest::Stopped() {
  platform::MutexLock guard(&lock_);
  return stopped_;
}

// Says something only once a digest has started, so wait for that first.
bool HeldDigest::RanBesideItsMaker() {
  platform::MutexLock guard(&lock_);
  return !onMaker_;
}

// Builds the serialized key of a file channel, for tests that need these bytes as input or to
// compare with.
std::string FileKey(uint32_t channelId, uint32_t userId, int kind) {
  msg::p2p::FileChannelKey key;
  key.set_filechannelid(channelId);
  key.set_userid(userId);
  key.set_type(kind);
  return pb::Serialize(key);
}

}  // namespace velotrix::testing
