#include "public/block_file_writer.h"

#include <algorithm>
#include <cstdio>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "public/byte_order.h"
#include "public/path_helpers.h"
#include "public/wide_format.h"

namespace velotrix {
namespace {

constexpr size_t kPositionFileLength = 4;

void DebugLine(const char* pattern, uint32_t a, uint32_t b = 0, uint32_t c = 0) {
  if (!platform::IsDebugOutputOn()) return;
  char line[128];
  std::snprintf(line, sizeof line, pattern, platform::MultimediaTimeMs(), a, b, c);
  platform::DebugOutput(line);
}

}  // namespace

// CFileWriter

CFileWriter::CFileWriter() = default;

CFileWriter::~CFileWriter() {
  // A background Close, and the disk thread, must not outlive the members they touch.
  Wait();
  StopDisk();
  CAutoLock guard(&fileLock_);
  (void)CloseDataFile();
}

void CFileWriter::Run() { Close(); }

void CFileWriter::Close() { Finish(false); }

bool CFileWriter::Open(uint32_t total, std::u16string_view targetPath, uint32_t resumePosition) {
  if (targetPath.empty()) return false;
  // Blocks still queued belong to the data file open now; they go there first.
  StopDisk();
  CAutoLock guard(&fileLock_);
  (void)CloseDataFile();
  isOpen_ = false;
  isComplete_ = false;
  isMoved_ = false;
  isFailed_ = false;
  failure_ = Failure::kNone;
  outstanding_.clear();
  ahead_.clear();
  writtenAhead_.clear();
  total_ = total;
  targetPath_ = targetPath;
  dataPath_ = WideFormat(u"%s.bak", targetPath_);

  uint32_t start = 0;
  bool resumed = false;
  if (resumePosition <= total) {
    Result<platform::File> file = platform::File::Open(
        dataPath_, platform::File::Mode::kReadWriteExisting, platform::File::Links::kRefuse);
    Result<uint64_t> size = file.ok() ? file->Size() : Result<uint64_t>(file.status());
    // Bytes beyond the total would survive into the finished file; a gap before the resume
    // position would become zeros in it. Either way the old data file cannot be continued as is.
    if (size.ok() && *size <= total) {
      start = static_cast<uint32_t>(std::min<uint64_t>(resumePosition, *size));
      if (file->Seek(start).ok()) {
        CAutoLock disk(&diskLock_);
        dataFile_ = std::move(file).value();
        resumed = true;
      }
    }
  }
  if (!resumed) {
    // A resume file is always this transfer's own: a link in its place is never written through.
    // It becomes the target, with the modes its namer gives.
    Result<platform::File> file =
        platform::File::Create(dataPath_, platform::File::Creation::kWriteCreateAlways, newFiles_,
                               platform::File::Links::kRefuse);
    if (!file.ok()) {
      platform::DebugOutput("CFileWriter: " + file.message() + "\n");
      return false;
    }
    CAutoLock disk(&diskLock_);
    dataFile_ = std::move(file).value();
    start = 0;
  }
  position_ = start;
  writtenPosition_ = start;
  nextAsk_ = start;
  isOpen_ = true;
  fileName_ = GetFileNameFromPath(targetPath_);
  return true;
}

void CFileWriter::Stop(bool deleteData) {
  CThread::Stop();
  Finish(deleteData);
}

void CFileWriter::SetNewFiles(platform::NewEntries newFiles) {
  CAutoLock guard(&fileLock_);
  newFiles_ = newFiles;
}

void CFileWriter::SetPipeline(uint32_t window) {
  CAutoLock guard(&fileLock_);
  window_ = std::max<uint32_t>(window, 1);
}

size_t CFileWriter::OutstandingCount() {
  CAutoLock guard(&fileLock_);
  return outstanding_.size();
}

uint64_t CFileWriter::BlocksTaken() {
  CAutoLock guard(&fileLock_);
  return blocksTaken_;
}

void CFileWriter::Ask(uint32_t position, std::vector<uint32_t>* asked) {
  outstanding_[position] = ++askCount_;
  asked->push_back(position);
}

void CFileWriter::TopUp(std::vector<uint32_t>* asked) {
  if (total_ == 0) {
    // An empty file is one empty block at 0.
    if (nextAsk_ == 0) {
      Ask(0, asked);
      nextAsk_ = kBlockDataLength;
    }
    return;
  }
  while (outstanding_.size() < window_ && nextAsk_ < total_) {
    // The block that reaches the total waits until every byte before it is in.
    if (uint64_t{nextAsk_} + kBlockDataLength >= total_ && position_ != nextAsk_) break;
    Ask(nextAsk_, asked);
    // nextAsk_ < total_ < 4 GiB, so this stops at or past the total without wrapping.
    nextAsk_ =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{nextAsk_} + kBlockDataLength, total_));
  }
}

