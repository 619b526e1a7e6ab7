#include "file_channel_impl.h"

#include <algorithm>

#include "mcu_manager.h"
#include "peerworks/peerworks.h"
#include "peerworks/wire/datagram.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "public/bus_codes.h"
#include "public/number_text.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/resume_target.h"
#include "public/string_conversion.h"
#include "public/wide_format.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/message_pump.h"

namespace velotrix {
namespace {

constexpr uint32_t kChannelTimerMs = 1000;
// A resume file is its 4-byte position and the identity of the transfer: never long.
constexpr uint64_t kMaxResumeFileBytes = 64 * 1024;
// A transfer that makes no progress this long fails (ms): twice the 30 s after which a connection
// nobody answers is given up, so that a transfer outlives one such connection being replaced.
constexpr uint32_t kStallLimitMs = 60000;
// While no block comes, the open requests are asked for again this often (ms): a live sender
// answers them, a sender that dropped some (waiting for its turn) learns them again.
constexpr uint32_t kAskAgainMs = 10000;
// After an empty block the open requests are asked for again this long after it (ms): never a
// datagram loop with a sender whose reads keep failing.
constexpr uint32_t kEmptyAskAgainMs = 1000;
// Requests a receiver keeps open: 64 KiB of blocks, twice what a window of 31 chunks carries, so
// that the sender always has the next block read and queued when the window moves.
constexpr uint32_t kRequestWindow = 16;
// Requests a sender keeps while it waits for its turn: far more than a receiver keeps open; one
// that asks for more only has to ask again.
constexpr size_t kMaxKeptRequests = 256;

std::string FileKey(uint32_t channelId, uint32_t peerUserId, int16_t kind) {
  msg::p2p::FileChannelKey key;
  key.set_filechannelid(channelId);
  key.set_userid(peerUserId);
  key.set_type(kind);
  return pb::Serialize(key);
}

// The data of a failure event: the reason and the transfer's key.
std::string FailureOf(int reason, uint32_t channelId, uint32_t peerUserId, int16_t kind) {
  cache::Msg failure;
  failure.set_type(reason);
  failure.set_data(FileKey(channelId, peerUserId, kind));
  return pb::Serialize(failure);
}

// Milliseconds from `since` to now on the 32-bit clock.
uint32_t MsSince(uint32_t since) { return platform::MultimediaTimeMs() - since; }

}  // namespace

CFileSenderNotify::CFileSenderNotify(CLocalMCUManager& hub, uint32_t channelId, uint32_t peerUserId,
                                     int16_t kind)
    : CSenderNotify(hub, P2P_MEDIA_FILE, channelId, peerUserId),
      peerUserId_(peerUserId),
      kind_(kind) {
  SetTransportTcp(hub.Env().SystemSetting().dataMTType != 0);
}

CFileSenderNotify::~CFileSenderNotify() = default;

void CFileSenderNotify::PostKey(int code) {
  Hub().Env().Bus().Post(code, FileKey(GetChannelID(), peerUserId_, kind_));
}

void CFileSenderNotify::OnSinkData(uint32_t sinkId, const char* data, int length) {
  if (data == nullptr || length != static_cast<int>(kBlockHeaderLength)) return;
  Result<BlockHeader> header =
      ReadBlockHeader(reinterpret_cast<const uint8_t*>(data), kBlockHeaderLength);
  if (!header.ok()) return;
  const Request request{sinkId, header->position, header->length};
  // One request at a time: the slot is decided once and an empty file completes once.
  CAutoLock guard(&slotLock_);
  if (isClosed_ || isFailed_ || !reader_.IsOpen()) return;
  // Until the peer accepted, no request is served nor takes a slot, whoever sends it: a file
  // is the peer's only once it said yes. (A chat picture needs no answer.)
  if (kind_ == P2P_FILE_USER && !isAccepted_) return;
  lastRequestMs_ = platform::MultimediaTimeMs();
  hadRequest_ = true;
  ICacheP2P& p2p = Hub().Env().P2P();
  const int peer = static_cast<int>(peerUserId_);
  if (kind_ == P2P_FILE_USER && !isCounted_ && !isPaused_) {
    if (p2p.IsTransferLimitReached(peer)) {
      isPaused_ = true;
      if (!isQueued_) {
        p2p.QueuePendingTransfer(
            peer, PendingTransfer{peer, static_cast<int32_t>(GetChannelID()), kTransferPeerFile});
        isQueued_ = true;
      }
    } else {
      p2p.CountTransfer(peer, static_cast<int>(GetChannelID()), true, true);
      isCounted_ = true;
      isQueued_ = false;
    }
  }
  if (isPaused_) {
    // A receiver that asks again while it waits repeats a request already kept.
    const bool isKept = std::any_of(kept_.begin(), kept_.end(), [&](const Request& kept) {
      return kept.sinkId == request.sinkId && kept.position == request.position;
    });
    if (!isKept && kept_.size() < kMaxKeptRequests) kept_.push_back(request);
    return;
  }
  Serve(request);
}

void CFileSenderNotify::Resume() {
  CAutoLock guard(&slotLock_);
  if (isClosed_ || isFailed_) return;
  lastRequestMs_ = platform::MultimediaTimeMs();
  // The slot that was given back is this transfer's now.
  if (kind_ == P2P_FILE_USER && !isCounted_) {
    Hub().Env().P2P().CountTransfer(static_cast<int>(peerUserId_), static_cast<int>(GetChannelID()),
                                    true, true);
    isCounted_ = true;
    isQueued_ = false;
  }
  isPaused_ = false;
  std::vector<Request> kept;
  kept.swap(kept_);
  for (const Request& request : kept) Serve(request);
}

void CFileSenderNotify::Serve(const Request& request) {
  requester_.store(request.sinkId);
  // An empty file has no byte to send, so its first request would only close it: it is sent as
  // one block of no bytes, which completes both ends.
  if (request.position == 0 && reader_.IsOpen() && reader_.GetSize() == 0) {
    uint8_t empty[kBlockHeaderLength];
    WriteBlockHeader(BlockHeader{0, 0}, empty);
    reader_.Close();
    OnBlock(empty, kBlockHeaderLength, 0);
    OnSent();
    return;
  }
  reader_.ReadAndSend(request.position, request.length);
  // A request at or past the end closes the file without completing it: the transfer cannot go
  // on, and it would otherwise hold its slot with nothing left to send.
  if (!reader_.IsOpen() && !isComplete_.load()) Fail(FILE_FAILURE_PAST_END, false);
}

void CFileSenderNotify::OnBlock(const uint8_t* block, uint32_t blockLength, uint32_t nextPosition) {
  SendTo(requester_.load(), reinterpret_cast<const char*>(block), static_cast<int>(blockLength));
  double rate;
  {
    CAutoLock guard(&rateLock_);
    rate_.Count(blockLength);
    rate = GetTransferRate(&rate_);
  }
  Hub().Env().P2P().SetOutgoingChannelProgress(
      static_cast<int>(peerUserId_), static_cast<int>(GetChannelID()),
      static_cast<int>(nextPosition), static_cast<float>(rate));
}

void CFileSenderNotify::OnSent() {
  double rate;
  {
    CAutoLock guard(&rateLock_);
    rate = GetTransferRate(&rate_);
  }
  Hub().Env().P2P().SetOutgoingChannelProgress(
      static_cast<int>(peerUserId_), static_cast<int>(GetChannelID()),
      static_cast<int>(reader_.GetSize()), static_cast<float>(rate));
  isComplete_.store(true);
  isSentPending_.store(true);
  MaybeReportSent();
}

void CFileSenderNotify::MaybeReportSent() {
  if (!isSentPending_.load() || !AreSinksDrained()) return;
  if (isSentPending_.exchange(false)) PostKey(P2PEVT_FILE_SEND_DONE);
}

bool CFileSenderNotify::OpenSource(std::u16string path) {
  CAutoLock guard(&slotLock_);
  if (!reader_.Open(path)) return false;
  offeredSize_ = reader_.GetSize();
  path_ = std::move(path);
  // Until the peer accepts, a user file's offer holds no open file: only its size and name.
  if (kind_ == P2P_FILE_USER && !isAccepted_) reader_.Close();
  return true;
}

void CFileSenderNotify::MarkAccepted() {
  CAutoLock guard(&slotLock_);
  if (isAccepted_) return;
  isAccepted_ = true;
  lastRequestMs_ = platform::MultimediaTimeMs();
  if (kind_ != P2P_FILE_USER || isClosed_ || isFailed_ || path_.empty() || reader_.IsOpen()) {
    return;
  }
  // The file the peer accepted is the one offered: gone or resized since, it fails.
  if (!reader_.Open(path_)) {
    Fail(FILE_FAILURE_UNREADABLE, false);
  } else if (reader_.GetSize() != offeredSize_) {
    Fail(FILE_FAILURE_SHORT_BLOCK, false);
  }
}

void CFileSenderNotify::CheckStall() {
  CAutoLock guard(&slotLock_);
  if (isClosed_ || isFailed_) return;
  // An offer nobody accepted waits for its answer, however long; a chat picture, which needs
  // none, is watched from its first request on.
  if (kind_ == P2P_FILE_USER ? !isAccepted_ : !hadRequest_) return;
  // Read to its end and drained: reported sent. Every other state (serving, waiting for a slot,
  // the last block still on its way) needs the receiver to keep asking: a live one asks again
  // every few seconds while it waits.
  if (isComplete_.load() && !isSentPending_.load()) return;
  if (MsSince(lastRequestMs_) > kStallLimitMs) Fail(FILE_FAILURE_STALLED, false);
}

void CFileSenderNotify::Fail(int reason, bool afterDrain) {
  CAutoLock guard(&slotLock_);
  if (isFailed_ || isClosed_) return;
  isFailed_ = true;
  isSentPending_.store(false);
  reader_.Close();
  pendingFailure_ = reason;
  failedMs_ = platform::MultimediaTimeMs();
  // Nothing is left to drain towards a far end that is gone.
  if (!afterDrain) failedMs_ -= kAskAgainMs + 1;
  MaybeReportFailed();
}

void CFileSenderNotify::MaybeReportFailed() {
  CAutoLock guard(&slotLock_);
  if (pendingFailure_ == 0) return;
  if (MsSince(failedMs_) <= kAskAgainMs && !AreSinksDrained()) return;
  Hub().Env().Bus().Post(P2PEVT_FILE_SEND_FAILED,
                         FailureOf(pendingFailure_, GetChannelID(), peerUserId_, kind_));
  pendingFailure_ = 0;
}

void CFileSenderNotify::PostRelayReady(const RelayAddress& relay) {
  msg::p2p::ChannelInfo info;
  info.set_filechannelid(GetChannelID());
  info.set_ip0(relay.ip0);
  info.set_ip1(relay.ip1);
  info.set_ip2(relay.ip2);
  info.set_port(relay.port);
  info.set_touid(peerUserId_);
  Hub().Env().Bus().Post(P2PEVT_FILE_SEND_RELAY_READY, pb::Serialize(info));
}

void CFileSenderNotify::OnRelayConnected(CSender& sender, uint32_t ip) {
  SetRelayConnected(true);
  const RelayAddress relay = ip != 0 ? sender.GetRelay() : RelayAddress{};
  PostRelayReady(relay);
  Hub().Env().P2P().SetOutgoingChannelAddress(
      static_cast<int>(peerUserId_), static_cast<int>(GetChannelID()),
      PeerAddress{relay.ip0, relay.ip1, relay.ip2, relay.port});
}

void CFileSenderNotify::ReportRelayReady() {
  PostRelayReady(IsRelayConnected() ? SenderRelay() : RelayAddress{});
}

void CFileSenderNotify::Close() {
  // The connections go first, so that no request counts a slot after the slot was given back.
  CSenderNotify::Close();
  bool counted;
  {
    CAutoLock guard(&slotLock_);
    isClosed_ = true;
    counted = isCounted_;
  }
  reader_.Close();
  if (kind_ != P2P_FILE_USER) return;
  ICacheP2P& p2p = Hub().Env().P2P();
  const int peer = static_cast<int>(peerUserId_);
  if (counted) {
    p2p.CountTransfer(peer, static_cast<int>(GetChannelID()), true, false);
    Hub().Env().Bus().PostNumber(P2PEVT_PEER_FREE, peerUserId_);
  } else {
    p2p.RemovePendingTransfer(peer, static_cast<int>(GetChannelID()), kTransferPeerFile);
  }
}

CLocalFileChannel::CLocalFileChannel(CLocalMCUManager& hub, uint32_t peerUserId, uint32_t channelId,
                                     int16_t kind)
    : notify_(hub, channelId, peerUserId, kind) {}

CLocalFileChannel::~CLocalFileChannel() { Stop(); }

CLocalFileChannel* CLocalFileChannel::Create(CLocalMCUManager& hub, uint32_t peerUserId,
                                             uint32_t channelId, int16_t kind) {
  auto* channel = new CLocalFileChannel(hub, peerUserId, channelId, kind);
  if (!channel->notify_.Register()) {
    delete channel;
    return nullptr;
  }
  return channel;
}

bool CLocalFileChannel::Connect() {
  notify_.MarkAccepted();
  if (notify_.HasSender()) {
    notify_.ReportRelayReady();
  } else {
    notify_.ConnectRelay();
  }
  return true;
}

bool CLocalFileChannel::OpenFile(std::string utf8Path) {
  // A file of 4 GiB or more is refused here: positions travel as 32 bits.
  if (!notify_.OpenSource(Utf8ToUnicode(utf8Path))) return false;
  CTimer::Start(kChannelTimerMs, false, false);
  return true;
}

void CLocalFileChannel::Resume() { notify_.Resume(); }

uint32_t CLocalFileChannel::GetFileSize() { return notify_.Reader().GetSize(); }

void CLocalFileChannel::GetFileName(std::string& name) {
  name = UnicodeToUtf8(notify_.Reader().GetFileName());
}

uint32_t CLocalFileChannel::GetChannelID() { return notify_.GetChannelID(); }

void CLocalFileChannel::Release() {
  Stop();
  notify_.Close();
  delete this;
}

void CLocalFileChannel::OnTimer() {
  notify_.CheckRelay();
  notify_.MaybeReportSent();
  notify_.MaybeReportFailed();
  notify_.CheckStall();
}

CFileReceiverNotify::CFileReceiverNotify(CLocalMCUManager& hub, uint32_t channelId,
                                         uint32_t peerUserId, int16_t kind)
    : CReceiverNotify(hub, P2P_MEDIA_FILE, channelId, peerUserId),
      peerUserId_(peerUserId),
      kind_(kind) {
  SetTransportSetting(static_cast<uint32_t>(hub.Env().SystemSetting().dataMTType));
  writer_.SetPipeline(kRequestWindow);
  // A chat picture goes to the account's picture folder under the name the client gives it: the
  // user's alone, with its resume file. A user's file goes where the user named.
  if (kind_ != P2P_FILE_USER) {
    writer_.SetNewFiles(platform::NewEntries::kPrivate);
    resume_.SetNewFiles(platform::NewEntries::kPrivate);
  }
}

CFileReceiverNotify::~CFileReceiverNotify() = default;

void CFileReceiverNotify::SetTransfer(std::u16string targetPath, uint32_t total,
                                      std::string fileName) {
  CAutoLock guard(&transferLock_);
  targetPath_ = std::move(targetPath);
  total_ = total;
  fileName_ = std::move(fileName);
}

void CFileReceiverNotify::PostKey(int code) {
  Hub().Env().Bus().Post(code, FileKey(GetChannelID(), peerUserId_, kind_));
}

void CFileReceiverNotify::OnData(const char* data, int length) {
  if (data == nullptr || length <= 0 || isEnded_.load()) return;
  if (IsEmptyBlock(data, length)) {
    // A read that failed at the sender for a moment: the block is asked for again, at most once
    // a second (CheckStall), until the stall bound ends the transfer. The bound runs from the
    // first answer on, as from a block.
    const uint32_t now = platform::MultimediaTimeMs();
    if (!hadBlock_.exchange(true)) lastBlockMs_.store(now);
    // The request it answers went before it: a second from here is a second from that one.
    if (!hadEmptyBlock_.load()) emptyBlockMs_.store(now);
    hadEmptyBlock_.store(true);
    return;
  }
  const uint64_t before = writer_.BlocksTaken();
  lastBlockLength_.store(static_cast<uint32_t>(length));
  writer_.OnData(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length));
  // Only a block that was taken is progress: a repeated or foreign one is not.
  if (writer_.BlocksTaken() != before) {
    hadBlock_.store(true);
    lastBlockMs_.store(platform::MultimediaTimeMs());
  }
}

