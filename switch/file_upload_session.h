// CFileUploadSession: one offline file going up to the file server, for a user who is offline
// (kind 3) or a group (kind 4). The file's MD5, which "UPLOAD_REQ" carries, is taken on a digest
// thread of the session's own, so that a large file never holds up the hub; the hub sends the
// request once it is taken. The server pulls the file: it asks for one block at a time
// ("UPLOAD_DATA" with a block request) and the session answers each request with that block. A
// user upload counts against the peer's transfer slots and waits, paused, while they are all
// taken. Created, owned and removed by CC2SFileManager; every operation runs on the Switch's
// dispatch thread, the digest thread only reads the file and posts SRVNOTE_UPLOAD_DIGESTED.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "file_server_link.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "public/block_file_reader.h"

namespace velotrix {

class CFileUploadSession : public CFileReader {
 public:
  // Requests kept while the upload waits for a slot; the server has a few out at a time.
  static constexpr size_t kMaxWaitingRequests = 256;

  // `links` outlive the session. Nothing is opened or sent.
  CFileUploadSession(int16_t kind, uint32_t id1, uint32_t id2, const FileSessionLinks& links);
  // Stops a digest still running and waits for its thread; closes the file; sends nothing (Stop
  // does).
  ~CFileUploadSession() override;

  // A block request from the file server: [u32 position][u32 length], little-endian. Fewer than 8
  // bytes are ignored; a length above 4096 is served as 4096 (the block limit). A user upload
  // takes a slot of its peer at its first request, or waits paused in the peer's queue of pending
  // transfers while every slot is taken; every request that arrives meanwhile waits too (up to
  // kMaxWaitingRequests), and Resume serves them in order. Requests while the file is closed (the
  // upload complete) are ignored.
  virtual void OnRequest(const char* data, int length);
  // Ends the wait for a slot: serves every request that waited, oldest first (none waited: as
  // CFileReader::Resume).
  void Resume() override;
  // Opens the file at `utf8Path` (the system's path text, "\" separators), stores the upload
  // record in the blackboard (its MD5 still empty) and starts the digest thread, which posts
  // SRVNOTE_UPLOAD_DIGESTED with the transfer's key once it has the MD5; nothing is sent yet
  // (OnDigested sends "UPLOAD_REQ"). False, with nothing sent, stored or started, when the file
  // cannot be opened or is 4 GiB or larger.
  virtual bool Start(const std::string& utf8Path);
  // The hub took SRVNOTE_UPLOAD_DIGESTED for this key: once this session's digest is taken, puts
  // the MD5 into the upload record and sends "UPLOAD_REQ", once. Nothing while the digest runs
  // (the notice was an earlier session's under the same key), after the request went, or after
  // Stop.
  void OnDigested();
  // "UPLOAD_REQ" with the file's name, size, channel and MD5.
  virtual void SendUploadReq();
  // Ends the upload: stops a digest still running (and waits for its thread, which gives up
  // between two pieces of 1024 bytes), closes the file, gives back the peer's slot (and lets the
  // hub resume the next waiting transfer) or leaves the peer's queue; `finished`: registers the
  // file for its receiver ("ADD_OFFLINE_FILE"); otherwise tells the server "UPLOAD_STOP", when it
  // was asked for the upload at all.
  virtual void Stop(bool finished);
  // "ADD_OFFLINE_FILE": the uploaded file is offered to the user or the group's members.
  void SendAddOfflineFile();

  int16_t kind() const { return kind_; }
  uint32_t id1() const { return id1_; }
  uint32_t id2() const { return id2_; }
  // The file name without folder, UTF-8 (empty before Start).
  const std::string& fileName() const { return fileName_; }
  // Position after the last block sent.
  uint32_t position() const { return position_; }
  bool holdsPeerSlot() const { return holdsPeerSlot_; }

 protected:
  // CFileReader.
  void OnComplete() override;
  void OnSend(const uint8_t* block, uint32_t blockLength, uint32_t nextPosition) override;

 private:
  // A packet of this transfer with "filename" and "channelid".
  C2SPacket Packet(std::string_view cmd);
  void ReportProgress();
  // localFileName_ from the upload record, where the dispatcher keeps the server's latest name.
  void RefreshLocalFileName();
  // The digest thread: the MD5 of `utf8Path` into digest_, then SRVNOTE_UPLOAD_DIGESTED; nothing
  // once stopped.
  void TakeDigest(const std::string& utf8Path, std::stop_token stop);
  // Asks the digest thread to stop and waits for it; at once when none runs.
  void StopDigest();

  const int16_t kind_;
  const uint32_t id1_;  // the peer (kind 3) or the group (kind 4)
  const uint32_t id2_;  // the channel
  const FileSessionLinks links_;
  std::u16string path_;
  std::string fileName_;
  std::string fileMd5_;
  std::string localFileName_;  // the server's name, from the record before every block
  uint32_t position_ = 0;
  float rate_ = 0;  // KB/s of the last report
  TransferRateWindow rateWindow_;
  bool holdsPeerSlot_ = false;
  // Kind 3: queued among the peer's pending transfers, once, until a slot comes.
  bool waitsForSlot_ = false;
  // Block requests that came while paused, oldest first.
  std::deque<BlockHeader> waiting_;
  bool requestSent_ = false;  // "UPLOAD_REQ" went out
  bool addSent_ = false;      // "ADD_OFFLINE_FILE" went out
  platform::Mutex digestLock_;
  // The MD5 the digest thread took; nullopt until it has it.
  std::optional<std::string> digest_ VELOTRIX_GUARDED_BY(digestLock_);
  // Last: it is stopped and joined before the members the digest thread uses go.
  std::jthread digestThread_;
};

}  // namespace velotrix