void CFileWriter::SendRequests(const std::vector<uint32_t>& positions) {
  for (uint32_t position : positions) {
    uint8_t request[kBlockHeaderLength];
    WriteBlockHeader(BlockHeader{position, kBlockDataLength}, request);
    OnSend(request, kBlockHeaderLength, position);
    DebugLine("[%u]request:pos=%u.\n", position);
  }
}

void CFileWriter::FailLocked(Failure failure) {
  isFailed_ = true;
  failure_ = failure;
  isOpen_ = false;
  (void)CloseDataFile();
}

Status CFileWriter::CloseDataFile() {
  CAutoLock disk(&diskLock_);
  return dataFile_.Close();
}

void CFileWriter::QueueWrite(uint32_t position, const uint8_t* data, uint32_t length) {
  {
    platform::MutexLock lock(&diskQueueLock_);
    diskQueue_.push_back(
        PendingWrite{position, std::string(reinterpret_cast<const char*>(data), length)});
    if (!diskThread_.joinable()) diskThread_ = std::thread([this] { DiskMain(); });
  }
  diskCv_.notify_all();
}

void CFileWriter::WaitForWrites() {
  platform::MutexLock lock(&diskQueueLock_);
  lock.Wait(diskCv_, [this]() VELOTRIX_REQUIRES(diskQueueLock_) {
    return diskQueue_.empty() && !isDiskBusy_;
  });
}

void CFileWriter::StopDisk() {
  std::thread thread;
  {
    platform::MutexLock lock(&diskQueueLock_);
    if (!diskThread_.joinable()) return;
    isDiskStopping_ = true;
    thread = std::move(diskThread_);
  }
  diskCv_.notify_all();
  thread.join();
  platform::MutexLock lock(&diskQueueLock_);
  isDiskStopping_ = false;
}

std::string CFileWriter::WriteBatch(const std::vector<PendingWrite>& batch) {
  CAutoLock disk(&diskLock_);
  for (const PendingWrite& write : batch) {
    Status written = dataFile_.WriteAt(write.position, write.bytes.data(), write.bytes.size());
    if (!written.ok()) return written.message();
  }
  return {};
}

void CFileWriter::DiskMain() {
  for (;;) {
    std::vector<PendingWrite> batch;
    {
      platform::MutexLock lock(&diskQueueLock_);
      lock.Wait(diskCv_, [this]() VELOTRIX_REQUIRES(diskQueueLock_) {
        return !diskQueue_.empty() || isDiskStopping_;
      });
      if (diskQueue_.empty()) return;  // stopping, and everything is written
      batch.swap(diskQueue_);
      isDiskBusy_ = true;
    }
    const std::string failure = WriteBatch(batch);
    bool isReported = false;
    {
      CAutoLock guard(&fileLock_);
      if (failure.empty()) {
        for (const PendingWrite& write : batch) {
          const auto length = static_cast<uint32_t>(write.bytes.size());
          if (write.position != writtenPosition_) {
            writtenAhead_[write.position] = length;
            continue;
          }
          writtenPosition_ += length;
          while (!writtenAhead_.empty() && writtenAhead_.begin()->first == writtenPosition_) {
            writtenPosition_ += writtenAhead_.begin()->second;
            writtenAhead_.erase(writtenAhead_.begin());
          }
        }
      } else if (isOpen_ && !isFailed_ && !isComplete_) {
        // Everything before writtenPosition_ is intact: the data file stays for a later resume.
        FailLocked(Failure::kWrite);
        isReported = true;
      }
    }
    // Reported before the batch counts as done, so that whoever waits for the writes sees it.
    if (isReported) {
      platform::DebugOutput("CFileWriter: transfer stopped: " + failure + "\n");
      OnFailed(failure);
    }
    {
      platform::MutexLock lock(&diskQueueLock_);
      isDiskBusy_ = false;
    }
    diskCv_.notify_all();
  }
}