std::string CFileReceiverNotify::Identity() {
  CAutoLock guard(&transferLock_);
  return "velotrix resume\n" + NumberToText(peerUserId_) + "\n" + NumberToText(total_) + "\n" +
         fileName_;
}

std::optional<uint32_t> CFileReceiverNotify::OpenResumeFile() {
  std::u16string target;
  {
    CAutoLock guard(&transferLock_);
    target = targetPath_;
  }
  const std::string identity = Identity();
  auto isOurs = [&](const std::u16string& resumePath) {
    Result<std::string> held = platform::ReadWholeFile(resumePath, kMaxResumeFileBytes);
    return held.ok() && held->size() >= 4 && held->compare(4, std::string::npos, identity) == 0;
  };
  // Files beside the target that are not this transfer's are left as they are: the transfer
  // goes to the next free name instead.
  ResumeTargetRules rules;
  rules.suffixes = {".bak", ".tmp"};
  rules.isOurs = [&](const std::string& candidate) {
    return isOurs(Utf8ToUnicode(candidate + ".tmp"));
  };
  Result<std::string> chosen = ResumeTarget(UnicodeToUtf8(target), rules);
  if (!chosen) {
    platform::DebugOutput("CFileReceiverNotify: " + chosen.message() + "\n");
    return std::nullopt;
  }
  if (Utf8ToUnicode(*chosen) != target) {
    target = Utf8ToUnicode(*chosen);
    {
      CAutoLock guard(&transferLock_);
      targetPath_ = target;
    }
    Hub().Env().P2P().SetIncomingChannelPath(static_cast<int>(peerUserId_),
                                             static_cast<int>(GetChannelID()), *chosen);
  }
  const std::u16string path = WideFormat(u"%s.tmp", target);
  if (isOurs(path)) return static_cast<uint32_t>(resume_.Open(path));
  // None there: this transfer starts at 0 with a resume file of its own.
  // The resume file is the transfer's own, not the user's target: nobody else may change it,
  // nor read a chat picture's.
  (void)platform::ReplaceFileAtomically(path, std::string(4, '\0') + identity,
                                        kind_ == P2P_FILE_USER
                                            ? platform::NewEntries::kOwnerWritesOnly
                                            : platform::NewEntries::kPrivate);
  resume_.Open(path);
  return 0;
}

