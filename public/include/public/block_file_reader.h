// Pull-style block transfer, sending side. The receiver asks for one block at a time by position
// and length; CFileReader reads that block of its file and hands it, framed, to the derived
// class's OnSend, and reports the end of the file through OnComplete. CReadFile is a plain
// read-only file.
//
// Threads: requests arrive on the network's thread while the owner pauses and resumes on its
// own, so every member of CFileReader is guarded by one lock, which is never held while OnSend
// or OnComplete run. CReadFile does not lock: one thread uses it at a time.
//
// Blocks and requests share one 8-byte header of two little-endian unsigned 32-bit fields,
// position then length:  position 1, length 4096 -> 01 00 00 00 00 10 00 00.
// A block is that header (length = n) followed by n data bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/status.h"
#include "platform/thread_annotations.h"
#include "public/crit_sec.h"

namespace velotrix {

inline constexpr size_t kBlockHeaderLength = 8;
// Data bytes a request asks for, and the most a reader sends in one block.
inline constexpr uint32_t kBlockDataLength = 4096;

struct BlockHeader {
  uint32_t position = 0;  // of the first data byte in the file
  uint32_t length = 0;    // data bytes: sent (block) or wanted (request)
};

// The header at the start of `data`; an error when fewer than 8 bytes are given. Bytes after the
// header are not looked at.
Result<BlockHeader> ReadBlockHeader(const uint8_t* data, size_t length);
// Writes the 8 header bytes to `out`.
void WriteBlockHeader(const BlockHeader& header, uint8_t* out);

class CFileReader {
 public:
  // Closed, not paused, kept request (0, 0).
  CFileReader();
  // Closes the file.
  virtual ~CFileReader();
  CFileReader(const CFileReader&) = delete;
  CFileReader& operator=(const CFileReader&) = delete;

  // Opens an existing file for reading (a folder is refused) and remembers its size and name
  // (GetFileNameFromPath). False, with the reader unchanged, when it cannot be opened or is
  // 4 GiB or larger (positions travel as 32 bits). A file already open is closed on success.
  virtual bool Open(std::u16string_view path);
  // Closes the file when one is open.
  virtual void Close();
  // Ignored when no file is open; while paused it becomes the kept request (replacing an earlier
  // one); otherwise ReadAndSend.
  virtual void Request(uint32_t position, uint32_t length);
  // The size of the file opened last (0 before any).
  virtual uint32_t GetSize();
  // The name of the file opened last, without its folder.
  virtual std::u16string GetFileName();
  // Clears the pause and serves the kept request.
  virtual void Resume();
  virtual void Pause();
  // Serves one request while a file is open (nothing otherwise). A position at or beyond the end
  // (the size taken at Open) closes the file without a block and without OnComplete. Else it
  // reads what the file holds now, up to `length` bytes there (at most kBlockDataLength, and
  // never past the size taken at Open), and calls OnSend with the block. A block shorter than
  // that (the file shrank, or the read failed: n may be 0) is followed by OnShortBlock. When the
  // block reaches the end of the file, the file is closed as the block is read (so a request
  // racing it finds the reader closed), and OnComplete follows OnSend, once per file.
  virtual void ReadAndSend(uint32_t position, uint32_t length);

  bool IsOpen();
  bool IsPaused();

 protected:
  // The last byte of the file has been sent. Runs on the thread that made the request.
  virtual void OnComplete() = 0;
  // Transmit `block` (`blockLength` = n + 8 bytes, freed when OnSend returns: copy what is kept);
  // `nextPosition` = position + n. Runs on the thread that made the request or resumed.
  virtual void OnSend(const uint8_t* block, uint32_t blockLength, uint32_t nextPosition) = 0;
  // The block just sent holds less than the file was opened with: it shrank (`fileShrank`), or
  // the read failed. Runs after that block's OnSend. Nothing by default: the receiver asks again.
  virtual void OnShortBlock(bool fileShrank) {}

 private:
  void CloseLocked() VELOTRIX_REQUIRES(lock_);

  CCritSec lock_;  // guards every member below
  bool isOpen_ VELOTRIX_GUARDED_BY(lock_) = false;
  platform::File file_ VELOTRIX_GUARDED_BY(lock_);
  uint64_t size_ VELOTRIX_GUARDED_BY(lock_) = 0;  // taken at Open; below 4 GiB
  std::u16string fileName_ VELOTRIX_GUARDED_BY(lock_);
  bool isPaused_ VELOTRIX_GUARDED_BY(lock_) = false;
  // The latest request received while paused.
  uint32_t keptPosition_ VELOTRIX_GUARDED_BY(lock_) = 0;
  uint32_t keptLength_ VELOTRIX_GUARDED_BY(lock_) = 0;
};

// A read-only file: opened on demand, closed by Close or the destructor. One thread at a time.
class CReadFile {
 public:
  // Remembers the path; opens nothing.
  explicit CReadFile(std::u16string_view path);
  ~CReadFile();
  CReadFile(const CReadFile&) = delete;
  CReadFile& operator=(const CReadFile&) = delete;

  // Opens the existing file for reading unless it is open already; true when a file is open.
  bool Open();
  // Reads up to `count` bytes at the current position; `bytesRead` gets the count (0 on failure,
  // and at the end of the file). False when no file is open or the read fails.
  bool Read(void* buffer, uint32_t count, uint32_t* bytesRead);
  // The size of the open file; 0 when none is open.
  uint64_t GetSize();
  void Close();

 private:
  std::u16string path_;
  platform::File file_;
};

}  // namespace velotrix
