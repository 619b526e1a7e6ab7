// Pull-style block transfer, receiving side. CFileWriter writes the incoming file into the data
// file "<target>.bak", asks the sender for one block of 4096 bytes at a time, writes each block
// at its position and, when the expected size is reached, gives the data file the target name.
// It can resume at a position kept by CFileBKWriter, the 4-byte resume position file. CWriteFile
// is a plain read-write file.
//
// In pipelined mode (SetPipeline) the writer keeps several requests outstanding instead of one,
// each naming its own position, and holds a sender to every block it asked for: a block shorter
// than asked before the end of the file fails the transfer. Blocks are written off the thread
// that hands them over, by a disk thread of the writer's own, so that the receive thread only
// checks and queues them; the block that completes the file waits until every block is written.
// Blocks are written at their position in one call (pwrite), in either mode.
//
// Threads: OnData (the receive thread), Open/Stop/RequestBlock (the owner), the background Close
// (the writer's own CThread) and the disk thread may run at once; the members are guarded by one
// lock, which is never held while OnSend, OnComplete or OnFailed run, so those may call back into
// the writer. The data file is written under a second lock (taken after the first), so that the
// disk thread writes without holding up the receive thread; the disk queue has a third lock,
// taken last. A write failure found by the disk thread is reported (OnFailed) on that thread.
// Block and request headers: see public/block_file_reader.h.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "public/block_file_reader.h"
#include "public/crit_sec.h"
#include "public/thread.h"

namespace velotrix {

class CFileWriter : public CThread {
 public:
  // Closed; total 0; auto request on.
  CFileWriter();
  // Waits for a background Close still running, then closes the data file (kept for a resume).
  // A derived class that overrides Close waits (Wait) in its own destructor.
  ~CFileWriter() override;

  // Finishes without deleting: closes the data file. Also what Start() runs on the writer's own
  // thread, so an owner can finish in the background and Wait() for it.
  virtual void Close();
  // Prepares the data file `targetPath` + ".bak" for a file of `total` bytes. When
  // `resumePosition` is not above `total` and an existing data file of at most `total` bytes can
  // be reopened, the transfer continues at `resumePosition`, or at the data file's size when that
  // is smaller (the bytes before the position must be there). Otherwise the data file is created
  // anew, replacing any old one, and the transfer starts at 0. False only when the target path is
  // empty or the data file can be neither reopened nor created. Clears complete and failed.
  virtual bool Open(uint32_t total, std::u16string_view targetPath, uint32_t resumePosition);
  // Sets the stop flag, waits for the writer's thread (at once when never started), then finishes:
  // closes the data file and, when the transfer is not complete and `deleteData` is set, deletes
  // the data file. A file at the target path is never deleted.
  virtual void Stop(bool deleteData);
  // Asks for the block at the current position: OnSend with the request (position, 4096).
  // Pipelined: asks again for every block asked for and not answered, then for more, up to the
  // window (one OnSend per request, lowest position first).
  virtual void RequestBlock();
  // Takes one received block. It is written only when it is at least a header long, its length
  // field equals the bytes after the header, its position is the one requested and it ends within
  // the total; any other block is dropped (and logged) without moving the position. After a
  // written block that does not complete the file the next block is requested. The block that
  // reaches the total closes the data file and moves it to the target path (replacing an older
  // file, copying across file systems); only then OnComplete. A failed write, close or move stops
  // the transfer: the data file is closed and kept, nothing more is requested or written, and
  // OnFailed reports it. Blocks after completion or failure, or while closed, are ignored.
  virtual void OnData(const uint8_t* block, size_t blockLength);
  virtual uint32_t GetTotal();
  // The target's name without its folder.
  virtual std::u16string GetFileName();
  // True from a successful Open until the file is finished, closed or failed.
  virtual bool IsOpen();

