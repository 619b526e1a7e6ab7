/*
 * Drives CFileReader through subclasses that capture its callbacks, and checks that requests for
 * positions in a file come back as header-plus-data blocks. Files are made in a temporary home,
 * opened by their UTF-16 path, and requested block by block. The callbacks run on the calling
 * thread before Request or Resume returns, so single-threaded tests can look at the recorded
 * blocks right away. Reaching the end closes the file, which is why many cases build a new reader.
 * The header functions and CReadFile are tested here too.
 */
#include "public/block_file_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/scoped_temp_home.h"

namespace velotrix {
namespace {

using Bytes = std::vector<uint8_t>;

// One OnSend call: position and length are decoded from the block's header, while blockLength and
// nextPosition are the arguments as passed. For a correct block, blockLength is length + 8 and
// nextPosition is position + length.
struct SentBlock {
  uint32_t position;
  uint32_t length;
  Bytes data;
  uint32_t blockLength;
  uint32_t nextPosition;
};

// Records what the reader sends, and when it completes relative to the blocks.
class RecordingReader : public CFileReader {
 public:
  std::vector<SentBlock> sent;
  int completions = 0;
  size_t blocksAtCompletion = 0;
  std::vector<bool> shortBlocks;  // fileShrank of each short block

 protected:
  void OnShortBlock(bool fileShrank) override { shortBlocks.push_back(fileShrank); }
  void OnSend(const uint8_t* block, uint32_t blockLength, uint32_t nextPosition) override {
    Result<BlockHeader> header = ReadBlockHeader(block, blockLength);
    // A fatal assertion leaves only this callback, not the test; the block is then missing from
    // `sent`, so the count checks fail as well.
    ASSERT_TRUE(header.ok());
    // The data is copied because the block lives in a buffer on the reader's stack that is gone
    // once ReadAndSend returns.
    sent.push_back({header->position, header->length,
                    Bytes(block + kBlockHeaderLength, block + blockLength), blockLength,
                    nextPosition});
  }
  void OnComplete() override {
    ++completions;
    // Equal to the full number of blocks only if OnComplete runs after the last OnSend.
    blocksAtCompletion = sent.size();
  }
};

// A byte pattern that shows its own offsets.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  // i * 7 alone repeats every 256 bytes, so blocks starting at multiples of 4096 would all look
  // alike. The i / 251 term shifts them: the byte at 0 is 0, the one at 4096 is 0 + 16.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

class CFileReaderTest : public ::testing::Test {
 protected:
  // Writes a file below the home; its UTF-16 path text.
  std::u16string MakeFile(const std::string& name, const std::string& content) {
    // The temporary stream is destroyed at the end of the statement, so the content is flushed and
    // the file closed before a reader opens it.
    std::ofstream(home_.Join(name), std::ios::binary) << content;
    return PathOf(name);
  }
  std::u16string PathOf(const std::string& name) {
    std::string native = home_.Join(name);
    // Each byte becomes one UTF-16 unit, which is right for ASCII only; file names passed in must
    // keep to that.
    std::u16string text(native.begin(), native.end());
    for (char16_t& c : text) c = c == u'/' ? u'\\' : c;
    return text;
  }

  // Declared before the reader, so it is destroyed after it: the reader has closed its file by the
  // time the home goes.
  testing::ScopedTempHome home_;
  RecordingReader reader_;
};

TEST(BlockHeader, LittleEndianAndAtLeastEightBytes) {
  uint8_t bytes[9];
  WriteBlockHeader(BlockHeader{1, 4096}, bytes);
  // 4096 is 0x1000, so its low byte 0x00 comes first and 0x10 second.
  EXPECT_EQ(Bytes(bytes, bytes + 8), (Bytes{1, 0, 0, 0, 0, 0x10, 0, 0}));
  const uint8_t big[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01, 0xAA};
  for (size_t length = 0; length < 8; ++length) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(ReadBlockHeader(big, length).ok());
  }
  EXPECT_FALSE(ReadBlockHeader(nullptr, 8).ok());
  for (size_t length : {size_t{8}, size_t{9}}) {  // bytes after the header are not looked at
    Result<BlockHeader> header = ReadBlockHeader(big, length);
    ASSERT_TRUE(header.ok());
    EXPECT_EQ(header->position, 0xFFFFFFFFu);
    EXPECT_EQ(header->length, 0x01020304u);
  }
}

TEST_F(CFileReaderTest, ServesBlocksAndCompletesAfterTheLast) {
  const std::string content = Pattern(10000);
  ASSERT_TRUE(reader_.Open(MakeFile("file.bin", content)));
  EXPECT_EQ(reader_.GetSize(), 10000u);
  EXPECT_EQ(reader_.GetFileName(), u"file.bin");
  // The last request asks for 4096 bytes where 10000 - 8192 = 1808 remain. It is cut to those,
  // reaches the end, and so closes the file and completes.
  for (uint32_t position : {0u, 4096u, 8192u}) reader_.Request(position, 4096);

  ASSERT_EQ(reader_.sent.size(), 3u);
  const uint32_t lengths[] = {4096, 4096, 1808};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const SentBlock& block = reader_.sent[i];
    EXPECT_EQ(block.position, i * 4096);
    EXPECT_EQ(block.length, lengths[i]);
    EXPECT_EQ(block.blockLength, lengths[i] + 8);
    EXPECT_EQ(block.nextPosition, i * 4096 + lengths[i]);
    EXPECT_EQ(std::string(block.data.begin(), block.data.end()),
              content.substr(i * 4096, lengths[i]));
  }
  EXPECT_EQ(reader_.completions, 1);
  EXPECT_EQ(reader_.blocksAtCompletion, 3u);
  EXPECT_FALSE(reader_.IsOpen());
  reader_.Request(0, 4096);  // dropped once closed
  EXPECT_EQ(reader_.sent.size(), 3u);
}

