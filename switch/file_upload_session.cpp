#include "file_upload_session.h"

#include <algorithm>
#include <utility>

#include "platform/debug_output.h"
#include "public/bus_codes.h"
#include "public/md5_checksum.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/message_pump.h"

namespace velotrix {
namespace {

constexpr std::string_view kUploadReq = "UPLOAD_REQ";
constexpr std::string_view kUploadData = "UPLOAD_DATA";
constexpr std::string_view kUploadStop = "UPLOAD_STOP";
constexpr std::string_view kAddOfflineFile = "ADD_OFFLINE_FILE";

}  // namespace

CFileUploadSession::CFileUploadSession(int16_t kind, uint32_t id1, uint32_t id2,
                                       const FileSessionLinks& links)
    : kind_(kind), id1_(id1), id2_(id2), links_(links) {}

CFileUploadSession::~CFileUploadSession() { StopDigest(); }

bool CFileUploadSession::Start(const std::string& utf8Path) {
  path_ = Utf8ToUnicode(utf8Path);
  if (!Open(path_)) {
    platform::DebugOutput("CFileUploadSession: cannot open \"" + utf8Path +
                          "\" (missing, unreadable, or 4 GiB or larger)\n");
    return false;
  }
  fileName_ = UnicodeToUtf8(GetFileName());
  // Stored before the digest is taken: a cancel meanwhile records the file it cancelled.
  if (ICacheP2P* p2p = detail::P2POf(links_)) {
    FileChannelRecord record;
    record.channelId = id2_;
    record.fileName = fileName_;
    record.fileLength = GetSize();
    record.localPath = utf8Path;
    p2p->SetServerUpload(kind_, static_cast<int>(id1_), static_cast<int>(id2_), record);
  }
  digestThread_ = std::jthread(
      [this, utf8Path](std::stop_token stop) { TakeDigest(utf8Path, std::move(stop)); });
  return true;
}

void CFileUploadSession::TakeDigest(const std::string& utf8Path, std::stop_token stop) {
  std::optional<std::string> md5;
  if (links_.digest) {
    md5 = links_.digest(utf8Path, stop);
  } else if (std::optional<std::u16string> wide = GetFileMD5(Utf8ToUnicode(utf8Path), stop)) {
    md5 = UnicodeToUtf8(*wide);
  }
  if (!md5 || stop.stop_requested()) return;
  {
    platform::MutexLock guard(&digestLock_);
    digest_ = std::move(md5);
  }
  msg::p2p::FileChannelKey key;
  key.set_filechannelid(id2_);
  key.set_userid(id1_);
  key.set_type(kind_);
  links_.bus->Post(SRVNOTE_UPLOAD_DIGESTED, pb::Serialize(key));
}

void CFileUploadSession::StopDigest() {
  if (!digestThread_.joinable()) return;
  digestThread_.request_stop();
  digestThread_.join();
}

void CFileUploadSession::OnDigested() {
  if (requestSent_) return;
  {
    platform::MutexLock guard(&digestLock_);
    if (!digest_) return;
    fileMd5_ = *digest_;
  }
  // The thread posted the notice as its last step: it ends at once.
  StopDigest();
  if (ICacheP2P* p2p = detail::P2POf(links_)) {
    FileChannelRecord record;
    p2p->GetServerUpload(kind_, static_cast<int>(id1_), static_cast<int>(id2_), &record);
    record.fileMd5 = fileMd5_;
    p2p->SetServerUpload(kind_, static_cast<int>(id1_), static_cast<int>(id2_), record);
  }
  SendUploadReq();
}

void CFileUploadSession::SendUploadReq() {
  C2SPacket packet = detail::FileServerPacket(kind_, id1_, detail::OwnIdOf(links_), kUploadReq,
                                              detail::Direction::kUpload);
  packet.SetString("filename", fileName_);
  packet.SetUInt("filelength", GetSize());
  packet.SetUInt("channelid", id2_);
  packet.SetString("filemd5", fileMd5_);
  detail::SendToFileServer(links_, packet);
  requestSent_ = true;
}

void CFileUploadSession::OnRequest(const char* data, int length) {
  Result<BlockHeader> request =
      ReadBlockHeader(reinterpret_cast<const uint8_t*>(data), length < 0 ? 0 : length);
  if (!request.ok()) {
    platform::DebugOutput("CFileUploadSession: block request ignored: " + request.message() + "\n");
    return;
  }
  if (kind_ == kTransferOfflineFile && !holdsPeerSlot_) {
    if (ICacheP2P* p2p = detail::P2POf(links_)) {
      if (p2p->IsTransferLimitReached(static_cast<int>(id1_))) {
        Pause();
        // A request repeated while waiting keeps the one place in the peer's queue.
        if (!waitsForSlot_) {
          PendingTransfer pending;
          pending.peerId = static_cast<int32_t>(id1_);
          pending.channelId = static_cast<int32_t>(id2_);
          pending.kind = kind_;
          p2p->QueuePendingTransfer(static_cast<int>(id1_), pending);
          waitsForSlot_ = true;
        }
      } else {
        p2p->CountTransfer(static_cast<int>(id1_), static_cast<int>(id2_), false, true);
        holdsPeerSlot_ = true;
        waitsForSlot_ = false;
      }
    }
  }
  // A longer request would read past the block buffer: the reader serves the first 4096 bytes.
  const BlockHeader wanted{request->position, std::min(request->length, kBlockDataLength)};
  if (IsPaused() && IsOpen()) {
    // The server may have several requests out: each one waits for the slot, in order; one
    // asked again waits once.
    const bool repeated = std::any_of(waiting_.begin(), waiting_.end(), [&](const BlockHeader& r) {
      return r.position == wanted.position && r.length == wanted.length;
    });
    if (repeated) return;
    if (waiting_.size() >= kMaxWaitingRequests) {
      platform::DebugOutput("CFileUploadSession: too many block requests waiting; one dropped\n");
      return;
    }
    waiting_.push_back(wanted);
    return;
  }
  // Closed (the last block went), the reader drops it.
  Request(wanted.position, wanted.length);
}

void CFileUploadSession::Resume() {
  if (waiting_.empty()) {
    CFileReader::Resume();
    return;
  }
  std::deque<BlockHeader> waiting;
  waiting.swap(waiting_);
  // The reader serves the first as its kept request, the others in turn once it runs.
  CFileReader::Request(waiting.front().position, waiting.front().length);
  CFileReader::Resume();
  waiting.pop_front();
  for (const BlockHeader& request : waiting) Request(request.position, request.length);
}

void CFileUploadSession::OnSend(const uint8_t* block, uint32_t blockLength, uint32_t nextPosition) {
  position_ = nextPosition;
  CountTransferBytes(&rateWindow_, blockLength);
  rate_ = static_cast<float>(GetTransferRate(&rateWindow_));
  ReportProgress();
  // The receive thread stored the server's name of the file before it posted the request.
  RefreshLocalFileName();
  C2SPacket packet = Packet(kUploadData);
  packet.SetString("localfilename", localFileName_);
  packet.SetAttachment(block, blockLength);
  detail::SendToFileServer(links_, packet);
}

void CFileUploadSession::OnComplete() {
  position_ = GetSize();
  rate_ = static_cast<float>(GetTransferRate(&rateWindow_));
  ReportProgress();
}

void CFileUploadSession::Stop(bool finished) {
  StopDigest();
  {
    // A notice of a digest taken just before is answered by nothing.
    platform::MutexLock guard(&digestLock_);
    digest_.reset();
  }
  Close();
  waiting_.clear();
  if (kind_ == kTransferOfflineFile) {
    if (ICacheP2P* p2p = detail::P2POf(links_)) {
      if (holdsPeerSlot_) {
        p2p->CountTransfer(static_cast<int>(id1_), static_cast<int>(id2_), false, false);
        holdsPeerSlot_ = false;
        // The hub resumes the next transfer waiting for this peer.
        links_.bus->PostNumber(P2PEVT_PEER_FREE, id1_);
      } else {
        p2p->RemovePendingTransfer(static_cast<int>(id1_), static_cast<int>(id2_), kind_);
        waitsForSlot_ = false;
      }
    }
  }
  if (finished) SendAddOfflineFile();
  // The server forgets an upload it was asked for; one it never heard of needs no word.
  if (!addSent_ && requestSent_) {
    C2SPacket packet = Packet(kUploadStop);
    packet.SetString("localfilename", localFileName_);
    detail::SendToFileServer(links_, packet);
  }
}

void CFileUploadSession::SendAddOfflineFile() {
  const uint32_t ownId = detail::OwnIdOf(links_);
  // "UPLOAD_OVER" names the server's copy too: an empty file got no block request to name it.
  RefreshLocalFileName();
  C2SPacket packet;
  packet.SetCmd(kAddOfflineFile);
  if (kind_ == kTransferOfflineFile) {
    packet.SetSrc("IM");
    packet.SetFromUid(ownId);
    packet.SetToUid(id1_);
  } else if (kind_ == kTransferGroupFile) {
    packet.SetSrc("GROUP");
    packet.SetFromUid(ownId);
    packet.SetToUid(ownId);
    packet.SetUInt("groupid", id1_);
  }
  packet.SetString("filename", fileName_);
  packet.SetUInt("filesize", GetSize());
  packet.SetString("flag", "0");
  packet.SetString("filemd5", fileMd5_);
  packet.SetString("localfilename", localFileName_);
  detail::SendToFileServer(links_, packet);
  addSent_ = true;
}

C2SPacket CFileUploadSession::Packet(std::string_view cmd) {
  C2SPacket packet = detail::FileServerPacket(kind_, id1_, detail::OwnIdOf(links_), cmd,
                                              detail::Direction::kUpload);
  // Taken again from the reader, as every block names the file.
  packet.SetString("filename", UnicodeToUtf8(GetFileName()));
  packet.SetUInt("channelid", id2_);
  return packet;
}

void CFileUploadSession::RefreshLocalFileName() {
  if (ICacheP2P* p2p = detail::P2POf(links_)) {
    FileChannelRecord record;
    p2p->GetServerUpload(kind_, static_cast<int>(id1_), static_cast<int>(id2_), &record);
    if (!record.localFileName.empty()) localFileName_ = record.localFileName;
  }
}

void CFileUploadSession::ReportProgress() {
  if (ICacheP2P* p2p = detail::P2POf(links_)) {
    p2p->SetServerUploadProgress(kind_, static_cast<int>(id1_), static_cast<int>(id2_),
                                 static_cast<int>(position_), rate_);
  }
}

}  // namespace velotrix
