#include "public/block_file_reader.h"

#include <algorithm>
#include <cstdio>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "public/byte_order.h"
#include "public/path_helpers.h"

namespace velotrix {
namespace {

constexpr uint64_t kFourGiB = uint64_t{1} << 32;

// Reads until `count` bytes are in or the file ends; the bytes read, 0 on a failed seek or read.
size_t ReadAt(platform::File& file, uint64_t position, uint8_t* buffer, size_t count) {
  if (!file.Seek(position).ok()) return 0;
  size_t total = 0;
  while (total < count) {
    Result<size_t> got = file.Read(buffer + total, count - total);
    if (!got.ok()) return 0;
    if (*got == 0) break;
    total += *got;
  }
  return total;
}

}  // namespace

Result<BlockHeader> ReadBlockHeader(const uint8_t* data, size_t length) {
  if (data == nullptr || length < kBlockHeaderLength) {
    return Result<BlockHeader>::Error("block header: " + std::to_string(length) +
                                      " bytes, 8 needed");
  }
  return BlockHeader{detail::LoadU32LE(data), detail::LoadU32LE(data + 4)};
}

void WriteBlockHeader(const BlockHeader& header, uint8_t* out) {
  detail::StoreU32LE(header.position, out);
  detail::StoreU32LE(header.length, out + 4);
}

// CFileReader

CFileReader::CFileReader() = default;

CFileReader::~CFileReader() {
  CAutoLock guard(&lock_);
  (void)file_.Close();
}

bool CFileReader::Open(std::u16string_view path) {
  // Opened before the lock is taken: a slow open does not hold up the requests of the old file.
  Result<platform::File> file = platform::File::Open(path, platform::File::Mode::kReadExisting);
  if (!file.ok()) return false;
  Result<uint64_t> size = file->Size();
  if (!size.ok()) return false;
  if (*size >= kFourGiB) {
    platform::DebugOutput("CFileReader: refused a file of " + std::to_string(*size) +
                          " bytes: positions travel as 32 bits\n");
    return false;
  }
  CAutoLock guard(&lock_);
  (void)file_.Close();
  file_ = std::move(file).value();
  size_ = *size;
  fileName_ = GetFileNameFromPath(path);
  isOpen_ = true;
  return true;
}

void CFileReader::Close() {
  CAutoLock guard(&lock_);
  CloseLocked();
}

void CFileReader::CloseLocked() {
  if (!isOpen_) return;
  isOpen_ = false;
  (void)file_.Close();  // read-only: nothing is lost when closing fails
}

void CFileReader::Request(uint32_t position, uint32_t length) {
  {
    CAutoLock guard(&lock_);
    if (!isOpen_) return;
    if (isPaused_) {
      keptPosition_ = position;
      keptLength_ = length;
      return;
    }
  }
  ReadAndSend(position, length);
}

uint32_t CFileReader::GetSize() {
  CAutoLock guard(&lock_);
  return static_cast<uint32_t>(size_);
}

std::u16string CFileReader::GetFileName() {
  CAutoLock guard(&lock_);
  return fileName_;
}

void CFileReader::Resume() {
  uint32_t position;
  uint32_t length;
  {
    CAutoLock guard(&lock_);
    isPaused_ = false;
    position = keptPosition_;
    length = keptLength_;
  }
  ReadAndSend(position, length);
}

void CFileReader::Pause() {
  CAutoLock guard(&lock_);
  isPaused_ = true;
}

bool CFileReader::IsOpen() {
  CAutoLock guard(&lock_);
  return isOpen_;
}

bool CFileReader::IsPaused() {
  CAutoLock guard(&lock_);
  return isPaused_;
}

void CFileReader::ReadAndSend(uint32_t position, uint32_t length) {
  uint8_t block[kBlockHeaderLength + kBlockDataLength];
  uint32_t read = 0;
  uint32_t size = 0;
  bool reachedEnd = false;
  bool isShort = false;
  bool fileShrank = false;
  {
    // The seek and the read share the file's one position, and the end of the file must be
    // claimed by one request only: both happen under the lock. OnSend and OnComplete run after
    // it is dropped, since the derived class may take locks of its own there.
    CAutoLock guard(&lock_);
    // A closed file has nothing to send; reading it would only produce an empty block.
    if (!isOpen_) return;
    if (position >= size_) {
      CloseLocked();
      return;
    }
    // The peer chooses the length; the buffer holds one block of 4096 bytes, and the file is the
    // one offered: its size at Open.
    const size_t wanted =
        std::min<uint64_t>({length, kBlockDataLength, size_ - uint64_t{position}});
    read = static_cast<uint32_t>(ReadAt(file_, position, block + kBlockHeaderLength, wanted));
    size = static_cast<uint32_t>(size_);
    if (read < wanted) {
      isShort = true;
      Result<uint64_t> now = file_.Size();
      fileShrank = now.ok() && *now < uint64_t{position} + wanted;
    }
    // position < size < 4 GiB and read <= size - position: no wrap.
    reachedEnd = position + read >= size_;
    if (reachedEnd) CloseLocked();
  }
  WriteBlockHeader(BlockHeader{position, read}, block);
  const uint32_t nextPosition = position + read;
  OnSend(block, read + static_cast<uint32_t>(kBlockHeaderLength), nextPosition);

  if (platform::IsDebugOutputOn()) {
    char line[96];
    std::snprintf(line, sizeof line, "[%u]send:pos=%u;slen=%u;tlen=%u.\n",
                  platform::MultimediaTimeMs(), nextPosition,
                  read + static_cast<uint32_t>(kBlockHeaderLength), size);
    platform::DebugOutput(line);
  }

  if (isShort) OnShortBlock(fileShrank);
  if (reachedEnd) OnComplete();
}

// CReadFile

CReadFile::CReadFile(std::u16string_view path) : path_(path) {}

CReadFile::~CReadFile() { Close(); }

bool CReadFile::Open() {
  if (file_.IsOpen()) return true;
  Result<platform::File> file = platform::File::Open(path_, platform::File::Mode::kReadExisting);
  if (!file.ok()) return false;
  file_ = std::move(file).value();
  return true;
}

bool CReadFile::Read(void* buffer, uint32_t count, uint32_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (!file_.IsOpen() || (buffer == nullptr && count > 0)) return false;
  Result<size_t> got = file_.Read(buffer, count);
  if (!got.ok()) return false;
  if (bytesRead != nullptr) *bytesRead = static_cast<uint32_t>(*got);
  return true;
}

uint64_t CReadFile::GetSize() {
  if (!file_.IsOpen()) return 0;
  Result<uint64_t> size = file_.Size();
  return size.ok() ? *size : 0;
}

void CReadFile::Close() { (void)file_.Close(); }

}  // namespace velotrix
