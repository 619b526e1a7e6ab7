// The file channels. Sending side: CLocalFileChannel owns a CFileSenderNotify, which reads the
// file (its CFileReader) and answers each block request of the receiver with the block, to every
// sink and the relay sender. Receiving side: CRemoteFileChannel owns a CFileReceiverNotify, which
// asks for 4096 bytes at a time, writes each block into "<target>.bak" (its CFileWriter) and keeps
// the position of the next block in "<target>.tmp" for a resume. Each channel has a 1000 ms timer
// that replaces a failed connection. The reader and the writer are members rather than bases:
// their Close would otherwise be the channel's.
//
// Block request: [u32 LE position][u32 LE 4096]. Block: [u32 LE position][u32 LE n][n bytes].
// The resume file "<target>.tmp" holds the 4-byte position, then the transfer's identity (peer,
// length and name of the file): a resume file of another file is not resumed from, and neither it
// nor a "<target>.bak" beside it is touched: the transfer takes the next free name instead.
//
// A transfer that cannot go on fails on its side with P2PEVT_FILE_SEND_FAILED or
// P2PEVT_FILE_RECV_FAILED (a reason and the transfer's key): a file that cannot be read or shrank,
// a target that cannot be written, a block shorter than asked, or no progress for a minute.
//
// Threads: the Switch calls the interfaces; requests and blocks arrive on the network's threads;
// OnTimer runs on the timer thread. Release stops the timer before it closes the notify.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "notifies.h"
#include "peerworks/file_channels.h"
#include "platform/thread_annotations.h"
#include "public/block_file_reader.h"
#include "public/block_file_writer.h"
#include "public/bus_codes.h"
#include "public/crit_sec.h"
#include "public/timer.h"
#include "transfer_rate.h"

namespace velotrix {

class CFileSenderNotify final : public CSenderNotify {
 public:
  // The transport starts as the system settings' file transport says (dataMTType).
  CFileSenderNotify(CLocalMCUManager& hub, uint32_t channelId, uint32_t peerUserId, int16_t kind);
  ~CFileSenderNotify() override;

  // A block request from the sink (or relay sender) `sinkId`; its block goes to that sink alone.
  // A user file's requests are dropped until the peer accepted (MarkAccepted). While the
  // transfer waits for one of the peer's slots every request is kept. A request at or past the
  // end of a file not sent completely closes the file and fails the transfer.
  void OnSinkData(uint32_t sinkId, const char* data, int length) override;
  // The transfer's turn has come: it takes the peer's slot and serves the requests it kept.
  void Resume();
  // Posts P2PEVT_FILE_SEND_RELAY_READY with the relay address and stores it in the record.
  void OnRelayConnected(CSender& sender, uint32_t ip) override;
  // Posts the relay address again (zeros while the relay has not answered).
  void ReportRelayReady();
  // Releases the connections, closes the file and gives back the peer's transfer slot.
  void Close() override;
  // Posts P2PEVT_FILE_SEND_DONE once the file was read to its end and the last block has left
  // every connection; the Switch releases the channel on it, which would drop a block still
  // queued. Called by the channel's timer.
  void MaybeReportSent();
  // Opens the file to offer (false when it cannot be read or is 4 GiB or more) and takes its
  // size and name. A user file is closed again until the peer accepts: an offer holds no file.
  bool OpenSource(std::u16string path);
  // The peer accepted: a user file is opened again (a file gone or resized since the offer
  // fails the transfer), its requests are served from now on, and a transfer that gets no
  // request for a minute (serving, waiting for a slot, or with its last block on the way) fails.
  void MarkAccepted();
  // Called by the channel's timer every second.
  void CheckStall();
  // Posts a failure that waited for the connections to drain. Called by the channel's timer.
  void MaybeReportFailed();

  // The file being sent.
  CFileReader& Reader() { return reader_; }

 private:
  class BlockReader final : public CFileReader {
   public:
    explicit BlockReader(CFileSenderNotify& owner) : owner_(owner) {}

   protected:
    void OnSend(const uint8_t* block, uint32_t blockLength, uint32_t nextPosition) override {
      owner_.OnBlock(block, blockLength, nextPosition);
    }
    void OnComplete() override { owner_.OnSent(); }
    void OnShortBlock(bool fileShrank) override {
      owner_.Fail(fileShrank ? FILE_FAILURE_SHORT_BLOCK : FILE_FAILURE_READ, true);
    }