  // The whole file has arrived and stands at the target path.
  bool IsComplete();
  // The transfer stopped on a failed write, close or move, or (pipelined) on a short block.
  bool IsFailed();
  enum class Failure {
    kNone,
    kWrite,       // a write, close or move failed
    kShortBlock,  // a block ended before the file did
  };
  Failure GetFailure();

  // Who may read and write the data file that Open makes, which becomes the target: kAsUmask
  // (the default) for a target the user named, kPrivate for a file the client names itself in an
  // account's folder. Before Open.
  void SetNewFiles(platform::NewEntries newFiles);

  // Turns on pipelined mode before Open: up to `window` requests (at least 1) are outstanding
  // at a time, each block is taken only when asked for and not answered yet, and one shorter
  // than asked before the end of the file fails the transfer. Requests never name a position at
  // or past the total, and the block that reaches the total is asked for only once every byte
  // before it is written, so a sender that closes its file after that block has nothing left to
  // answer. A block that answers a later request while an earlier one, asked before it, is still
  // open shows that the sender dropped the earlier one: it is asked for again. Blocks may come
  // in any order; GetPosition stays the lowest position not yet written.
  void SetPipeline(uint32_t window);
  // Requests open now (pipelined).
  size_t OutstandingCount();
  // Pipelined: returns once every block taken so far is written, or its write failed and was
  // reported. Not from OnSend, OnComplete or OnFailed.
  void WaitForWrites() VELOTRIX_EXCLUDES(diskQueueLock_);
  // Blocks taken and written so far (pipelined).
  uint64_t BlocksTaken();
  // Everything before it has been written (pipelined: by the disk thread); the next byte to
  // request when not pipelined.
  uint32_t GetPosition();
  // Moves where the finished file goes, while the transfer is open and not complete; the data
  // file keeps its name. For a receiver that must not replace a file that appeared at the target
  // meanwhile. Ignored for an empty path.
  void SetTargetPath(std::u16string_view targetPath);
  // Where the finished file goes (or went).
  std::u16string GetTargetPath();

 protected:
  // Send `request` (`length` 8 bytes; freed when OnSend returns) to the sender; `position` is the
  // position it asks for.
  virtual void OnSend(const uint8_t* request, uint32_t length, uint32_t position) = 0;
  // The whole file has arrived and has its target name. Runs on the thread of the last OnData.
  virtual void OnComplete() = 0;
  // The transfer stopped: `reason` says what failed. Runs on the thread of the OnData that failed,
  // or (pipelined, a failed write) on the disk thread, where it must not Stop or Open the writer.
  virtual void OnFailed(const std::string& reason) = 0;

  // The thread's run operation: Close.
  void Run() override;

 private:
  enum class Next { kNothing, kRequest, kComplete, kFailed };
  void Finish(bool deleteData);
  void OnPipelinedData(const uint8_t* block, size_t blockLength);
  // Asks (again) for `position` and remembers the order of the asking.
  void Ask(uint32_t position, std::vector<uint32_t>* asked) VELOTRIX_REQUIRES(fileLock_);
  // Asks for more blocks while the window has room.
  void TopUp(std::vector<uint32_t>* asked) VELOTRIX_REQUIRES(fileLock_);
  void SendRequests(const std::vector<uint32_t>& positions);
  // Closes the data file and marks the transfer failed.
  void FailLocked(Failure failure) VELOTRIX_REQUIRES(fileLock_);
  // Closes the data file and moves it to the target path.
  Status MoveToTarget() VELOTRIX_REQUIRES(fileLock_);
  // Ends the transfer with the move to the target: complete, or failed with the move's message.
  Next CompleteLocked(std::string* failure) VELOTRIX_REQUIRES(fileLock_);
  // Closes the data file (both locks: the disk thread may be writing to it).
  Status CloseDataFile() VELOTRIX_REQUIRES(fileLock_);