TEST_F(CFileReaderTest, ReadsWhatTheFileHoldsNowWithinTheSizeItWasOpenedWith) {
  const std::string content = Pattern(10000);
  ASSERT_TRUE(reader_.Open(MakeFile("file.bin", content)));
  // It shrank to 5000 bytes: a short block, then an empty one, each said to be short.
  std::filesystem::resize_file(home_.Join("file.bin"), 5000);
  // The size at Open still counts, so 4096 bytes are wanted here, but only 5000 - 4096 = 904 can
  // be read. The next request starts beyond the new end and reads nothing.
  reader_.Request(4096, 4096);
  reader_.Request(8192, 4096);
  ASSERT_EQ(reader_.sent.size(), 2u);
  EXPECT_EQ(reader_.sent[0].length, 904u);
  EXPECT_EQ(reader_.sent[1].length, 0u);
  EXPECT_EQ(reader_.shortBlocks, (std::vector<bool>{true, true}));
  // The end is measured against the 10000 bytes seen at Open; 4096 + 904 falls short of it, so a
  // shrunken file is not reported as complete.
  EXPECT_EQ(reader_.completions, 0);

  // It grew to 20000 bytes: the file offered ends at 10000 all the same.
  std::ofstream(home_.Join("file.bin"), std::ios::binary) << Pattern(20000);
  // Rewriting truncates the same file in place, so the handle that is already open sees the new
  // content. The request is capped at 10000 - 8192 = 1808 bytes, all of which are there, so the
  // block is not short.
  reader_.Request(8192, 4096);
  ASSERT_EQ(reader_.sent.size(), 3u);
  EXPECT_EQ(reader_.sent[2].length, 1808u);
  EXPECT_EQ(reader_.shortBlocks.size(), 2u);
  EXPECT_EQ(reader_.completions, 1);
}

TEST_F(CFileReaderTest, HostileRequestsNeverReadPastTheBuffer) {
  const std::u16string path = MakeFile("file.bin", Pattern(10000));
  // Positions at or beyond the end close the file, without a block and without completion.
  for (uint32_t position : {10000u, 10001u, 20000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(position);
    // A new reader for each position, since a refused position closes the file.
    RecordingReader reader;
    ASSERT_TRUE(reader.Open(path));
    reader.Request(position, 4096);
    EXPECT_TRUE(reader.sent.empty());
    // The position is checked before anything is read or added to it, so even 0xFFFFFFFF cannot
    // wrap around to a valid offset. Completion is kept for a file whose last byte was sent.
    EXPECT_EQ(reader.completions, 0);
    EXPECT_FALSE(reader.IsOpen());
  }
  // Lengths above one buffer get one buffer; a length of 0 gets an empty block.
  const struct {
    uint32_t position;
    uint32_t length;
    uint32_t served;
  } cases[] = {{0, 4097, 4096}, {100, 0xFFFFFFFFu, 4096}, {9000, 0xFFFFFFFFu, 1000}, {5, 0, 0}};
  // The served length is the smallest of the request, 4096 and what is left: at 9000 that is 1000,
  // at 100 it is 4096. A length of 0 is met in full by 0 bytes and leaves the file open.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.position) + "+" + std::to_string(c.length));
    RecordingReader reader;
    ASSERT_TRUE(reader.Open(path));
    reader.Request(c.position, c.length);
    ASSERT_EQ(reader.sent.size(), 1u);
    EXPECT_EQ(reader.sent[0].length, c.served);
    EXPECT_EQ(reader.sent[0].data.size(), c.served);
  }
}