void CFileReceiverNotify::OnConnected(uint32_t ip) {
  SetFarIp(ip);
  CAutoLock guard(&startLock_);
  if (isStarted_) {
    // A reconnection: the block asked for last may have been lost with the old connection.
    RequestAgain();
    return;
  }
  isStarted_ = true;
  PostKey(P2PEVT_FILE_RECV_STARTED);
  const std::optional<uint32_t> resumePosition = OpenResumeFile();
  if (!resumePosition) {
    Fail(FILE_FAILURE_WRITE);
    return;
  }
  std::u16string target;
  uint32_t total;
  {
    CAutoLock transferGuard(&transferLock_);
    target = targetPath_;
    total = total_;
  }
  if (writer_.Open(total, target, *resumePosition)) {
    writer_.RequestBlock();
  } else {
    Fail(FILE_FAILURE_WRITE);
  }
}

void CFileReceiverNotify::RequestAgain() {
  if (writer_.IsOpen() && !isEnded_.load()) writer_.RequestBlock();
}

void CFileReceiverNotify::MarkStarted() {
  const uint32_t now = platform::MultimediaTimeMs();
  lastBlockMs_.store(now);
  lastAnsweredMs_.store(now);
  lastAskedMs_.store(now);
  isWaiting_.store(true);
}

