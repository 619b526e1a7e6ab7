// CFileDownloadSession: one offline file (kind 3, for the user) or group file (kind 4) coming
// down from the file server, one 4096-byte block per request. The bytes go into the data file
// "<target>.bak"; the resume file "<target>.tmp" holds the position asked for next (4 bytes,
// little-endian), and the side file "<target>.offer" names the offer the pair belongs to: a pair
// is continued, started over or removed only by a download of that same offer, so a stopped or
// broken download continues where it stopped when the same offer is downloaded to the same target
// again, and files at the target that are not ours are never touched (the registry gives such a
// download the next free name). The finished file is moved to the target as its last block is
// written, or to the next free name beside it when a file stands there; the session then reports
// completion on the request queue (SRVNOTE_DOWNLOAD_OVER), and its own failure (a failed write or
// move, or no byte for kStallLimitMs) as SRVNOTE_DOWNLOAD_FAILED, keeping the resume files. An
// empty answer before the end is asked again, at least kEmptyAnswerRetryMs after the last ask.
// Created, owned and removed by CC2SFileManager; every operation runs on the Switch's dispatch
// thread (the writer's own thread is never started); the session's timer only posts
// SRVNOTE_DOWNLOAD_CHECK, on which the hub calls OnCheck.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "file_server_link.h"
#include "public/block_file_writer.h"
#include "public/timer.h"

namespace velotrix {

struct FileChannelRecord;

// What the side file "<target>.offer" holds for an offer: the sender, the server's name of its
// copy, the size and the time of the offer. A resume pair is reused only for the same text: the
// offer carries no checksum, and a server may give a name out again after a restart.
std::string OfferIdentityOf(const FileChannelRecord& offer);
// Whether the side file at `utf8Target` (a path text) names the offer of `identity`: the resume
// pair there is that offer's.
bool IsResumePairOf(const std::string& utf8Target, const std::string& identity);
// Deletes "<target>.bak", "<target>.tmp" and "<target>.offer" when the side file names the offer
// of `identity` (the offer is gone for good); touches nothing otherwise. The session that wrote
// them must be stopped.
void DiscardResumePairOf(const std::string& utf8Target, const std::string& identity);
// The files of a resume pair beside its target.
inline constexpr const char* kResumePairSuffixes[] = {".bak", ".tmp", ".offer"};

class CFileDownloadSession : public CFileWriter, public CFileBKWriter {
 public:
  // No byte for this long after the request or the last block fails the download.
  static constexpr uint32_t kStallLimitMs = 60000;
  // An empty answer before the end is asked again no sooner than this after the last ask.
  static constexpr uint32_t kEmptyAnswerRetryMs = 1000;

  // `links` outlive the session. Nothing is opened or sent.
  CFileDownloadSession(int16_t kind, uint32_t id1, uint32_t id2, const FileSessionLinks& links);
  // Closes the files (kept); sends nothing (Stop does).
  ~CFileDownloadSession() override;

  // A data block from the file server: [u32 position][u32 n][n bytes]. Written only when it is
  // the block asked for (CFileWriter::OnData); anything else is dropped. An empty block at the
  // position asked for, before the end, is asked again once kEmptyAnswerRetryMs passed since the
  // last ask (on a later OnCheck).
  virtual void OnBlock(const char* data, int length);
  // Takes the offer's record (name, size, server name) from the blackboard, stores `utf8Path`
  // (the system's path text; the registry chose it, ResumeTarget) as its local path, sends
  // "DOWNLOAD_REQ" and starts the stall bound. False, with nothing sent, when the path is empty or
  // the blackboard holds no offer of that key.
  virtual bool Start(const std::string& utf8Path);
  // Ends the download: tells the server "DOWNLOAD_OVER" when every byte arrived, else
  // "DOWNLOAD_STOP" (when it was asked at all); closes the data and resume files, which an
  // incomplete download leaves for a later resume.
  virtual void Stop();
  // The server accepted the download: opens the resume pair (continued only when its side file
  // names this offer and the data file holds every byte before the resume position; a pair of
  // this offer that cannot be continued starts again at 0) and asks for the first block. A data
  // file that cannot be made, files of another transfer at the target, or a resume file that is a
  // link (never followed) are reported as a failure (FILE_FAILURE_WRITE).
  void OnAccepted();
  // The session's timer fired (SRVNOTE_DOWNLOAD_CHECK): fails a download that received no byte
  // for kStallLimitMs (FILE_FAILURE_STALLED), or asks again after an empty answer when its time
  // came; then sets the timer for the next of these.
  void OnCheck();

