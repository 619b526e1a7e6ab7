#include "file_download_session.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/safe_file_name.h"
#include "public/string_conversion.h"
#include "public/wide_format.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/message_pump.h"

namespace velotrix {
namespace {

constexpr std::string_view kDownloadReq = "DOWNLOAD_REQ";
constexpr std::string_view kDownloadData = "DOWNLOAD_DATA";
constexpr std::string_view kDownloadStop = "DOWNLOAD_STOP";
constexpr std::string_view kDownloadOver = "DOWNLOAD_OVER";

// A side file is a few hundred bytes; anything larger is not one of ours.
constexpr uint64_t kMaxOfferFileBytes = 4096;

// One field of the side file, its length first, so that no name can pass for another field.
void AppendField(std::string* out, std::string_view key, std::string_view value) {
  *out += std::string(key) + "=" + std::to_string(value.size()) + ":" + std::string(value) + "\n";
}

std::u16string Suffixed(const std::u16string& target, std::u16string_view suffix) {
  return target + std::u16string(suffix);
}

bool AnyPairFileAt(const std::u16string& target) {
  for (const char* suffix : kResumePairSuffixes) {
    if (platform::PathExists(Suffixed(target, Utf8ToUnicode(suffix)))) return true;
  }
  return false;
}

}  // namespace

std::string OfferIdentityOf(const FileChannelRecord& offer) {
  // The server's name of its copy with its size tells the file; the sender and the time of the
  // offer tell a name that a restarted server gave out again.
  std::string identity = "offline file\n";
  AppendField(&identity, "from", std::to_string(offer.offerFrom));
  AppendField(&identity, "localfilename", offer.localFileName);
  AppendField(&identity, "size", std::to_string(offer.fileLength));
  AppendField(&identity, "time", std::to_string(offer.offerTime));
  return identity;
}

bool IsResumePairOf(const std::string& utf8Target, const std::string& identity) {
  if (utf8Target.empty()) return false;
  Result<std::string> offer =
      platform::ReadWholeFile(Utf8ToUnicode(utf8Target + ".offer"), kMaxOfferFileBytes);
  return offer.ok() && *offer == identity;
}

void DiscardResumePairOf(const std::string& utf8Target, const std::string& identity) {
  if (!IsResumePairOf(utf8Target, identity)) return;
  // The side file last: until it goes, the others are known as this offer's.
  for (const char* suffix : {".bak", ".tmp", ".offer"}) {
    (void)platform::RemoveFile(Utf8ToUnicode(utf8Target + suffix));  // missing: nothing to do
  }
}

CFileDownloadSession::CFileDownloadSession(int16_t kind, uint32_t id1, uint32_t id2,
                                           const FileSessionLinks& links)
    : kind_(kind), id1_(id1), id2_(id2), links_(links) {
  timer_.SetCallback(this, &CFileDownloadSession::OnTimer);
  // A group's file goes to the account's picture folder under a name the client gives it: the
  // user's alone, with its resume files. A user's offline file goes where the user named.
  CFileWriter::SetNewFiles(NamedByTheUser() ? platform::NewEntries::kAsUmask
                                            : platform::NewEntries::kPrivate);
  CFileBKWriter::SetNewFiles(SideFiles());
}

CFileDownloadSession::~CFileDownloadSession() { timer_.Stop(); }

bool CFileDownloadSession::Start(const std::string& utf8Path) {
  ICacheP2P* p2p = detail::P2POf(links_);
  if (utf8Path.empty() || p2p == nullptr) return false;
  FileChannelRecord record;
  p2p->GetServerDownload(kind_, static_cast<int>(id1_), static_cast<int>(id2_), &record);
  // Every offer has a name (the offer's handler takes none without a safe one).
  if (record.fileName.empty()) {
    platform::DebugOutput("CFileDownloadSession: no offer of channel " + std::to_string(id2_) +
                          "\n");
    return false;
  }
  p2p->SetServerDownloadPath(kind_, static_cast<int>(id1_), static_cast<int>(id2_), utf8Path);
  fileName_ = record.fileName;
  fileLength_ = record.fileLength;
  localFileName_ = record.localFileName;
  modifyTime_ = record.modifyTime;
  offerIdentity_ = OfferIdentityOf(record);
  target_ = Utf8ToUnicode(utf8Path);

  C2SPacket packet = detail::FileServerPacket(kind_, id1_, detail::OwnIdOf(links_), kDownloadReq,
                                              detail::Direction::kDownload);
  packet.SetUInt("channelid", id2_);
  packet.SetString("localfilename", localFileName_);
  packet.SetString("filename", fileName_);
  packet.SetUInt("filelength", fileLength_);
  packet.SetUInt("modifytime", modifyTime_);
  detail::SendToFileServer(links_, packet);
  requestSent_ = true;
  lastByteMicros_ = platform::MonotonicMicros();
  ArmTimer();
  return true;
}

void CFileDownloadSession::OnAccepted() {
  if (done_ || failed_ || target_.empty()) return;
  if (CFileWriter::IsOpen()) {
    RequestBlock();
    return;
  }
  // The resume files are this download's own: one planted as a link would have the bytes written
  // wherever it points. Never followed (the writers open them without following a link as well).
  for (const char* suffix : kResumePairSuffixes) {
    const std::u16string path = Suffixed(target_, Utf8ToUnicode(suffix));
    if (platform::IsLink(path)) {
      Fail(FILE_FAILURE_WRITE,
           "the resume file \"" + UnicodeToUtf8(path) + "\" is a link, which is never followed");
      return;
    }
  }
  if (!IsResumePairOf(UnicodeToUtf8(target_), offerIdentity_)) {
    // The registry chose a target without files of others; one that appeared since is left be.
    if (AnyPairFileAt(target_)) {
      Fail(FILE_FAILURE_WRITE, "files of another transfer beside the target");
      return;
    }
    Status written =
        platform::ReplaceFileAtomically(Suffixed(target_, u".offer"), offerIdentity_, SideFiles());
    // Without it the download still runs; a later one merely cannot resume it (nor remove it).
    if (!written.ok()) platform::DebugOutput("CFileDownloadSession: " + written.message() + "\n");
  }
  uint32_t resume = static_cast<uint32_t>(CFileBKWriter::Open(Suffixed(target_, u".tmp")));
  if (!CanResume(resume)) {
    // This offer's pair, with too few bytes for its position: it starts over.
    resume = 0;
    SavePosition(0);
    (void)platform::RemoveFile(Suffixed(target_, u".bak"));  // none there: nothing to do
  }
  if (!CFileWriter::Open(fileLength_, target_, resume)) {
    Fail(FILE_FAILURE_WRITE, "cannot create the data file");
    return;
  }
  RequestBlock();
}

bool CFileDownloadSession::NamedByTheUser() const { return kind_ == kTransferOfflineFile; }

platform::NewEntries CFileDownloadSession::SideFiles() const {
  return NamedByTheUser() ? platform::NewEntries::kOwnerWritesOnly : platform::NewEntries::kPrivate;
}

bool CFileDownloadSession::CanResume(uint32_t resume) {
  if (resume == 0 || resume > fileLength_) return false;
  Result<uint64_t> dataSize = platform::FileSize(Suffixed(target_, u".bak"));
  return dataSize.ok() && *dataSize >= resume;
}

void CFileDownloadSession::OnBlock(const char* data, int length) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  Result<BlockHeader> header = ReadBlockHeader(bytes, length < 0 ? 0 : length);
  if (!header.ok()) {
    platform::DebugOutput("CFileDownloadSession: block ignored: " + header.message() + "\n");
    return;
  }
  lastBlockLength_ = length;
  const uint32_t position = GetPosition();
  if (header->position == position && header->length == 0 &&
      length == static_cast<int>(kBlockHeaderLength) && position < fileLength_ &&
      CFileWriter::IsOpen()) {
    // Nothing where bytes remain: asked again, but not at once, or a server that answers nothing
    // would be asked in a loop. The stall bound ends it.
    if (!askPending_) {
      askPending_ = true;
      ArmTimer();
    }
    return;
  }
  // A received file never replaces one at its target (an earlier file of that name, or one that
  // appeared since the start): the last block goes to the next free name instead.
  if (header->position == GetPosition() &&
      uint64_t{header->position} + header->length == fileLength_) {
    const std::string target = TargetUtf8();
    if (platform::PathExists(Utf8ToUnicode(target))) {
      const size_t slash = target.rfind('\\');
      if (slash != std::string::npos) {
        Result<std::string> free =
            UniqueFilePath(target.substr(0, slash), target.substr(slash + 1), targetInUse_);
        if (free.ok()) SetTargetPath(Utf8ToUnicode(*free));
      }
    }
  }
  OnData(bytes, static_cast<size_t>(length));
  // Only a block that was written is progress.
  if (GetPosition() != position || done_) lastByteMicros_ = platform::MonotonicMicros();
}