void CFileReceiverNotify::CheckStall() {
  if (!isWaiting_.load() || isEnded_.load()) return;
  if (HasAnsweredReceiver()) lastAnsweredMs_.store(platform::MultimediaTimeMs());
  if (hadBlock_.load()) {
    // Blocks came and stopped: the sender, or the way to it, is gone.
    if (MsSince(lastBlockMs_.load()) > kStallLimitMs) {
      Fail(FILE_FAILURE_STALLED);
      return;
    }
  } else if (MsSince(lastAnsweredMs_.load()) > kStallLimitMs) {
    // No block yet, and no far end answered for a minute. One that answers and sends nothing
    // may be a sender whose transfers to this peer are all taken: it is waited for.
    Fail(FILE_FAILURE_STALLED);
    return;
  }
  if (hadEmptyBlock_.load() && MsSince(emptyBlockMs_.load()) >= kEmptyAskAgainMs) {
    hadEmptyBlock_.store(false);
    lastAskedMs_.store(platform::MultimediaTimeMs());
    RequestAgain();
    return;
  }
  if (MsSince(std::max(lastBlockMs_.load(), lastAskedMs_.load())) > kAskAgainMs &&
      HasAnsweredReceiver()) {
    lastAskedMs_.store(platform::MultimediaTimeMs());
    RequestAgain();
  }
}