  // Says whether another transfer is under way to a path (which the file must not take when it
  // finishes beside a file at its target). Set by the registry; none: only existing files count.
  void SetTargetInUse(std::function<bool(const std::string&)> targetInUse) {
    targetInUse_ = std::move(targetInUse);
  }

  int16_t kind() const { return kind_; }
  uint32_t id1() const { return id1_; }
  uint32_t id2() const { return id2_; }
  // Every byte arrived and the file stands at its target.
  bool IsDone() const { return done_; }
  // The target as a UTF-8 path text (empty before Start); where the finished file went.
  std::string TargetUtf8();
  const std::string& fileName() const { return fileName_; }
  uint32_t fileLength() const { return fileLength_; }
  const std::string& localFileName() const { return localFileName_; }
  // OfferIdentityOf the offer being downloaded (empty before Start).
  const std::string& offerIdentity() const { return offerIdentity_; }

 protected:
  // CFileWriter.
  void OnSend(const uint8_t* request, uint32_t length, uint32_t position) override;
  void OnComplete() override;
  void OnFailed(const std::string& reason) override;

 private:
  // A packet of this transfer with "filename" and "channelid".
  C2SPacket Packet(std::string_view cmd);
  // Whether the user named the target (a user's offline file), or the client (a group's file, in
  // the account's folder), whose files are the user's alone.
  bool NamedByTheUser() const;
  // Who may read and write the resume pair's side files.
  platform::NewEntries SideFiles() const;
  // Whether the resume pair at the target belongs to this offer and holds `resume` bytes.
  bool CanResume(uint32_t resume);
  // Posts `code` with this transfer's msg.p2p.FileChannelKey to the request queue.
  void PostKey(int code);
  void ReportProgress(uint32_t position);
  // Ends the download on this side: SRVNOTE_DOWNLOAD_FAILED with the FILE_FAILURE_ `reason`.
  void Fail(int reason, const std::string& why);
  // Sets the timer for the earlier of the stall bound and a pending ask; none once ended.
  void ArmTimer();
  // Timer thread: asks the hub for OnCheck.
  void OnTimer();

  const int16_t kind_;
  const uint32_t id1_;  // the peer (kind 3) or the group (kind 4)
  const uint32_t id2_;  // the channel
  const FileSessionLinks links_;
  std::function<bool(const std::string&)> targetInUse_;
  std::string fileName_;
  uint32_t fileLength_ = 0;
  std::string localFileName_;  // the server's name of the file
  uint32_t modifyTime_ = 0;
  std::string offerIdentity_;  // OfferIdentityOf the offer, from Start on
  std::u16string target_;
  float rate_ = 0;  // KB/s of the last report
  TransferRateWindow rateWindow_;
  int lastBlockLength_ = 0;   // bytes of the last "DOWNLOAD_DATA" answer
  bool requestSent_ = false;  // "DOWNLOAD_REQ" went out
  bool done_ = false;
  bool failed_ = false;
  // Monotonic clock (platform::MonotonicMicros): the request or the last block with a byte, and
  // the last block request.
  uint64_t lastByteMicros_ = 0;
  uint64_t lastAskMicros_ = 0;
  bool askPending_ = false;  // an empty answer came: the block is to be asked for again
  // Last: it goes first, so that no firing reaches a half-destroyed session.
  TTimer<CFileDownloadSession> timer_;
};

}  // namespace velotrix