   private:
    CFileSenderNotify& owner_;
  };

  struct Request {
    uint32_t sinkId;
    uint32_t position;
    uint32_t length;
  };
  // Reads the block and hands it to the sink that asked for it.
  void Serve(const Request& request) VELOTRIX_REQUIRES(slotLock_);
  void OnBlock(const uint8_t* block, uint32_t blockLength, uint32_t nextPosition);
  void OnSent();
  void PostRelayReady(const RelayAddress& relay);
  void PostKey(int code);
  // Ends the transfer on this side with P2PEVT_FILE_SEND_FAILED (once) and closes the file. With
  // `afterDrain` the report waits until the short block that tells the receiver has left (the
  // Switch releases the channel on it), for ten seconds at most.
  void Fail(int reason, bool afterDrain);

  BlockReader reader_{*this};

  const uint32_t peerUserId_;
  const int16_t kind_;
  CCritSec slotLock_;
  bool isCounted_ VELOTRIX_GUARDED_BY(slotLock_) = false;  // holds one of the peer's slots
  bool isQueued_ VELOTRIX_GUARDED_BY(slotLock_) = false;   // waits for one
  bool isClosed_ VELOTRIX_GUARDED_BY(slotLock_) = false;
  bool isPaused_ VELOTRIX_GUARDED_BY(slotLock_) = false;    // waits for a slot
  bool isAccepted_ VELOTRIX_GUARDED_BY(slotLock_) = false;  // requests are served from then on
  bool hadRequest_ VELOTRIX_GUARDED_BY(slotLock_) = false;  // one was taken
  std::u16string path_ VELOTRIX_GUARDED_BY(slotLock_);      // of the file offered
  uint32_t offeredSize_ VELOTRIX_GUARDED_BY(slotLock_) = 0;
  bool isFailed_ VELOTRIX_GUARDED_BY(slotLock_) = false;
  int pendingFailure_ VELOTRIX_GUARDED_BY(slotLock_) = 0;  // not reported yet
  uint32_t failedMs_ VELOTRIX_GUARDED_BY(slotLock_) = 0;
  // When the last request came (or the peer accepted, or the wait for a slot ended).
  uint32_t lastRequestMs_ VELOTRIX_GUARDED_BY(slotLock_) = 0;
  // Requests that came while paused, in their order; one per sink and position.
  std::vector<Request> kept_ VELOTRIX_GUARDED_BY(slotLock_);
  // The sink whose request is being served: written under slotLock_, read by OnBlock, which the
  // reader calls inside Serve.
  std::atomic<uint32_t> requester_{0};
  std::atomic<bool> isSentPending_{false};  // read to the end, not reported yet
  std::atomic<bool> isComplete_{false};     // read to the end
  CCritSec rateLock_;
  TransferRateWindow rate_ VELOTRIX_GUARDED_BY(rateLock_);
};

class CLocalFileChannel final : public TTimer<CLocalFileChannel>, public ILocalFileChannel {
 public:
  // A registered channel on `hub`; null when the channel id is taken on the hub.
  static CLocalFileChannel* Create(CLocalMCUManager& hub, uint32_t peerUserId, uint32_t channelId,
                                   int16_t kind);

  bool Connect() override;
  bool OpenFile(std::string utf8Path) override;
  void Resume() override;
  uint32_t GetFileSize() override;
  void GetFileName(std::string& name) override;
  uint32_t GetChannelID() override;
  void Release() override;

  // Every second, on the timer thread: a failed relay sender is replaced; the last block, once
  // it has left, is reported sent.
  void OnTimer() override;
  CFileSenderNotify& Notify() { return notify_; }

 private:
  CLocalFileChannel(CLocalMCUManager& hub, uint32_t peerUserId, uint32_t channelId, int16_t kind);
  ~CLocalFileChannel() override;

  CFileSenderNotify notify_;
};

class CFileReceiverNotify final : public CReceiverNotify {
 public:
  CFileReceiverNotify(CLocalMCUManager& hub, uint32_t channelId, uint32_t peerUserId, int16_t kind);
  ~CFileReceiverNotify() override;