bool CFileReceiverNotify::IsEmptyBlock(const char* data, int length) {
  if (length != static_cast<int>(kBlockHeaderLength)) return false;
  Result<BlockHeader> header =
      ReadBlockHeader(reinterpret_cast<const uint8_t*>(data), kBlockHeaderLength);
  CAutoLock guard(&transferLock_);
  // An empty file is one block of no bytes at 0, which completes it.
  return header.ok() && header->length == 0 && header->position < total_;
}

void CFileReceiverNotify::Fail(int reason) {
  if (isEnded_.exchange(true)) return;
  Hub().Env().Bus().Post(P2PEVT_FILE_RECV_FAILED,
                         FailureOf(reason, GetChannelID(), peerUserId_, kind_));
}

void CFileReceiverNotify::OnRequest(const uint8_t* request, uint32_t length, uint32_t position) {
  double rate;
  {
    CAutoLock guard(&rateLock_);
    rate_.Count(lastBlockLength_.exchange(0));
    rate = GetTransferRate(&rate_);
  }
  // Everything before the writer's position is written: that is where a resume goes on,
  // whatever position this request asks for.
  const uint32_t written = writer_.GetPosition();
  Hub().Env().P2P().SetIncomingChannelProgress(static_cast<int>(peerUserId_),
                                               static_cast<int>(GetChannelID()),
                                               static_cast<int>(written), static_cast<float>(rate));
  if (savedPosition_.exchange(written) != written) {
    resume_.SavePosition(static_cast<int>(written));
  }
  SendBack(reinterpret_cast<const char*>(request), static_cast<int>(length));
}