void CFileWriter::RequestBlock() {
  uint32_t position;
  std::vector<uint32_t> asked;
  bool pipelined;
  {
    CAutoLock guard(&fileLock_);
    autoRequest_ = true;
    position = position_;
    pipelined = window_ != 0;
    if (pipelined) {
      if (!isOpen_ || isComplete_ || isFailed_) return;
      // Lowest first: a sender that keeps only its last request while it waits keeps the
      // highest, and the block that answers it shows the others were dropped.
      std::vector<uint32_t> open;
      for (const auto& [at, order] : outstanding_) open.push_back(at);
      for (uint32_t at : open) Ask(at, &asked);
      TopUp(&asked);
    }
  }
  if (pipelined) {
    SendRequests(asked);
    return;
  }
  uint8_t request[kBlockHeaderLength];
  WriteBlockHeader(BlockHeader{position, kBlockDataLength}, request);
  OnSend(request, kBlockHeaderLength, position);
  DebugLine("[%u]request:pos=%u.\n", position);
}

void CFileWriter::OnData(const uint8_t* block, size_t blockLength) {
  bool pipelined;
  {
    CAutoLock guard(&fileLock_);
    pipelined = window_ != 0;
  }
  if (pipelined) {
    OnPipelinedData(block, blockLength);
    return;
  }
  Next next = Next::kNothing;
  std::string failure;
  {
    CAutoLock guard(&fileLock_);
    if (!isOpen_ || isComplete_ || isFailed_) return;
    Result<BlockHeader> header = ReadBlockHeader(block, blockLength);
    if (!header.ok()) {
      platform::DebugOutput("CFileWriter: dropped a block: " + header.message() + "\n");
      return;
    }
    const uint32_t p = header->position;
    const uint32_t n = header->length;
    if (n != blockLength - kBlockHeaderLength || p != position_ ||
        uint64_t{p} + n > uint64_t{total_}) {
      DebugLine("[%u]recv dropped:pos=%u;rlen=%u;tlen=%u.\n", p, n, total_);
      return;
    }
    Status written = Status::Ok();
    if (n > 0) {
      CAutoLock disk(&diskLock_);
      written = dataFile_.WriteAt(p, block + kBlockHeaderLength, n);
    }
    if (!written.ok()) {
      // The data before `position_` is intact: the data file stays for a later resume.
      FailLocked(Failure::kWrite);
      failure = written.message();
      next = Next::kFailed;
    } else {
      position_ = p + n;
      DebugLine("[%u]recv:pos=%u;rlen=%u;tlen=%u.\n", p, n, total_);
      if (position_ >= total_) {
        next = CompleteLocked(&failure);
      } else if (autoRequest_) {
        next = Next::kRequest;
      }
    }
  }
  // Outside the lock: the derived class may take its own locks, whose holders may be waiting
  // for ours in Stop.
  switch (next) {
    case Next::kNothing:
      break;
    case Next::kRequest:
      RequestBlock();
      break;
    case Next::kComplete:
      OnComplete();
      break;
    case Next::kFailed:
      platform::DebugOutput("CFileWriter: transfer stopped: " + failure + "\n");
      OnFailed(failure);
      break;
  }
}