void CFileDownloadSession::OnSend(const uint8_t* request, uint32_t length, uint32_t position) {
  lastAskMicros_ = platform::MonotonicMicros();
  CountTransferBytes(&rateWindow_, lastBlockLength_);
  rate_ = static_cast<float>(GetTransferRate(&rateWindow_));
  ReportProgress(position);
  // The resume file holds the position being asked for: every byte before it is written.
  SavePosition(static_cast<int>(position));
  C2SPacket packet = Packet(kDownloadData);
  packet.SetString("localfilename", localFileName_);
  packet.SetAttachment(request, length);
  detail::SendToFileServer(links_, packet);
}

void CFileDownloadSession::OnComplete() {
  timer_.Stop();
  Discard();  // saves 0, closes and deletes the resume file under its lock
  (void)platform::RemoveFile(WideFormat(u"%s.offer", target_));
  done_ = true;
  rate_ = static_cast<float>(GetTransferRate(&rateWindow_));
  ReportProgress(fileLength_);
  const std::string finalPath = TargetUtf8();
  if (finalPath != UnicodeToUtf8(target_)) {
    if (ICacheP2P* p2p = detail::P2POf(links_)) {
      p2p->SetServerDownloadPath(kind_, static_cast<int>(id1_), static_cast<int>(id2_), finalPath);
    }
  }
  if (kind_ == kTransferOfflineFile || kind_ == kTransferGroupFile) PostKey(SRVNOTE_DOWNLOAD_OVER);
}