  // The disk thread of pipelined mode.
  struct PendingWrite {
    uint32_t position;
    std::string bytes;
  };
  // Queues a checked block for the disk thread, starting it when it does not run. Under fileLock_,
  // so that a block is queued before the position passes it and WaitForWrites waits for it.
  void QueueWrite(uint32_t position, const uint8_t* data, uint32_t length)
      VELOTRIX_REQUIRES(fileLock_) VELOTRIX_EXCLUDES(diskQueueLock_);
  // Writes what is queued, then ends the disk thread. Not from the disk thread.
  void StopDisk() VELOTRIX_EXCLUDES(diskQueueLock_);
  void DiskMain() VELOTRIX_EXCLUDES(diskQueueLock_);
  // Writes one batch; the failure's message, empty when all were written.
  std::string WriteBatch(const std::vector<PendingWrite>& batch);

  // Guards the disk queue below. The disk thread takes a batch and drops it before writing, so it
  // never holds up the receive thread.
  platform::Mutex diskQueueLock_;
  std::condition_variable diskCv_;  // the queue emptied, a batch was done, or stopping
  std::vector<PendingWrite> diskQueue_ VELOTRIX_GUARDED_BY(diskQueueLock_);
  bool isDiskBusy_ VELOTRIX_GUARDED_BY(diskQueueLock_) = false;  // a batch is being written
  bool isDiskStopping_ VELOTRIX_GUARDED_BY(diskQueueLock_) = false;
  // Started under diskQueueLock_; moved out under it and joined without it.
  std::thread diskThread_ VELOTRIX_GUARDED_BY(diskQueueLock_);

  // Guards every member below.
  CCritSec fileLock_ VELOTRIX_ACQUIRED_BEFORE(diskLock_, diskQueueLock_);
  uint32_t total_ VELOTRIX_GUARDED_BY(fileLock_) = 0;
  bool isOpen_ VELOTRIX_GUARDED_BY(fileLock_) = false;
  // Set at construction and by every RequestBlock: each written block that does not complete the
  // file is followed by the next request.
  bool autoRequest_ VELOTRIX_GUARDED_BY(fileLock_) = true;
  uint32_t position_ VELOTRIX_GUARDED_BY(fileLock_) = 0;  // <= total_
  std::u16string fileName_ VELOTRIX_GUARDED_BY(fileLock_);
  // Opened and closed with diskLock_ held too; the disk thread writes to it under diskLock_ alone.
  CCritSec diskLock_ VELOTRIX_ACQUIRED_BEFORE(diskQueueLock_);
  platform::File dataFile_ VELOTRIX_GUARDED_BY(diskLock_);
  bool isComplete_ VELOTRIX_GUARDED_BY(fileLock_) = false;  // implies isMoved_
  bool isMoved_ VELOTRIX_GUARDED_BY(fileLock_) = false;
  bool isFailed_ VELOTRIX_GUARDED_BY(fileLock_) = false;
  Failure failure_ VELOTRIX_GUARDED_BY(fileLock_) = Failure::kNone;
  // Pipelined mode: 0 off, else the requests kept outstanding.
  uint32_t window_ VELOTRIX_GUARDED_BY(fileLock_) = 0;
  // Asked and not answered: position -> the order in which it was (last) asked.
  std::map<uint32_t, uint64_t> outstanding_ VELOTRIX_GUARDED_BY(fileLock_);
  uint64_t askCount_ VELOTRIX_GUARDED_BY(fileLock_) = 0;
  uint64_t blocksTaken_ VELOTRIX_GUARDED_BY(fileLock_) = 0;
  uint32_t nextAsk_ VELOTRIX_GUARDED_BY(fileLock_) = 0;  // never asked before, from here on
  // Blocks written beyond position_: position -> length.
  std::map<uint32_t, uint32_t> ahead_ VELOTRIX_GUARDED_BY(fileLock_);
  // Pipelined: everything before it is on disk, and blocks on disk beyond it.
  uint32_t writtenPosition_ VELOTRIX_GUARDED_BY(fileLock_) = 0;
  std::map<uint32_t, uint32_t> writtenAhead_ VELOTRIX_GUARDED_BY(fileLock_);
  std::u16string targetPath_ VELOTRIX_GUARDED_BY(fileLock_);
  std::u16string dataPath_ VELOTRIX_GUARDED_BY(fileLock_);  // targetPath_ + ".bak"
  platform::NewEntries newFiles_ VELOTRIX_GUARDED_BY(fileLock_) = platform::NewEntries::kAsUmask;
};

// The resume position file: exactly 4 bytes, the position as an unsigned 32-bit little-endian
// number (8192 -> 00 20 00 00); everything before it is in the data file. Every operation holds
// the object's lock, so the owner and the receive thread may share it.
class CFileBKWriter {
 public:
  CFileBKWriter();
  // Closes the file (kept).
  virtual ~CFileBKWriter();
  CFileBKWriter(const CFileBKWriter&) = delete;
  CFileBKWriter& operator=(const CFileBKWriter&) = delete;