void CFileWriter::OnPipelinedData(const uint8_t* block, size_t blockLength) {
  Next next = Next::kNothing;
  std::string failure;
  std::vector<uint32_t> asked;
  {
    CAutoLock guard(&fileLock_);
    if (!isOpen_ || isComplete_ || isFailed_) return;
    Result<BlockHeader> header = ReadBlockHeader(block, blockLength);
    if (!header.ok()) {
      platform::DebugOutput("CFileWriter: dropped a block: " + header.message() + "\n");
      return;
    }
    const uint32_t p = header->position;
    const uint32_t n = header->length;
    auto open = outstanding_.find(p);
    // Asked for only below the total, so `wanted` is what the sender has at p (an empty file's
    // one block holds nothing).
    const uint64_t wanted =
        p < total_ ? std::min<uint64_t>(kBlockDataLength, uint64_t{total_} - p) : 0;
    if (n != blockLength - kBlockHeaderLength || open == outstanding_.end() || n > wanted) {
      // Not asked for, answered already (a request asked again), or not this file's.
      DebugLine("[%u]recv dropped:pos=%u;rlen=%u;tlen=%u.\n", p, n, total_);
      return;
    }
    const uint64_t order = open->second;
    outstanding_.erase(open);
    if (n < wanted) {
      // The sender has less than the file it offered: a source that shrank, or a peer that
      // answers nothing. Asking again would bring the same. The data file closes once the blocks
      // taken before are written (below).
      isFailed_ = true;
      failure_ = Failure::kShortBlock;
      isOpen_ = false;
      failure = "a block of " + std::to_string(n) + " bytes at " + std::to_string(p) + ", " +
                std::to_string(wanted) + " asked for";
      next = Next::kFailed;
    } else if (n > 0) {
      QueueWrite(p, block + kBlockHeaderLength, n);
    }
    if (next != Next::kFailed) {
      ++blocksTaken_;
      DebugLine("[%u]recv:pos=%u;rlen=%u;tlen=%u.\n", p, n, total_);
      if (p == position_) {
        position_ += n;
        while (!ahead_.empty() && ahead_.begin()->first == position_) {
          position_ += ahead_.begin()->second;
          ahead_.erase(ahead_.begin());
        }
      } else {
        ahead_[p] = n;
      }
      // Requests go and are answered in order: one asked before this block's and still open
      // was dropped on the way (a sender that kept only its last request while it waited).
      std::vector<uint32_t> dropped;
      for (const auto& [at, askedOrder] : outstanding_) {
        if (askedOrder < order) dropped.push_back(at);
      }
      for (uint32_t at : dropped) Ask(at, &asked);
      if (position_ >= total_) {
        next = Next::kComplete;
      } else if (autoRequest_) {
        TopUp(&asked);
      }
    }
  }
  // Outside the lock, as in OnData.
  SendRequests(asked);
  if (next == Next::kComplete) {
    // The file is whole once the disk thread has written it; a write that failed meanwhile was
    // reported there, as was a Stop.
    WaitForWrites();
    CAutoLock guard(&fileLock_);
    next = isOpen_ && !isFailed_ && !isComplete_ ? CompleteLocked(&failure) : Next::kNothing;
  } else if (next == Next::kFailed) {
    WaitForWrites();
    CAutoLock guard(&fileLock_);
    (void)CloseDataFile();
  }
  switch (next) {
    case Next::kComplete:
      OnComplete();
      break;
    case Next::kFailed:
      platform::DebugOutput("CFileWriter: transfer stopped: " + failure + "\n");
      OnFailed(failure);
      break;
    default:
      break;
  }
}

CFileWriter::Next CFileWriter::CompleteLocked(std::string* failure) {
  Status moved = MoveToTarget();
  if (moved.ok()) {
    isComplete_ = true;
    return Next::kComplete;
  }
  isFailed_ = true;
  failure_ = Failure::kWrite;
  *failure = moved.message();
  return Next::kFailed;
}

Status CFileWriter::MoveToTarget() {
  isOpen_ = false;
  // A close that fails may have lost written data; the file must not pass for complete then.
  Status status = CloseDataFile();
  if (status.ok()) {
    status =
        platform::MoveFile(dataPath_, targetPath_,
                           platform::MoveOptions{.replaceExisting = true, .copyAllowed = true});
  }
  // Tried once, whatever the outcome.
  isMoved_ = true;
  return status;
}

void CFileWriter::Finish(bool deleteData) {
  // What was taken is written before the data file closes: a resume goes on after it.
  StopDisk();
  CAutoLock guard(&fileLock_);
  if (isOpen_) {
    isOpen_ = false;
    (void)CloseDataFile();
  }
  // Only the data file is the writer's own; a file at the target path is the user's until the
  // transfer completes, and the writer puts one there only by completing.
  if (!isComplete_ && deleteData && !dataPath_.empty()) {
    (void)platform::RemoveFile(dataPath_);  // missing already: nothing to do
  }
}

uint32_t CFileWriter::GetTotal() {
  CAutoLock guard(&fileLock_);
  return total_;
}

std::u16string CFileWriter::GetFileName() {
  CAutoLock guard(&fileLock_);
  return fileName_;
}

bool CFileWriter::IsOpen() {
  CAutoLock guard(&fileLock_);
  return isOpen_;
}

bool CFileWriter::IsComplete() {
  CAutoLock guard(&fileLock_);
  return isComplete_;
}

bool CFileWriter::IsFailed() {
  CAutoLock guard(&fileLock_);
  return isFailed_;
}

CFileWriter::Failure CFileWriter::GetFailure() {
  CAutoLock guard(&fileLock_);
  return failure_;
}

uint32_t CFileWriter::GetPosition() {
  CAutoLock guard(&fileLock_);
  return window_ != 0 ? writtenPosition_ : position_;
}

