/*
 * Checks the MD5 code against known digests, against itself with the input cut into pieces, and on
 * real files. GetBufferMD5, once checked against the fixed digests, serves as the reference for
 * the split and file tests. The file tests work in a temporary folder that the fixture creates for
 * each test and removes afterwards, and they also pin down the answers for missing paths, folders,
 * unreadable files and stopped reads.
 */
#include "public/md5_checksum.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/path_text.h"
#include "public/text_join.h"

namespace velotrix {
namespace {

// For ASCII only, such as hexadecimal digests: each char becomes one UTF-16 unit without any
// decoding.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Written apart from CMD5Checksum::Final, so the byte digest is checked without relying on the
// class's own conversion to text.
std::string HexOf(const MD5Digest& digest) {
  std::string hex;
  for (const uint8_t byte : digest) {
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 15];
  }
  return hex;
}

// The digest of zero bytes, expected below wherever a path exists but nothing can be read from it.
constexpr char16_t kEmptyDigest[] = u"d41d8cd98f00b204e9800998ecf8427e";

// A message needs 9 bytes beyond its own, the 0x80 byte and the 8-byte length: 55 + 9 fills one
// block exactly, while 56 + 9 needs a second.
TEST(MD5Checksum, Rfc1321SuiteAndBlockBoundaries) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Padding that just fits, just does not fit, and whole blocks.
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
      {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.size());
    EXPECT_EQ(Wide(c.digest), GetBufferMD5(c.input.data(), c.input.size()));
    EXPECT_EQ(c.digest, HexOf(GetBufferMD5Digest(c.input.data(), c.input.size())));
  }
}

TEST(MD5Checksum, PiecesInAnySplitDigestLikeTheWhole) {
  std::mt19937 rng(77);
  std::vector<unsigned char> data(5000);
  for (auto& b : data) b = static_cast<unsigned char>(rng());
  const std::u16string whole = GetBufferMD5(data.data(), data.size());
  for (int round = 0; round < 50; ++round) {
    // A new object for each round, since Final leaves its padding mixed into the state.
    CMD5Checksum digest;
    size_t offset = 0;
    while (offset < data.size()) {
      // Lengths of 0 to 129 cover empty updates, pieces within a block and pieces spanning two
      // whole blocks. A length of 0 leaves the offset alone and the loop draws again.
      const size_t piece = std::min<size_t>(rng() % 130, data.size() - offset);
      digest.Update(data.data() + offset, piece);
      offset += piece;
    }
    ASSERT_EQ(whole, digest.Final()) << "round " << round;
  }
}

class MD5FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "md5test-XXXXXX").string();
    // mkdtemp writes the name it chose over the X characters in `pattern`, so dir_ can be set only
    // after the call.
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The system's path text of a name inside the test folder.
  std::u16string PathText(const std::string& name) {
    Result<std::u16string> text = platform::WideFromNativePath((dir_ / name).string());
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(text.ok()) << text.message();
    return text.value_or(u"");
  }
  std::string Write(const std::string& name, size_t size) {
    std::string bytes(size, '\0');
    // The pattern repeats every 251 bytes, which does not divide 1024, so successive read pieces
    // differ (the second starts with 1024 % 251 = 20) and a repeated or swapped piece would change
    // the digest.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // anyone reads it.
    std::ofstream(dir_ / name, std::ios::binary).write(bytes.data(), bytes.size());
    return bytes;
  }

  std::filesystem::path dir_;
};

TEST_F(MD5FileTest, FilesAroundOnePieceDigestLikeTheirBytes) {
  // The sizes lie around GetFileMD5's read piece of 1024 bytes: nothing, a short piece, exactly
  // one, one byte more, and four pieces plus 904 bytes.
  for (size_t size : {0, 1, 1023, 1024, 1025, 5000}) {
    SCOPED_TRACE(size);
    const std::string name = JoinText("f", size, ".bin");
    const std::string bytes = Write(name, size);
    EXPECT_EQ(GetBufferMD5(bytes.data(), bytes.size()), GetFileMD5(PathText(name)));
  }
  // Uses the file left by the loop. The fixed digest would reveal an error that the buffer and
  // file forms share.
  EXPECT_EQ(u"3f3789452b88cb32b8cbfbafe715e29a", GetFileMD5(PathText("f1025.bin")));
}

// The stoppable form: the same digest while nobody stops it, nothing once a stop is asked.
TEST_F(MD5FileTest, StoppableDigestMatchesUntilItIsStopped) {
  const std::string bytes = Write("f5000.bin", 5000);
  std::stop_source source;
  EXPECT_EQ(GetFileMD5(PathText("f5000.bin"), source.get_token()),
            GetBufferMD5(bytes.data(), bytes.size()));
  EXPECT_EQ(GetFileMD5(PathText("missing.bin"), source.get_token()), u"[FILE.NOT.EXISTS]");
  // A stop request cannot be taken back, so the unstopped cases have to come first.
  source.request_stop();
  EXPECT_EQ(GetFileMD5(PathText("f5000.bin"), source.get_token()), std::nullopt);
  EXPECT_EQ(GetFileMD5(PathText("missing.bin"), source.get_token()), std::nullopt);
}

TEST_F(MD5FileTest, MissingPathsAndFoldersHaveTheirOwnAnswers) {
  EXPECT_EQ(u"[FILE.NOT.EXISTS]", GetFileMD5(PathText("missing.bin")));
  EXPECT_EQ(u"[FILE.NOT.EXISTS]", GetFileMD5(u""));
  // A lone surrogate is not valid UTF-16, yet the answer must be the same as for a missing file.
  EXPECT_EQ(u"[FILE.NOT.EXISTS]", GetFileMD5(std::u16string(u"bad\xD800path")));
  std::filesystem::create_directory(dir_ / "folder");
  // A folder passes the existence check but yields no bytes, so it gets the empty digest and not
  // the missing-file text.
  EXPECT_EQ(kEmptyDigest, GetFileMD5(PathText("folder")));
}

TEST_F(MD5FileTest, UnreadableFileGivesTheDigestOfZeroBytes) {
  Write("locked.bin", 100);
  ::chmod((dir_ / "locked.bin").c_str(), 0);
  // Mode 0 does not stop a privileged user such as root, for whom the digest would be that of the
  // 100 bytes.
  if (::access((dir_ / "locked.bin").c_str(), R_OK) == 0) {
    GTEST_SKIP() << "running with the right to read any file";
  }
  EXPECT_EQ(kEmptyDigest, GetFileMD5(PathText("locked.bin")));
}

}  // namespace
}  // namespace velotrix