void CFileReceiverNotify::OnReceived() {
  if (isEnded_.exchange(true)) return;
  resume_.Discard();
  double rate;
  {
    CAutoLock guard(&rateLock_);
    rate_.Count(lastBlockLength_.exchange(0));
    rate = GetTransferRate(&rate_);
  }
  Hub().Env().P2P().SetIncomingChannelProgress(
      static_cast<int>(peerUserId_), static_cast<int>(GetChannelID()),
      static_cast<int>(writer_.GetTotal()), static_cast<float>(rate));
  PostKey(P2PEVT_FILE_RECV_DONE);
}

void CFileReceiverNotify::OnWriteFailed() {
  // The data received so far stays in "<target>.bak", its position in "<target>.tmp".
  Fail(writer_.GetFailure() == CFileWriter::Failure::kShortBlock ? FILE_FAILURE_SHORT_BLOCK
                                                                 : FILE_FAILURE_WRITE);
}

void CFileReceiverNotify::Close() {
  // The receiver goes first, so that no block is taken while the files close.
  ReleaseReceiver();
  // Only the data file is this transfer's own; the target path holds a file of this transfer
  // only once it completed. A chat picture does not resume, so its data file goes. Stop writes
  // the blocks taken before it closes the data file: the resume file then holds all of them.
  writer_.Stop(kind_ != P2P_FILE_USER);
  const uint32_t written = writer_.GetPosition();
  if (!writer_.IsComplete() && savedPosition_.exchange(written) != written) {
    resume_.SavePosition(static_cast<int>(written));
  }
  resume_.Close();
  CReceiverNotify::Close();
}