  // Who may read and write the file Open makes: kOwnerWritesOnly (the default) beside a target
  // the user named, kPrivate in an account's folder. Before Open.
  void SetNewFiles(platform::NewEntries newFiles);
  // Opens the existing file and returns its first 4 bytes as the position (fewer bytes are the low
  // end, the rest 0; an empty file gives 0; bytes after the fourth are ignored). When none can be
  // opened it creates the file (failing when something else stands there) and returns 0. Remembers
  // the path. A position of 2^31 or more comes back negative, as the 32 bits read as int.
  int Open(std::u16string_view path);
  // Writes the 4 bytes at offset 0 when a file is open.
  void SavePosition(int position);
  // Flushes and closes the file when one is open.
  void Close();
  // Saves 0, closes the file and deletes it; deletes nothing unless Open opened or created the
  // file at that path. Takes the lock twice (re-entrant), which the analysis does not model.
  void Discard() VELOTRIX_NO_THREAD_SAFETY_ANALYSIS;
  // Whether a file is open.
  bool IsOpen();

 private:
  CCritSec lock_;  // guards the members below; re-entered by Discard
  platform::File file_ VELOTRIX_GUARDED_BY(lock_);
  std::u16string path_ VELOTRIX_GUARDED_BY(lock_);
  bool ownsFile_ VELOTRIX_GUARDED_BY(lock_) = false;  // Open opened or created the file at path_
  platform::NewEntries newFiles_ VELOTRIX_GUARDED_BY(lock_) =
      platform::NewEntries::kOwnerWritesOnly;
};

// A read-write file with 64-bit positions and a free-space check. One thread at a time.
class CWriteFile {
 public:
  // Remembers the path; opens nothing.
  explicit CWriteFile(std::u16string_view path);
  ~CWriteFile();
  CWriteFile(const CWriteFile&) = delete;
  CWriteFile& operator=(const CWriteFile&) = delete;

  // Opens the file for reading and writing, creating it when missing, unless it is open already;
  // true when a file is open.
  bool Open();
  // False when no file is open. Remembers the position; false when the free space available to
  // the user on the file system of the file cannot be read, when the position is 0, or when it
  // is not below that free space. Then moves there; a failed move closes the file and gives false.
  bool SetPosition(uint64_t position);
  // Moves to `position` and writes; true when all `count` bytes were written. `written` gets
  // `count` on success, 0 otherwise.
  bool WriteAt(uint64_t position, const void* data, uint32_t count, uint32_t* written);
  // Writes at the current position; `written` as for WriteAt.
  bool Write(const void* data, uint32_t count, uint32_t* written);
  void Close();

 private:
  std::u16string path_;
  platform::File file_;
  uint64_t position_ = 0;  // the last position given to SetPosition
};

}  // namespace velotrix