TEST_F(CFileReaderTest, EmptyFileClosesOnTheFirstRequest) {
  ASSERT_TRUE(reader_.Open(MakeFile("empty", "")));
  // Position 0 is already at the end of a file of 0 bytes, so this takes the same path as a
  // position beyond the end.
  reader_.Request(0, 4096);
  EXPECT_TRUE(reader_.sent.empty());
  EXPECT_EQ(reader_.completions, 0);
  EXPECT_FALSE(reader_.IsOpen());
}

TEST_F(CFileReaderTest, PauseKeepsOnlyTheLatestRequest) {
  ASSERT_TRUE(reader_.Open(MakeFile("file.bin", Pattern(10000))));
  reader_.Pause();
  // While paused, each request overwrites the single kept position and length, so the first two
  // are lost and Resume serves 8192 alone.
  reader_.Request(0, 4096);
  reader_.Request(4096, 4096);
  reader_.Request(8192, 100);
  EXPECT_TRUE(reader_.sent.empty());
  reader_.Resume();
  ASSERT_EQ(reader_.sent.size(), 1u);
  EXPECT_EQ(reader_.sent[0].position, 8192u);
  EXPECT_EQ(reader_.sent[0].length, 100u);
}

TEST_F(CFileReaderTest, ResumeWithoutAKeptRequestSendsAnEmptyBlockAtZero) {
  ASSERT_TRUE(reader_.Open(MakeFile("file.bin", Pattern(10))));
  reader_.Pause();
  // With nothing kept, Resume reads 0 bytes at 0 and sends a bare 8-byte header. 0 + 0 is below
  // the size of 10, so the file stays open.
  reader_.Resume();
  ASSERT_EQ(reader_.sent.size(), 1u);
  EXPECT_EQ(reader_.sent[0].blockLength, 8u);
  EXPECT_EQ(reader_.sent[0].position, 0u);
  reader_.Close();
  reader_.Resume();  // nothing to read from a closed file
  EXPECT_EQ(reader_.sent.size(), 1u);
}

TEST_F(CFileReaderTest, OpenRefusesWhatCannotBeServed) {
  std::filesystem::create_directory(home_.Join("folder"));
  const struct {
    const char* name;
    std::u16string path;
  } cases[] = {
      {"missing", PathOf("missing")},
      {"folder", PathOf("folder")},
      {"empty path", u""},
      {"unpaired surrogate", PathOf("x") + u"\xDC00"},
  };
  // A failed Open leaves the file that is open alone.
  ASSERT_TRUE(reader_.Open(MakeFile("kept.bin", Pattern(10))));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Open touches its members only after the new file has been opened and measured, so a refusal
    // returns with the old file still in place.
    EXPECT_FALSE(reader_.Open(c.path));
    EXPECT_TRUE(reader_.IsOpen());
    EXPECT_EQ(reader_.GetFileName(), u"kept.bin");
  }
}

TEST_F(CFileReaderTest, FilesOfFourGiBOrMoreAreRefused) {
  // Sparse files: no 4 GiB are written.
  std::filesystem::path largest = home_.Join("largest");
  std::ofstream(largest).close();
  // 2^32 - 1 is the largest size that GetSize and the 32-bit positions can express; one byte more
  // is refused.
  std::filesystem::resize_file(largest, (uint64_t{1} << 32) - 1);
  std::filesystem::path tooLarge = home_.Join("too-large");
  std::ofstream(tooLarge).close();
  std::filesystem::resize_file(tooLarge, uint64_t{1} << 32);

  EXPECT_FALSE(reader_.Open(PathOf("too-large")));
  EXPECT_FALSE(reader_.IsOpen());
  ASSERT_TRUE(reader_.Open(PathOf("largest")));
  EXPECT_EQ(reader_.GetSize(), 0xFFFFFFFFu);
  reader_.Request(0xFFFFFFFEu, 4096);  // the last byte: next position 2^32 - 1, no wrap
  ASSERT_EQ(reader_.sent.size(), 1u);
  EXPECT_EQ(reader_.sent[0].length, 1u);
  EXPECT_EQ(reader_.sent[0].nextPosition, 0xFFFFFFFFu);
  EXPECT_EQ(reader_.completions, 1);
}