void CFileDownloadSession::OnFailed(const std::string& reason) { Fail(FILE_FAILURE_WRITE, reason); }

void CFileDownloadSession::Fail(int reason, const std::string& why) {
  if (failed_) return;
  failed_ = true;
  timer_.Stop();
  platform::DebugOutput("CFileDownloadSession: channel " + std::to_string(id2_) +
                        " stopped: " + why + "\n");
  // The hub tells the user interface and removes the session; the resume pair stays.
  msg::p2p::FileChannelKey key;
  key.set_filechannelid(id2_);
  key.set_userid(id1_);
  key.set_type(kind_);
  cache::Msg failure;
  failure.set_type(reason);
  failure.set_data(pb::Serialize(key));
  links_.bus->Post(SRVNOTE_DOWNLOAD_FAILED, pb::Serialize(failure));
}

void CFileDownloadSession::OnCheck() {
  if (done_ || failed_ || !requestSent_) return;
  const uint64_t now = platform::MonotonicMicros();
  if (now - lastByteMicros_ >= uint64_t{kStallLimitMs} * 1000) {
    std::string why = "no byte for ";
    why += std::to_string(kStallLimitMs / 1000);
    why += " s";
    Fail(FILE_FAILURE_STALLED, why);
    return;
  }
  if (askPending_ && now - lastAskMicros_ >= uint64_t{kEmptyAnswerRetryMs} * 1000) {
    askPending_ = false;
    RequestBlock();
  }
  ArmTimer();
}

void CFileDownloadSession::ArmTimer() {
  timer_.Stop();
  if (done_ || failed_ || !requestSent_) return;
  uint64_t deadline = lastByteMicros_ + uint64_t{kStallLimitMs} * 1000;
  if (askPending_)
    deadline = std::min(deadline, lastAskMicros_ + uint64_t{kEmptyAnswerRetryMs} * 1000);
  const uint64_t now = platform::MonotonicMicros();
  // Whole milliseconds, rounded up, and at least one: a once timer needs a due time.
  const uint64_t dueMs = deadline > now ? (deadline - now + 999) / 1000 : 1;
  if (!timer_.Start(static_cast<uint32_t>(std::max<uint64_t>(dueMs, 1)), false, true)) {
    std::string line = "CFileDownloadSession: no timer for channel ";
    line += std::to_string(id2_);
    line += '\n';
    platform::DebugOutput(line);
  }
}

void CFileDownloadSession::OnTimer() { PostKey(SRVNOTE_DOWNLOAD_CHECK); }

void CFileDownloadSession::Stop() {
  timer_.Stop();
  if (requestSent_) {
    C2SPacket packet = Packet(done_ ? kDownloadOver : kDownloadStop);
    packet.SetUInt("filelength", fileLength_);
    packet.SetString("localfilename", localFileName_);
    detail::SendToFileServer(links_, packet);
  }
  CFileWriter::Stop(false);
  CFileBKWriter::Close();
}

std::string CFileDownloadSession::TargetUtf8() {
  // The writer knows the target from the accepted download on; before, the started one counts.
  const std::u16string target = GetTargetPath();
  return UnicodeToUtf8(target.empty() ? target_ : target);
}

C2SPacket CFileDownloadSession::Packet(std::string_view cmd) {
  C2SPacket packet = detail::FileServerPacket(kind_, id1_, detail::OwnIdOf(links_), cmd,
                                              detail::Direction::kDownload);
  packet.SetString("filename", fileName_);
  packet.SetUInt("channelid", id2_);
  return packet;
}

void CFileDownloadSession::PostKey(int code) {
  msg::p2p::FileChannelKey key;
  key.set_filechannelid(id2_);
  key.set_userid(id1_);
  key.set_type(kind_);
  links_.bus->Post(code, pb::Serialize(key));
}

void CFileDownloadSession::ReportProgress(uint32_t position) {
  if (ICacheP2P* p2p = detail::P2POf(links_)) {
    p2p->SetServerDownloadProgress(kind_, static_cast<int>(id1_), static_cast<int>(id2_),
                                   static_cast<int>(position), rate_);
  }
}

}  // namespace velotrix
