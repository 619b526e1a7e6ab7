/*
 * Tests how a file is received block by block, using a writer that records its requests and
 * callbacks instead of sending them over a network. A test opens the writer on a target path,
 * feeds blocks to OnData and then checks the position, the recorded calls and the files in a
 * temporary home. Data collects in a file named after the target with .bak added, and is moved to
 * the target once the last byte is in. Without SetPipeline a block is written before OnData
 * returns; with it another thread writes, so a test may need WaitForWrites before it reads the
 * position. Later tests cover the stored resume position, the plain file underneath, and a reader
 * and writer joined by two queues.
 */
#include "public/block_file_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/scoped_write_fault.h"

namespace velotrix {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Records requests, completions and failures.
class RecordingWriter : public CFileWriter {
 public:
  // Must wait here and not leave it to the base class: after this body the vectors are destroyed
  // and virtual calls no longer reach these overrides, while the writer's thread could still
  // report a failure.
  ~RecordingWriter() override { Wait(); }
  std::vector<uint32_t> requests;
  int completions = 0;
  std::vector<std::string> failures;
  // Default-constructed it names no thread, so it differs from any running one. A test has to
  // check that a failure was recorded before it compares this.
  std::thread::id failedOn;

 protected:
  // A failed ASSERT returns from this function only, so a malformed request is missing from
  // `requests` and the test's comparison fails as well. The length asked for is a full block even
  // near the end: at 8192 of 10000 bytes only 1808 are left.
  void OnSend(const uint8_t* request, uint32_t length, uint32_t position) override {
    Result<BlockHeader> header = ReadBlockHeader(request, length);
    ASSERT_TRUE(header.ok());
    ASSERT_EQ(length, kBlockHeaderLength);
    ASSERT_EQ(header->position, position);
    ASSERT_EQ(header->length, kBlockDataLength);
    requests.push_back(position);
  }
  void OnComplete() override { ++completions; }
  // Runs on the writer's thread for a failed pipelined write, and nothing here locks. Tests read
  // these fields after WaitForWrites, or after an OnData call that reports the failure itself.
  void OnFailed(const std::string& reason) override {
    failures.push_back(reason);
    failedOn = std::this_thread::get_id();
  }
};

// A block whose header says (`position`, `length`) followed by `data`.
Bytes Block(uint32_t position, uint32_t length, const std::string& data) {
  // The buffer is sized by the data and not by `length`, so a header can lie about what follows
  // it: Block(100, 101, data) with 100 bytes of data announces one byte too many.
  Bytes block(kBlockHeaderLength + data.size());
  WriteBlockHeader(BlockHeader{position, length}, block.data());
  std::copy(data.begin(), data.end(), block.begin() + kBlockHeaderLength);
  return block;
}
Bytes Block(uint32_t position, const std::string& data) {
  return Block(position, static_cast<uint32_t>(data.size()), data);
}

// The generator is seeded, so equal arguments give equal bytes on every run. Pseudo-random content
// makes a block written at the wrong offset show up in a comparison, which a constant fill would
// hide.
std::string WrittenPattern(size_t size, uint32_t seed = 1) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// A file that cannot be opened reads as an empty string, just like an empty file. Tests that care
// about absence ask fs::exists.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class CFileWriterTest : public ::testing::Test {
 protected:
  // The UTF-16 path text of a native path below the home.
  std::u16string PathOf(const std::string& name) {
    // Widens char by char, which is right for ASCII names only. The slashes become backslashes
    // because the writer is given Windows-style paths.
    std::string native = home_.Join(name);
    std::u16string text(native.begin(), native.end());
    for (char16_t& c : text) c = c == u'/' ? u'\\' : c;
    return text;
  }
  void Write(const std::string& name, const std::string& content) {
    // The temporary stream is closed at the end of the statement, so the content is on file before
    // the writer looks at it. Existing content is replaced, and a missing parent folder is not
    // created.
    std::ofstream(home_.Join(name), std::ios::binary) << content;
  }
  void Feed(CFileWriter& writer, const Bytes& block) { writer.OnData(block.data(), block.size()); }

  // Declared before writer_ and so destroyed after it: the writer's destructor can still wait for
  // its thread while the folder exists.
  testing::ScopedTempHome home_;
  RecordingWriter writer_;
};