void CFileWriter::SetTargetPath(std::u16string_view targetPath) {
  if (targetPath.empty()) return;
  CAutoLock guard(&fileLock_);
  if (isOpen_ && !isComplete_) targetPath_ = targetPath;
}

std::u16string CFileWriter::GetTargetPath() {
  CAutoLock guard(&fileLock_);
  return targetPath_;
}

// CFileBKWriter

CFileBKWriter::CFileBKWriter() = default;

CFileBKWriter::~CFileBKWriter() { Close(); }

void CFileBKWriter::SetNewFiles(platform::NewEntries newFiles) {
  CAutoLock guard(&lock_);
  newFiles_ = newFiles;
}

int CFileBKWriter::Open(std::u16string_view path) {
  CAutoLock guard(&lock_);
  (void)file_.Close();
  path_ = path;
  ownsFile_ = false;
  Result<platform::File> file = platform::File::Open(
      path_, platform::File::Mode::kReadWriteExisting, platform::File::Links::kRefuse);
  if (file.ok()) {
    file_ = std::move(file).value();
    ownsFile_ = true;
    uint8_t bytes[kPositionFileLength] = {};
    size_t got = 0;
    while (got < kPositionFileLength) {
      Result<size_t> read = file_.Read(bytes + got, kPositionFileLength - got);
      if (!read.ok() || *read == 0) break;
      got += *read;
    }
    // Missing high bytes stay 0: a short file holds the low end of the position.
    return static_cast<int>(detail::LoadU32LE(bytes));
  }
  // The transfer's own position: nobody else may change it.
  file = platform::File::Create(path_, platform::File::Creation::kWriteCreateNew, newFiles_,
                                platform::File::Links::kRefuse);
  if (file.ok()) {
    file_ = std::move(file).value();
    ownsFile_ = true;
  }
  return 0;
}

void CFileBKWriter::SavePosition(int position) {
  CAutoLock guard(&lock_);
  if (!file_.IsOpen()) return;
  uint8_t bytes[kPositionFileLength];
  detail::StoreU32LE(static_cast<uint32_t>(position), bytes);
  // Nothing to report to: the owner saves again after the next block.
  if (file_.Seek(0).ok()) (void)file_.Write(bytes, sizeof bytes);
}

void CFileBKWriter::Close() {
  CAutoLock guard(&lock_);
  if (!file_.IsOpen()) return;
  (void)file_.Flush();
  (void)file_.Close();
}

void CFileBKWriter::Discard() {
  CAutoLock guard(&lock_);
  SavePosition(0);
  (void)file_.Close();
  if (ownsFile_) (void)platform::RemoveFile(path_);
  ownsFile_ = false;
}

bool CFileBKWriter::IsOpen() {
  CAutoLock guard(&lock_);
  return file_.IsOpen();
}

// CWriteFile

CWriteFile::CWriteFile(std::u16string_view path) : path_(path) {}

CWriteFile::~CWriteFile() { Close(); }

bool CWriteFile::Open() {
  if (file_.IsOpen()) return true;
  Result<platform::File> file =
      platform::File::Create(path_, platform::File::Creation::kReadWriteOpenAlways,
                             platform::NewEntries::kOwnerWritesOnly);
  if (!file.ok()) return false;
  file_ = std::move(file).value();
  return true;
}

bool CWriteFile::SetPosition(uint64_t position) {
  if (!file_.IsOpen()) return false;
  position_ = position;
  Result<uint64_t> freeBytes = platform::FreeSpaceAvailable(path_);
  if (!freeBytes.ok() || position == 0 || position >= *freeBytes) return false;
  if (!file_.Seek(position).ok()) {
    Close();
    return false;
  }
  return true;
}

bool CWriteFile::WriteAt(uint64_t position, const void* data, uint32_t count, uint32_t* written) {
  if (written != nullptr) *written = 0;
  if (!file_.IsOpen() || !file_.Seek(position).ok()) return false;
  return Write(data, count, written);
}

bool CWriteFile::Write(const void* data, uint32_t count, uint32_t* written) {
  if (written != nullptr) *written = 0;
  if (!file_.IsOpen() || (data == nullptr && count > 0)) return false;
  if (!file_.Write(data, count).ok()) return false;
  if (written != nullptr) *written = count;
  return true;
}

void CWriteFile::Close() { (void)file_.Close(); }

}  // namespace velotrix