CRemoteFileChannel::CRemoteFileChannel(CLocalMCUManager& hub, uint32_t peerUserId,
                                       uint32_t channelId, int16_t kind)
    : notify_(hub, channelId, peerUserId, kind), peerUserId_(peerUserId), channelId_(channelId) {}

CRemoteFileChannel::~CRemoteFileChannel() { Stop(); }

CRemoteFileChannel* CRemoteFileChannel::Create(CLocalMCUManager& hub, uint32_t peerUserId,
                                               uint32_t channelId, int16_t kind) {
  auto* channel = new CRemoteFileChannel(hub, peerUserId, channelId, kind);
  if (!channel->notify_.Register()) {
    delete channel;
    return nullptr;
  }
  channel->CTimer::Start(kChannelTimerMs, false, false);
  return channel;
}

void CRemoteFileChannel::Start() {
  FileChannelRecord record;
  notify_.Hub().Env().P2P().GetIncomingChannel(static_cast<int>(peerUserId_),
                                               static_cast<int>(channelId_), &record);
  notify_.SetTransfer(Utf8ToUnicode(record.localPath), record.fileLength, record.fileName);
  notify_.MarkStarted();
  if (!notify_.HasReceiver()) notify_.ConnectDirect();
  if (!notify_.HasReceiver()) notify_.PostKey(P2PEVT_FILE_RECV_NO_ROUTE);
}

void CRemoteFileChannel::UpdateMcu() {
  FileChannelRecord record;
  notify_.Hub().Env().P2P().GetIncomingChannel(static_cast<int>(peerUserId_),
                                               static_cast<int>(channelId_), &record);
  const PeerAddress& relay = record.peerAddress;
  if (!notify_.UpdateRelay(relay.ip0, relay.ip1, relay.ip2, relay.port)) notify_.RequestAgain();
}

void CRemoteFileChannel::Release() {
  Stop();
  notify_.Close();
  delete this;
}

void CRemoteFileChannel::OnTimer() {
  notify_.CheckReceiver();
  notify_.CheckStall();
}

}  // namespace velotrix