  // Target path (UTF-16, "\" separators), total size and the file's name from the record.
  void SetTransfer(std::u16string targetPath, uint32_t total, std::string fileName);
  void OnData(const char* data, int length) override;
  // First connection: P2PEVT_FILE_RECV_STARTED, then the data file is opened (resuming where
  // the resume file of this same file says) and the first block asked for; a reconnection asks
  // again for the block at the current position.
  void OnConnected(uint32_t ip) override;
  // Releases the receiver, closes the files; an incomplete chat picture's data file is deleted.
  void Close() override;
  // Asks again for every block asked for and not answered, when the data file is open.
  void RequestAgain();
  // Posts `code` with the transfer's FileChannelKey.
  void PostKey(int code);
  // The transfer starts waiting for its far end.
  void MarkStarted();
  // Called by the channel's timer every second: fails a transfer whose blocks stopped for a
  // minute, or that had no answered connection for a minute before its first block; asks again
  // for the open requests after ten seconds without a block, and a second after an empty block
  // (a read that failed at the sender) at the soonest.
  void CheckStall();

  // The file being received.
  CFileWriter& Writer() { return writer_; }

 private:
  class BlockWriter final : public CFileWriter {
   public:
    explicit BlockWriter(CFileReceiverNotify& owner) : owner_(owner) {}

   protected:
    void OnSend(const uint8_t* request, uint32_t length, uint32_t position) override {
      owner_.OnRequest(request, length, position);
    }
    void OnComplete() override { owner_.OnReceived(); }
    void OnFailed(const std::string& reason) override { owner_.OnWriteFailed(); }

   private:
    CFileReceiverNotify& owner_;
  };

  void OnRequest(const uint8_t* request, uint32_t length, uint32_t position);
  // A block of no bytes before the end: the sender could not read it.
  bool IsEmptyBlock(const char* data, int length);
  void OnReceived();
  void OnWriteFailed();
  // Ends the transfer on this side with P2PEVT_FILE_RECV_FAILED (once).
  void Fail(int reason);
  // The position to continue at: that of the resume file when it belongs to this transfer.
  // Resume files beside the target that are someone else's are left alone: the transfer moves to
  // the next free name beside it (ResumeTarget), told to the blackboard as its path; there it
  // starts a resume file of its own at 0. Nullopt when no name is free.
  std::optional<uint32_t> OpenResumeFile();
  std::string Identity();

  const uint32_t peerUserId_;
  const int16_t kind_;
  CCritSec transferLock_;
  std::u16string targetPath_ VELOTRIX_GUARDED_BY(transferLock_);
  uint32_t total_ VELOTRIX_GUARDED_BY(transferLock_) = 0;
  std::string fileName_ VELOTRIX_GUARDED_BY(transferLock_);
  std::atomic<uint32_t> lastBlockLength_{0};
  CCritSec rateLock_;
  TransferRateWindow rate_ VELOTRIX_GUARDED_BY(rateLock_);
  CFileBKWriter resume_;
  CCritSec startLock_;
  bool isStarted_ VELOTRIX_GUARDED_BY(startLock_) = false;  // the first connection opened the files
  std::atomic<bool> isWaiting_{false};                      // started: the stall bounds run
  std::atomic<bool> isEnded_{false};                        // received, or failed
  std::atomic<bool> hadBlock_{false};                       // or an empty one
  std::atomic<bool> hadEmptyBlock_{false};           // since the requests were last asked again
  std::atomic<uint32_t> emptyBlockMs_{0};            // the first of those
  std::atomic<uint32_t> lastBlockMs_{0};             // or the start
  std::atomic<uint32_t> lastAnsweredMs_{0};          // a receiver was answered (or the start)
  std::atomic<uint32_t> lastAskedMs_{0};             // requests asked again
  std::atomic<uint32_t> savedPosition_{0xFFFFFFFF};  // in the resume file
  BlockWriter writer_{*this};
};

class CRemoteFileChannel final : public TTimer<CRemoteFileChannel>, public IRemoteFileChannel {
 public:
  // A registered channel with its timer running; null when the channel id is taken on the hub.
  static CRemoteFileChannel* Create(CLocalMCUManager& hub, uint32_t peerUserId, uint32_t channelId,
                                    int16_t kind);

  void Start() override;
  void UpdateMcu() override;
  void Release() override;

  // Every second, on the timer thread: a dead receiver is replaced.
  void OnTimer() override;
  CFileReceiverNotify& Notify() { return notify_; }

 private:
  CRemoteFileChannel(CLocalMCUManager& hub, uint32_t peerUserId, uint32_t channelId, int16_t kind);
  ~CRemoteFileChannel() override;

  CFileReceiverNotify notify_;
  const uint32_t peerUserId_;
  const uint32_t channelId_;
};

}  // namespace velotrix
