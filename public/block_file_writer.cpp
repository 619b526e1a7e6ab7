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
  // A background Close must not outlive the members it touches.
  Wait();
  CAutoLock guard(&fileLock_);
  (void)dataFile_.Close();
}

void CFileWriter::Run() { Close(); }

void CFileWriter::Close() { Finish(false); }

bool CFileWriter::Open(uint32_t total, std::u16string_view targetPath, uint32_t resumePosition) {
  if (targetPath.empty()) return false;
  CAutoLock guard(&fileLock_);
  (void)dataFile_.Close();
  isOpen_ = false;
  isComplete_ = false;
  isMoved_ = false;
  isFailed_ = false;
  total_ = total;
  targetPath_ = targetPath;
  dataPath_ = WideFormat(u"%s.bak", targetPath_);

  uint32_t start = 0;
  bool resumed = false;
  if (resumePosition <= total) {
    Result<platform::File> file =
        platform::File::Open(dataPath_, platform::File::Mode::kReadWriteExisting);
    Result<uint64_t> size = file.ok() ? file->Size() : Result<uint64_t>(file.status());
    // Bytes beyond the total would survive into the finished file; a gap before the resume
    // position would become zeros in it. Either way the old data file cannot be continued as is.
    if (size.ok() && *size <= total) {
      start = static_cast<uint32_t>(std::min<uint64_t>(resumePosition, *size));
      if (file->Seek(start).ok()) {
        dataFile_ = std::move(file).value();
        resumed = true;
      }
    }
  }
  if (!resumed) {
    Result<platform::File> file =
        platform::File::Open(dataPath_, platform::File::Mode::kWriteCreateAlways);
    if (!file.ok()) {
      platform::DebugOutput("CFileWriter: " + file.message() + "\n");
      return false;
    }
    dataFile_ = std::move(file).value();
    start = 0;
  }
  position_ = start;
  isOpen_ = true;
  fileName_ = GetFileNameFromPath(targetPath_);
  return true;
}

void CFileWriter::Stop(bool deleteData) {
  CThread::Stop();
  Finish(deleteData);
}

void CFileWriter::RequestBlock() {
  uint32_t position;
  {
    CAutoLock guard(&fileLock_);
    autoRequest_ = true;
    position = position_;
  }
  uint8_t request[kBlockHeaderLength];
  WriteBlockHeader(BlockHeader{position, kBlockDataLength}, request);
  OnSend(request, kBlockHeaderLength, position);
  DebugLine("[%u]request:pos=%u.\n", position);
}

void CFileWriter::OnData(const uint8_t* block, size_t blockLength) {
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
    Status written = dataFile_.Seek(p);
    if (written.ok() && n > 0) written = dataFile_.Write(block + kBlockHeaderLength, n);
    if (!written.ok()) {
      // The data before `position_` is intact: the data file stays for a later resume.
      isFailed_ = true;
      isOpen_ = false;
      (void)dataFile_.Close();
      failure = written.message();
      next = Next::kFailed;
    } else {
      position_ = p + n;
      DebugLine("[%u]recv:pos=%u;rlen=%u;tlen=%u.\n", p, n, total_);
      if (position_ >= total_) {
        Status moved = MoveToTarget();
        if (moved.ok()) {
          isComplete_ = true;
          next = Next::kComplete;
        } else {
          isFailed_ = true;
          failure = moved.message();
          next = Next::kFailed;
        }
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

Status CFileWriter::MoveToTarget() {
  isOpen_ = false;
  // A close that fails may have lost written data; the file must not pass for complete then.
  Status status = dataFile_.Close();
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
  CAutoLock guard(&fileLock_);
  if (isOpen_) {
    isOpen_ = false;
    (void)dataFile_.Close();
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

uint32_t CFileWriter::GetPosition() {
  CAutoLock guard(&fileLock_);
  return position_;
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

int CFileBKWriter::Open(std::u16string_view path) {
  CAutoLock guard(&lock_);
  (void)file_.Close();
  path_ = path;
  ownsFile_ = false;
  Result<platform::File> file =
      platform::File::Open(path_, platform::File::Mode::kReadWriteExisting);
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
  file = platform::File::Open(path_, platform::File::Mode::kWriteCreateNew);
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
      platform::File::Open(path_, platform::File::Mode::kReadWriteOpenAlways);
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