// Each row pairs a stored resume position with the data file found on disk, for a total of 10000.
// A position or file size above the total starts over with an empty file. A file that is merely
// too short moves the start back to its end: position 8192 with 4096 bytes on disk goes on at
// 4096.
TEST_F(CFileWriterTest, OpenResumesOnlyWhereTheDataFileHoldsEveryByteBefore) {
  const struct {
    const char* name;
    size_t dataFileSize;  // 0: no data file
    bool dataFileExists;
    uint32_t resumePosition;
    uint32_t position;       // where the transfer goes on
    size_t dataFileSizeNow;  // after Open
  } cases[] = {
      {"continues at the resume position", 4096, true, 4096, 4096, 4096},
      {"resume position above the total", 4096, true, 20000, 0, 0},
      {"negative position read back", 4096, true, 0xFFFFFFFFu, 0, 0},
      {"no data file", 0, false, 4096, 0, 0},
      {"data file shorter than the position", 4096, true, 8192, 4096, 4096},
      {"data file longer than the total", 12000, true, 4096, 0, 0},
      {"resume at 0 keeps what will be overwritten", 4096, true, 0, 0, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous row left behind; otherwise the row without a data file would find
    // one.
    fs::remove(home_.Join("t.bin.bak"));
    if (c.dataFileExists) Write("t.bin.bak", WrittenPattern(c.dataFileSize));
    RecordingWriter writer;
    ASSERT_TRUE(writer.Open(10000, PathOf("t.bin"), c.resumePosition));
    EXPECT_TRUE(writer.IsOpen());
    EXPECT_EQ(writer.GetPosition(), c.position);
    EXPECT_EQ(writer.GetTotal(), 10000u);
    EXPECT_EQ(writer.GetFileName(), u"t.bin");
    // file_size throws for a missing file, so this also proves that Open created one in the row
    // that had none.
    EXPECT_EQ(fs::file_size(home_.Join("t.bin.bak")), c.dataFileSizeNow);
    writer.RequestBlock();
    EXPECT_EQ(writer.requests, std::vector<uint32_t>{c.position});
  }
}

// The paths fail for different reasons: a folder occupies the .bak name, the path is empty, the
// parent folder is missing, and a lone surrogate has no valid UTF-8 form. The writer stays closed
// after all of them.
TEST_F(CFileWriterTest, OpenFailsOnlyWhenNoDataFileCanBeHad) {
  fs::create_directory(home_.Join("t.bin.bak"));  // a folder where the data file belongs
  EXPECT_FALSE(writer_.Open(10, PathOf("t.bin"), 0));
  EXPECT_FALSE(writer_.Open(10, u"", 0));
  EXPECT_FALSE(writer_.Open(10, PathOf("missing-folder/t.bin"), 0));
  EXPECT_FALSE(writer_.Open(10, PathOf("x") + u"\xD800", 0));
  EXPECT_FALSE(writer_.IsOpen());
}

// 10000 bytes make blocks of 4096, 4096 and 1808. The older target is replaced only by the third
// block, and the data file is gone afterwards because it was moved and not copied.
TEST_F(CFileWriterTest, BlocksCompleteTheFileAtItsTargetOnce) {
  const std::string content = WrittenPattern(10000);
  Write("t.bin", "an older file");
  ASSERT_TRUE(writer_.Open(10000, PathOf("t.bin"), 0));
  writer_.RequestBlock();
  Feed(writer_, Block(0, content.substr(0, 4096)));
  Feed(writer_, Block(4096, content.substr(4096, 4096)));
  EXPECT_EQ(writer_.completions, 0);
  Feed(writer_, Block(8192, content.substr(8192)));

  EXPECT_EQ(writer_.requests, (std::vector<uint32_t>{0, 4096, 8192}));  // none after the last
  EXPECT_EQ(writer_.completions, 1);
  EXPECT_TRUE(writer_.IsComplete());
  EXPECT_FALSE(writer_.IsOpen());
  EXPECT_EQ(ReadAll(home_.Join("t.bin")), content);
  EXPECT_FALSE(fs::exists(home_.Join("t.bin.bak")));

  // Finishing again moves nothing and deletes nothing.
  Write("t.bin.bak", "a later data file");
  // The block sits exactly at the final position and Stop(true) normally deletes the data file, so
  // these calls would do harm if the finished writer still acted on its paths.
  Feed(writer_, Block(10000, ""));
  writer_.Close();
  writer_.Stop(true);
  EXPECT_EQ(writer_.completions, 1);
  EXPECT_EQ(ReadAll(home_.Join("t.bin")), content);
  EXPECT_EQ(ReadAll(home_.Join("t.bin.bak")), "a later data file");
}

// The data file is already open under the name derived from the first target, so a new target only
// changes where the finished bytes go. The file that appeared at the old target must survive.
TEST_F(CFileWriterTest, AMovedTargetTakesTheFinishedFileAndTheOldOneStays) {
  ASSERT_TRUE(writer_.Open(5, PathOf("t.bin"), 0));
  Write("t.bin", "appeared meanwhile");
  writer_.SetTargetPath(PathOf("t (1).bin"));
  writer_.SetTargetPath(u"");  // ignored
  EXPECT_EQ(writer_.GetTargetPath(), PathOf("t (1).bin"));
  Feed(writer_, Block(0, "12345"));
  ASSERT_TRUE(writer_.IsComplete());
  EXPECT_EQ(ReadAll(home_.Join("t (1).bin")), "12345");
  EXPECT_EQ(ReadAll(home_.Join("t.bin")), "appeared meanwhile");
  EXPECT_FALSE(fs::exists(home_.Join("t.bin.bak")));
  writer_.SetTargetPath(PathOf("late.bin"));  // complete: the target stays
  EXPECT_EQ(writer_.GetTargetPath(), PathOf("t (1).bin"));
}

// One good block of 100 bytes first moves the position to 100. The rows with a wrong length then
// use position 100, so they cannot be turned away for their position and really test the length
// checks.
TEST_F(CFileWriterTest, HostileBlocksAreDroppedWithoutMovingOrWriting) {
  const std::string data(100, 'x');
  const struct {
    const char* name;
    Bytes block;
  } cases[] = {
      {"empty", {}},
      {"shorter than a header", Bytes{0, 0, 0, 0, 1, 0, 0}},
      {"length above what arrived", Block(100, 101, data)},
      {"length below what arrived", Block(100, 99, data)},
      {"huge length", Block(100, 0xFFFFFFFFu, data)},
      {"position ahead of the request", Block(4096, data)},
      {"position behind the request", Block(0, data)},  // after one good block at 0
      {"ends beyond the total", Block(100, 9901, std::string(9901, 'y'))},
      {"position wraps past 2^32", Block(0xFFFFFFFFu, 2, "zz")},
  };
  ASSERT_TRUE(writer_.Open(10000, PathOf("t.bin"), 0));
  writer_.RequestBlock();
  Feed(writer_, Block(0, data));
  ASSERT_EQ(writer_.GetPosition(), 100u);
  ASSERT_EQ(writer_.requests.size(), 2u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty row passes a null pointer with size 0, so the size has to be checked before any
    // byte is read.
    writer_.OnData(c.block.empty() ? nullptr : c.block.data(), c.block.size());
    EXPECT_EQ(writer_.GetPosition(), 100u);
    EXPECT_EQ(writer_.requests.size(), 2u);
    // The size on disk is checked along with the position: bytes written before a block was
    // rejected would show here.
    EXPECT_EQ(fs::file_size(home_.Join("t.bin.bak")), 100u);
    EXPECT_TRUE(writer_.IsOpen());
  }
  EXPECT_EQ(writer_.completions, 0);
  EXPECT_TRUE(writer_.failures.empty());
  // The transfer goes on with the block that was asked for.
  Feed(writer_, Block(100, std::string(9900, 'w')));
  // The block of 9900 bytes is taken whole, since 100 + 9900 is exactly the total. The row with
  // 9901 ended one byte beyond it, at 10001.
  EXPECT_EQ(writer_.completions, 1);
  EXPECT_EQ(fs::file_size(home_.Join("t.bin")), 10000u);
}

// An empty block is a valid answer here and leads to a repeated request. A pipelined writer treats
// the same block as a failure instead.
TEST_F(CFileWriterTest, AnEmptyBlockAsksForTheSamePositionAgain) {
  ASSERT_TRUE(writer_.Open(10000, PathOf("t.bin"), 0));
  writer_.RequestBlock();
  Feed(writer_, Block(0, ""));  // the sender's read failed
  EXPECT_EQ(writer_.requests, (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(writer_.GetPosition(), 0u);
}

// Pipelined: what the writer asks for, block by block, in a file of 5 blocks (the last 1808
// bytes) with a window of 3.
TEST_F(CFileWriterTest, PipelinedWriterKeepsItsWindowFullAndAsksForTheLastBlockLast) {
  // 18192 bytes, so the blocks start at 0, 4096, 8192, 12288 and 16384.
  const std::string content = WrittenPattern(4 * 4096 + 1808);
  writer_.SetPipeline(3);
  ASSERT_TRUE(writer_.Open(static_cast<uint32_t>(content.size()), PathOf("t.bin"), 0));
  writer_.RequestBlock();
  EXPECT_EQ(writer_.requests, (std::vector<uint32_t>{0, 4096, 8192}));
  auto feed = [&](uint32_t position) {
    // Only the last block is cut short: 18192 - 16384 leaves 1808 bytes.
    const size_t length = std::min<size_t>(4096, content.size() - position);
    Feed(writer_, Block(position, content.substr(position, length)));
  };
  feed(0);
  EXPECT_EQ(writer_.requests.back(), 12288u);
  // This leaves 8192 and 12288 open, two in a window of three. The free slot stays empty because
  // only the block at the end remains.
  feed(4096);
  // 16384 is the block that reaches the end: not before everything else is in.
  EXPECT_EQ(writer_.requests.size(), 4u);
  feed(8192);
  feed(12288);
  EXPECT_EQ(writer_.requests, (std::vector<uint32_t>{0, 4096, 8192, 12288, 16384}));
  feed(16384);
  // Read without WaitForWrites: the test relies on the last block completing the file before
  // OnData returns, even when pipelined.
  EXPECT_EQ(writer_.completions, 1);
  EXPECT_EQ(writer_.requests.size(), 5u);
  EXPECT_EQ(ReadAll(home_.Join("t.bin")), content);
}

// The four blocks start at 0, 4096, 8192 and 12288. An answer to 8192 while 0 and 4096 are still
// open shows that those two were skipped, so they are asked for again. 12288 reaches the end and
// has to wait for them.
TEST_F(CFileWriterTest, PipelinedWriterAsksAgainForRequestsASenderDropped) {
  const std::string content = WrittenPattern(4 * 4096);
  writer_.SetPipeline(3);
  ASSERT_TRUE(writer_.Open(static_cast<uint32_t>(content.size()), PathOf("t.bin"), 0));
  writer_.RequestBlock();
  // A sender that waited for its turn kept only the last of the three requests.
  Feed(writer_, Block(8192, content.substr(8192, 4096)));
  EXPECT_EQ(writer_.requests, (std::vector<uint32_t>{0, 4096, 8192, 0, 4096}));
  // The position moves only when the block is on disk, which happens on another thread, so it is
  // read after the queue is empty.
  writer_.WaitForWrites();
  EXPECT_EQ(writer_.GetPosition(), 0u);  // what a resume file holds: the lowest not written
  // Answers to requests asked twice count once; a block nobody asked for is dropped.
  Feed(writer_, Block(0, content.substr(0, 4096)));
  Feed(writer_, Block(0, content.substr(0, 4096)));
  // Differs from the real content on purpose: if this repeated block were written, the comparison
  // of the whole file at the end would fail.
  Feed(writer_, Block(8192, std::string(4096, 'x')));
  writer_.WaitForWrites();
  EXPECT_EQ(writer_.GetPosition(), 4096u);
  Feed(writer_, Block(4096, content.substr(4096, 4096)));
  writer_.WaitForWrites();
  // Jumps by two blocks, from 4096 to 12288, because the block at 8192 was written earlier and
  // only the gap before it was missing.
  EXPECT_EQ(writer_.GetPosition(), 12288u);
  EXPECT_EQ(writer_.requests.back(), 12288u);
  Feed(writer_, Block(12288, content.substr(12288)));
  EXPECT_EQ(writer_.completions, 1);
  EXPECT_TRUE(writer_.failures.empty());
  EXPECT_EQ(ReadAll(home_.Join("t.bin")), content);

  // Asking again (a new connection, a stalled transfer) repeats every open request.
  RecordingWriter again;
  again.SetPipeline(2);
  ASSERT_TRUE(again.Open(3 * 4096, PathOf("u.bin"), 0));
  again.RequestBlock();
  again.RequestBlock();
  EXPECT_EQ(again.requests, (std::vector<uint32_t>{0, 4096, 0, 4096}));
  // Two and not four: a repeated request is still the same open block and takes no further slot in
  // the window.
  EXPECT_EQ(again.OutstandingCount(), 2u);
}

// The total is 10000, so 4096, 4096 and 1808 bytes are due. The cases deliver 0, 100 and 1000 of
// them, and each ends the transfer with kShortBlock.
TEST_F(CFileWriterTest, PipelinedBlockShorterThanAskedBeforeTheEndFailsTheTransfer) {
  struct Case {
    const char* name;
    uint32_t position;
    uint32_t length;
  };
  for (const Case& c : {Case{"nothing at the start", 0, 0}, Case{"part of a block", 4096, 100},
                        Case{"a short last block", 8192, 1000}}) {
    SCOPED_TRACE(c.name);
    RecordingWriter writer;
    writer.SetPipeline(4);
    ASSERT_TRUE(writer.Open(8192 + 1808, PathOf("t.bin"), 0));
    writer.RequestBlock();
    // The blocks before the short one are delivered in full, so that it is the first gap in the
    // file.
    if (c.position >= 4096) Feed(writer, Block(0, std::string(4096, 'a')));
    if (c.position >= 8192) Feed(writer, Block(4096, std::string(4096, 'b')));
    const size_t asked = writer.requests.size();
    Feed(writer, Block(c.position, std::string(c.length, 's')));
    ASSERT_EQ(writer.failures.size(), 1u);
    EXPECT_EQ(writer.GetFailure(), CFileWriter::Failure::kShortBlock);
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_EQ(writer.requests.size(), asked);  // nothing asked again: no loop
    // The position stays at the start of the short block. The bytes that did arrive of it do not
    // count, and a resume asks for the whole block again.
    EXPECT_EQ(writer.GetPosition(), c.position);
    // Sends a late block at another valid position: 0 leads to 4096, 4096 to 8192, and 8192 would
    // give 12288, beyond the total, so it falls back to 0. The failed writer must ignore it.
    Feed(writer, Block(c.position + 4096 > 9999 ? 0 : c.position + 4096, std::string(4096, 'c')));
    EXPECT_EQ(writer.failures.size(), 1u);
    EXPECT_EQ(writer.completions, 0);
    EXPECT_FALSE(fs::exists(home_.Join("t.bin")));
    EXPECT_TRUE(fs::exists(home_.Join("t.bin.bak")));  // kept for a resume
  }
}

// Stop(false) leaves the data file for a later resume and Stop(true) removes it. The file at the
// target belongs to the user until a transfer completes, so neither may touch it.
TEST_F(CFileWriterTest, StopDeletesOnlyTheDataFileAndOnlyWhenAsked) {
  Write("t.bin", "the user's own file");
  ASSERT_TRUE(writer_.Open(10000, PathOf("t.bin"), 0));
  // RequestBlock was not called: without a pipeline a block is accepted because it fits the
  // current position.
  Feed(writer_, Block(0, std::string(4096, 'a')));
  writer_.Stop(false);
  EXPECT_FALSE(writer_.IsOpen());
  EXPECT_EQ(fs::file_size(home_.Join("t.bin.bak")), 4096u);  // kept for a resume
  Feed(writer_, Block(4096, std::string(4096, 'b')));        // closed: ignored
  EXPECT_EQ(fs::file_size(home_.Join("t.bin.bak")), 4096u);

  RecordingWriter resumed;
  ASSERT_TRUE(resumed.Open(10000, PathOf("t.bin"), 4096));
  resumed.Stop(true);
  EXPECT_FALSE(fs::exists(home_.Join("t.bin.bak")));
  EXPECT_EQ(ReadAll(home_.Join("t.bin")), "the user's own file");
}

// Every write of the data file fails as on a full disk.
int NoSpaceForTheDataFile(const std::string& nativePath, size_t) {
  // Returns the errno for the write to fail with, or 0 to let it through. Matching the .bak suffix
  // leaves writes to other files alone.
  return nativePath.ends_with(".bak") ? ENOSPC : 0;
}

// Open still succeeds because creating the file writes no data. The write happens inside OnData,
// so the failure can be checked at once without waiting.
TEST_F(CFileWriterTest, AFailedWriteStopsTheTransferAndIsReported) {
  testing::ScopedWriteFault full(NoSpaceForTheDataFile);
  ASSERT_TRUE(writer_.Open(10000, PathOf("t.bin"), 0));
  writer_.RequestBlock();
  Feed(writer_, Block(0, std::string(4096, 'a')));
  ASSERT_EQ(writer_.failures.size(), 1u);
  EXPECT_NE(writer_.failures[0].find("cannot write"), std::string::npos);
  EXPECT_TRUE(writer_.IsFailed());
  EXPECT_FALSE(writer_.IsComplete());
  EXPECT_FALSE(writer_.IsOpen());
  EXPECT_EQ(writer_.GetPosition(), 0u);
  EXPECT_EQ(writer_.requests.size(), 1u);  // nothing more is asked for
  Feed(writer_, Block(0, std::string(4096, 'a')));
  EXPECT_EQ(writer_.failures.size(), 1u);
  EXPECT_EQ(writer_.completions, 0);
  EXPECT_FALSE(fs::exists(home_.Join("t.bin")));
}

TEST_F(CFileWriterTest, PipelinedBlocksAreWrittenOffTheReceivingThreadWhichAFailureDoesNotStop) {
  testing::ScopedWriteFault full(NoSpaceForTheDataFile);
  writer_.SetPipeline(2);
  ASSERT_TRUE(writer_.Open(10000, PathOf("t.bin"), 0));
  writer_.RequestBlock();
  // Taken at once: the next request goes before the block is on disk.
  Feed(writer_, Block(0, std::string(4096, 'a')));
  // Both requests come from RequestBlock, which fills the window of two. The next block, 8192,
  // reaches the end of the 10000 bytes and is held back until 4096 is in.
  EXPECT_EQ(writer_.requests, (std::vector<uint32_t>{0, 4096}));
  writer_.WaitForWrites();
  ASSERT_EQ(writer_.failures.size(), 1u);
  EXPECT_NE(writer_.failures[0].find("cannot write"), std::string::npos);
  // Meaningful only after the check above that one failure was recorded, since an unset id would
  // differ too.
  EXPECT_NE(writer_.failedOn, std::this_thread::get_id());
  EXPECT_EQ(writer_.GetFailure(), CFileWriter::Failure::kWrite);
  EXPECT_FALSE(writer_.IsOpen());
  // Accepting the block did not advance the position. It counts bytes on disk, so a resume starts
  // at 0 again and loses nothing.
  EXPECT_EQ(writer_.GetPosition(), 0u);
  Feed(writer_, Block(4096, std::string(4096, 'b')));
  writer_.WaitForWrites();
  EXPECT_EQ(writer_.failures.size(), 1u);
  EXPECT_EQ(writer_.requests.size(), 2u);
  EXPECT_TRUE(fs::exists(home_.Join("t.bin.bak")));  // kept for a resume
}

// The only block is also the last, so the failed write and the end of the file meet in one OnData
// call. The failure has to win, or an incomplete file would be announced as finished.
TEST_F(CFileWriterTest, AFailedWriteOfTheLastBlockIsNotReportedAsComplete) {
  testing::ScopedWriteFault full(NoSpaceForTheDataFile);
  ASSERT_TRUE(writer_.Open(10, PathOf("t.bin"), 0));
  Feed(writer_, Block(0, std::string(10, 'a')));
  EXPECT_EQ(writer_.completions, 0);
  EXPECT_EQ(writer_.failures.size(), 1u);
  EXPECT_FALSE(writer_.IsComplete());
}

TEST_F(CFileWriterTest, AFailedMoveIsReportedAndKeepsTheData) {
  // A file cannot be renamed onto a folder, so the write succeeds and only the final move fails.
  // The inner folder shows afterwards that the target was not cleared to make room.
  fs::create_directories(home_.Join("t.bin/inside"));  // a folder stands at the target
  ASSERT_TRUE(writer_.Open(10, PathOf("t.bin"), 0));
  Feed(writer_, Block(0, "0123456789"));
  EXPECT_EQ(writer_.completions, 0);
  ASSERT_EQ(writer_.failures.size(), 1u);
  EXPECT_TRUE(writer_.IsFailed());
  EXPECT_FALSE(writer_.IsComplete());
  EXPECT_EQ(ReadAll(home_.Join("t.bin.bak")), "0123456789");
  EXPECT_TRUE(fs::is_directory(home_.Join("t.bin/inside")));
  writer_.Stop(false);  // not tried again
  EXPECT_EQ(ReadAll(home_.Join("t.bin.bak")), "0123456789");
}

// Start runs Close on the writer's own thread and Wait returns when that is done. The transfer is
// incomplete, so closing keeps the 4096 bytes in the data file.
TEST_F(CFileWriterTest, CloseRunsOnTheWritersOwnThread) {
  ASSERT_TRUE(writer_.Open(10000, PathOf("t.bin"), 0));
  Feed(writer_, Block(0, std::string(4096, 'a')));
  ASSERT_TRUE(writer_.Start());
  writer_.Wait();  // the idle state: Close has returned
  EXPECT_FALSE(writer_.IsOpen());
  EXPECT_EQ(fs::file_size(home_.Join("t.bin.bak")), 4096u);
}

// Stop(true) may land before, between or after the four blocks, the last of which has 5 bytes. Two
// outcomes are allowed: the new content is complete at the target, or the old file is intact and
// the data file is gone. Repeating it 20 times varies the timing.
TEST_F(CFileWriterTest, StopRacingTheLastBlockNeverLosesTheTarget) {
  const std::string content = WrittenPattern(3 * 4096 + 5);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Puts the old content back, because a round that completed has replaced it.
    Write("t.bin", "old");
    RecordingWriter writer;
    ASSERT_TRUE(writer.Open(static_cast<uint32_t>(content.size()), PathOf("t.bin"), 0));
    std::thread receiver([&] {
      for (uint32_t position = 0; position < content.size(); position += 4096) {
        Bytes block = Block(position, content.substr(position, 4096));
        writer.OnData(block.data(), block.size());
      }
    });
    writer.Stop(true);
    // The receiver uses the writer and content by reference, so it must end before the state is
    // read and before the writer is destroyed.
    receiver.join();
    if (writer.IsComplete()) {
      EXPECT_EQ(ReadAll(home_.Join("t.bin")), content);
    } else {
      EXPECT_EQ(ReadAll(home_.Join("t.bin")), "old");
      EXPECT_FALSE(fs::exists(home_.Join("t.bin.bak")));
    }
  }
}

TEST_F(CFileWriterTest, RequestsAndBlocksWriteDebugLines) {
  testing::ScopedManualClock clock;  // the millisecond clock reads 1000000
  ASSERT_TRUE(writer_.Open(10000, PathOf("t.bin"), 0));
  // Set after Open, so only the request and the block can add to the captured text. It is removed
  // again below because the environment is shared with later tests in this process. The manual
  // clock keeps the time stamp constant.
  setenv("VELOTRIX_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  writer_.RequestBlock();
  Feed(writer_, Block(0, std::string(4096, 'a')));
  std::string output = ::testing::internal::GetCapturedStderr();
  unsetenv("VELOTRIX_DEBUG");
  EXPECT_EQ(output,
            "[1000000]request:pos=0.\n"
            "[1000000]recv:pos=0;rlen=4096;tlen=10000.\n"
            "[1000000]request:pos=4096.\n");
}

// The resume position file.
class CFileBKWriterTest : public CFileWriterTest {};

// Each save replaces the previous value instead of appending, so two saves leave four bytes. 8192
// is 0x2000, stored as 00 20 00 00; the explicit length 4 is needed because the literal contains
// zero bytes.
TEST_F(CFileBKWriterTest, SavesFourLittleEndianBytesAndReadsThemBack) {
  {
    CFileBKWriter file;
    EXPECT_EQ(file.Open(PathOf("t.bin.tmp")), 0);  // created
    EXPECT_TRUE(file.IsOpen());
    file.SavePosition(4096);
    file.SavePosition(8192);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_EQ(ReadAll(home_.Join("t.bin.tmp")), std::string("\x00\x20\x00\x00", 4));
  CFileBKWriter file;
  EXPECT_EQ(file.Open(PathOf("t.bin.tmp")), 8192);
  file.Discard();
  EXPECT_FALSE(fs::exists(home_.Join("t.bin.tmp")));
  EXPECT_FALSE(file.IsOpen());
  file.SavePosition(1);  // nothing open: nothing happens
  EXPECT_FALSE(fs::exists(home_.Join("t.bin.tmp")));
}

// Missing high bytes count as zero, so 01 02 03 reads as 0x030201, and bytes after the fourth are
// ignored. Negative values are returned as they are; the writer's Open has to turn them away, as
// its own table shows for 0xFFFFFFFF.
TEST_F(CFileBKWriterTest, HostilePositionFilesGiveAPositionNotACrash) {
  const struct {
    const char* name;
    std::string content;
    int position;
  } cases[] = {
      {"empty", "", 0},
      {"one byte", "\x01", 1},
      {"three bytes", "\x01\x02\x03", 0x030201},
      {"oversized", "\x01\x02\x03\x04\x05\x06", 0x04030201},
      {"negative", "\xFF\xFF\xFF\xFF", -1},
      {"high bit", std::string("\x00\x00\x00\x80", 4), INT32_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("p.tmp", c.content);
    CFileBKWriter file;
    EXPECT_EQ(file.Open(PathOf("p.tmp")), c.position);
    EXPECT_TRUE(file.IsOpen());
  }
  // A position file that cannot be had: position 0, nothing open, nothing deleted.
  fs::create_directory(home_.Join("folder.tmp"));
  const struct {
    const char* name;
    std::u16string path;
  } bad[] = {
      {"a folder", PathOf("folder.tmp")},
      {"missing folder", PathOf("none/p.tmp")},
      {"unpaired surrogate", PathOf("p") + u"\xD800"},
      {"empty", u""},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    CFileBKWriter file;
    // 0 is also the answer for a new or empty file, so only IsOpen tells a failure apart.
    EXPECT_EQ(file.Open(c.path), 0);
    EXPECT_FALSE(file.IsOpen());
    file.SavePosition(5);
    file.Discard();
  }
  EXPECT_TRUE(fs::is_directory(home_.Join("folder.tmp")));
}

TEST_F(CFileWriterTest, WriteFileChecksPositionsAgainstTheFreeSpace) {
  CWriteFile file(PathOf("w.bin"));
  // Starts at a value no call here produces, so the 0 below proves that a failed write resets the
  // count.
  uint32_t written = 99;
  EXPECT_FALSE(file.SetPosition(10));  // not open
  EXPECT_FALSE(file.Write("x", 1, &written));
  EXPECT_EQ(written, 0u);
  ASSERT_TRUE(file.Open());  // created
  ASSERT_TRUE(file.Open());
  // Position 0 is refused even on an open file; the bytes at the start are written with WriteAt
  // instead.
  EXPECT_FALSE(file.SetPosition(0));
  EXPECT_FALSE(file.SetPosition(UINT64_MAX));  // not below the free space
  ASSERT_TRUE(file.SetPosition(4));
  ASSERT_TRUE(file.Write("cd", 2, &written));
  EXPECT_EQ(written, 2u);
  // Fills in the start after "cd" went to offset 4. Offsets 2 and 3 were never written and read as
  // zeros, giving six bytes in all.
  ASSERT_TRUE(file.WriteAt(0, "ab", 2, &written));
  file.Close();
  EXPECT_EQ(ReadAll(home_.Join("w.bin")), std::string("ab\0\0cd", 6));
  EXPECT_FALSE(file.WriteAt(0, "ab", 2, &written));

  CWriteFile bad(PathOf("none/w.bin"));
  EXPECT_FALSE(bad.Open());
}

// Reader and writer joined by an in-memory link: requests go one way, blocks the other, each
// delivered after the call that sent it has returned.
class LinkedReader : public CFileReader {
 public:
  // The queue belongs to the test and must be set before the first request, since OnSend uses it
  // unchecked.
  std::deque<Bytes>* toWriter = nullptr;
  int completions = 0;

 protected:
  void OnSend(const uint8_t* block, uint32_t blockLength, uint32_t) override {
    // Copies the bytes, since the block is delivered later by Pump. Queueing also keeps the reader
    // from calling into the writer in the middle of a send.
    toWriter->emplace_back(block, block + blockLength);
  }
  void OnComplete() override { ++completions; }
};

class LinkedWriter : public RecordingWriter {
 public:
  std::deque<Bytes>* toReader = nullptr;

 protected:
  void OnSend(const uint8_t* request, uint32_t length, uint32_t position) override {
    // Records and checks the request first. A failed check there returns only from the base
    // version, so the request is still queued.
    RecordingWriter::OnSend(request, length, position);
    toReader->emplace_back(request, request + length);
  }
};

// Runs the link until it is quiet or `maxBlocks` blocks have reached the writer; after each block
// the owner saves the position, as the download session does.
void Pump(LinkedReader& reader, LinkedWriter& writer, std::deque<Bytes>& toReader,
          std::deque<Bytes>& toWriter, CFileBKWriter& positionFile, int maxBlocks) {
  int blocks = 0;
  // Each turn moves at most one request and one block, so an answer can be delivered in the turn
  // that asked for it.
  while (!toReader.empty() || !toWriter.empty()) {
    if (!toReader.empty()) {
      Bytes request = std::move(toReader.front());
      toReader.pop_front();
      Result<BlockHeader> header = ReadBlockHeader(request.data(), request.size());
      ASSERT_TRUE(header.ok());
      reader.Request(header->position, header->length);
    }
    if (!toWriter.empty()) {
      // The limit is tested before the block is taken, so the next block stays queued on return.
      // With -1 the count never matches and the loop ends only when both queues are empty.
      if (blocks == maxBlocks) return;
      Bytes block = std::move(toWriter.front());
      toWriter.pop_front();
      writer.OnData(block.data(), block.size());
      // Saved after OnData, which has written the block by then because this writer is not
      // pipelined. The stored position therefore never runs ahead of the data file.
      positionFile.SavePosition(static_cast<int>(writer.GetPosition()));
      ++blocks;
    }
  }
}

// 42194 bytes make ten full blocks and one of 1234. The first session stores four of them; the
// second must go on at 16384 and still produce the identical file.
TEST_F(CFileWriterTest, FullTransferResumesAfterTheClientWasClosed) {
  const std::string content = WrittenPattern(10 * 4096 + 1234, 7);
  Write("source.bin", content);
  Write("target.bin", "an older version");
  const std::u16string target = PathOf("target.bin");
  const std::u16string positionPath = PathOf("target.bin.tmp");
  std::deque<Bytes> toReader;
  std::deque<Bytes> toWriter;

  LinkedReader reader;
  reader.toWriter = &toWriter;
  ASSERT_TRUE(reader.Open(PathOf("source.bin")));
  {
    // First session: four blocks arrive, then the client closes.
    CFileBKWriter positionFile;
    LinkedWriter writer;
    writer.toReader = &toReader;
    // Opening the position file yields 0 here because it has just been created, so the first
    // session starts at the beginning.
    ASSERT_TRUE(writer.Open(reader.GetSize(), target, positionFile.Open(positionPath)));
    writer.RequestBlock();
    Pump(reader, writer, toReader, toWriter, positionFile, 4);
    writer.Stop(false);
    positionFile.Close();
    EXPECT_EQ(ReadAll(home_.Join("target.bin")), "an older version");
    // Drops what was under way when the client closed, here the block at 16384. Left in the queue,
    // it would reach the second writer without having been asked for.
    toReader.clear();
    toWriter.clear();
  }
  // Second session: the sender is paused while it waits for its turn.
  CFileBKWriter positionFile;
  int resumeAt = positionFile.Open(positionPath);
  EXPECT_EQ(resumeAt, 4 * 4096);
  LinkedWriter writer;
  writer.toReader = &toReader;
  ASSERT_TRUE(writer.Open(reader.GetSize(), target, static_cast<uint32_t>(resumeAt)));
  // Paused before the request goes out, so the reader takes the request without answering. The
  // first Pump then runs dry with nothing completed, and the transfer can only go on because
  // Resume answers the waiting request.
  reader.Pause();
  writer.RequestBlock();
  Pump(reader, writer, toReader, toWriter, positionFile, -1);
  EXPECT_EQ(writer.completions, 0);
  reader.Resume();
  Pump(reader, writer, toReader, toWriter, positionFile, -1);

  EXPECT_EQ(writer.completions, 1);
  EXPECT_EQ(reader.completions, 1);
  // The first request of the second session shows that none of the four stored blocks is fetched
  // again.
  EXPECT_EQ(writer.requests.front(), 4u * 4096);
  // The writer is already complete, so the background Close must leave the finished target as it
  // is.
  ASSERT_TRUE(writer.Start());  // the owner finishes in the background
  writer.Wait();
  positionFile.Discard();
  EXPECT_EQ(ReadAll(home_.Join("target.bin")), content);
  EXPECT_FALSE(fs::exists(home_.Join("target.bin.bak")));
  EXPECT_FALSE(fs::exists(home_.Join("target.bin.tmp")));
}

}  // namespace
}  // namespace velotrix