TEST_F(CFileReaderTest, EachBlockWritesOneDebugLine) {
  testing::ScopedManualClock clock;  // the millisecond clock reads 1000000
  // The variable belongs to the whole process, so it is unset again below to keep debug lines out
  // of later tests.
  setenv("VELOTRIX_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(reader_.Open(MakeFile("file.bin", Pattern(10000))));
  reader_.Request(4096, 4096);
  std::string output = ::testing::internal::GetCapturedStderr();
  unsetenv("VELOTRIX_DEBUG");
  // pos is the position after the block (4096 + 4096), slen counts the 8 header bytes (4096 + 8),
  // and tlen is the size of the file.
  EXPECT_EQ(output, "[1000000]send:pos=8192;slen=4104;tlen=10000.\n");
}

// Checks each block against the file's content as it is sent; OnSend may run on several threads.
class CheckingReader : public CFileReader {
 public:
  explicit CheckingReader(const std::string& content) : content_(content) {}
  // Atomic because the callbacks run after the reader has dropped its lock, so threads may be in
  // them at the same time.
  std::atomic<int> blocks{0};
  std::atomic<int> wrongBlocks{0};
  std::atomic<int> completions{0};

 protected:
  void OnSend(const uint8_t* block, uint32_t blockLength, uint32_t nextPosition) override {
    Result<BlockHeader> header = ReadBlockHeader(block, blockLength);
    // header.ok() has to come first: the later terms read the header, which a failed result does
    // not have.
    const bool right = header.ok() && header->length + kBlockHeaderLength == blockLength &&
                       nextPosition == header->position + header->length &&
                       content_.compare(header->position, header->length,
                                        reinterpret_cast<const char*>(block + kBlockHeaderLength),
                                        header->length) == 0;
    if (!right) ++wrongBlocks;
    ++blocks;
  }
  void OnComplete() override { ++completions; }

 private:
  // Held by reference, not copied: the string must outlive the reader and stay unchanged while
  // requests run.
  const std::string& content_;
};

// Requests arrive on the network's thread while the Switch or the hub pauses and resumes the
// sender on its own: every block carries the bytes of the position it names, and the end of the
// file is reported once.
TEST_F(CFileReaderTest, RequestsFromSeveralThreadsEachGetTheirOwnBytes) {
  const std::string content = Pattern(256 * 1024);
  const std::u16string path = MakeFile("file.bin", content);
  CheckingReader reader(content);
  ASSERT_TRUE(reader.Open(path));
  std::vector<std::thread> threads;
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    // The seed is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&, seed] {
      std::mt19937 random(seed);
      for (int i = 0; i < 2000; ++i) {
        // Always below size - 4096, so a full block ends before the last byte: at most 258047 +
        // 4096 = 262143 of 262144. No request can close the file, which the checks after the join
        // rely on.
        const uint32_t position =
            static_cast<uint32_t>(random() % (content.size() - kBlockDataLength));
        // Only the third thread pauses, and it resumes every time, so the reader does not end up
        // paused. Requests of the other threads that fall into a pause share the one kept slot and
        // may be lost, so the total number of blocks is not fixed.
        if (seed == 3 && i % 2 == 0) {
          reader.Pause();
          reader.Request(position, kBlockDataLength);
          reader.Resume();
        } else {
          reader.Request(position, kBlockDataLength);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(reader.blocks, 0);
  EXPECT_EQ(reader.wrongBlocks, 0);
  EXPECT_EQ(reader.completions, 0);
  EXPECT_TRUE(reader.IsOpen());

  // Both threads ask for the last 10 bytes. Whichever takes the lock first reads them and closes
  // the file under that lock; the other finds it closed and sends nothing. The rounds repeat to
  // vary the timing.
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    CheckingReader last(content);
    ASSERT_TRUE(last.Open(path));
    const uint32_t position = static_cast<uint32_t>(content.size() - 10);
    std::thread first([&] { last.Request(position, kBlockDataLength); });
    std::thread second([&] { last.Request(position, kBlockDataLength); });
    first.join();
    second.join();
    EXPECT_EQ(last.completions, 1);
    EXPECT_EQ(last.wrongBlocks, 0);
    EXPECT_FALSE(last.IsOpen());
  }
}

TEST_F(CFileReaderTest, ReadFileReadsAnExistingFileOnly) {
  CReadFile missing(PathOf("missing"));
  EXPECT_FALSE(missing.Open());
  // Starts at a value that cannot be mistaken for a result, to show that a refused Read still sets
  // the count to 0.
  uint32_t got = 99;
  char buffer[16];
  EXPECT_FALSE(missing.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(missing.GetSize(), 0u);

  CReadFile file(MakeFile("file.bin", "0123456789"));
  ASSERT_TRUE(file.Open());
  ASSERT_TRUE(file.Open());  // open already
  EXPECT_EQ(file.GetSize(), 10u);
  ASSERT_TRUE(file.Read(buffer, 6, &got));
  EXPECT_EQ(std::string(buffer, got), "012345");
  // Reads go on from where the last one stopped, so 16 bytes asked for yield the 4 that are left.
  ASSERT_TRUE(file.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "6789");
  // The end of the file is a successful read of 0 bytes; false is kept for a closed file, a null
  // buffer or a failed read.
  ASSERT_TRUE(file.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);
  file.Close();
  EXPECT_FALSE(file.Read(buffer, sizeof buffer, &got));
}

}  // namespace
}  // namespace velotrix
