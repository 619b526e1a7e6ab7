#include "uplinker/wire/c2s_frame.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "platform/deploy_settings.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/testing/scoped_temp_home.h"
#include "public/pbGenerated/testing/hex_test_util.h"

namespace velotrix {
namespace {

using pb::test_util::FromHex;
using pb::test_util::ToHex;

constexpr std::string_view kTestKey = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";

FrameKey TestKey() { return FrameKey::FromText(kTestKey).value(); }

C2SPacket WithAttachment(std::string_view bytes) {
  C2SPacket packet;
  packet.SetAttachment(bytes.data(), bytes.size());
  return packet;
}

// Decodes from an exactly sized heap block, so that a read past its end is a fault that the
// address sanitizer reports.
C2SPacket DecodeExact(std::string_view frame, const FrameKey& key) {
  auto block = std::make_unique<char[]>(frame.size());
  std::memcpy(block.get(), frame.data(), frame.size());
  return DecodeFrame(frame.empty() ? nullptr : block.get(), frame.size(), key);
}

TEST(C2SFrame, GoldenFrames) {
  struct Case {
    const char* name;
    C2SPacket packet;
    const char* frame;
  };
  C2SPacket login;
  login.SetSrc("IM");
  login.SetCmd("LOGIN");
  C2SPacket upload;
  upload.SetSrc("FS");
  upload.SetCmd("UPLOAD_DATA");
  const std::string block = FromHex("00 01 02 FF 3E 2F 3A 7D 0A 00");
  upload.SetAttachment(block.data(), block.size());
  C2SPacket escaped;
  escaped.SetString("msg", "a>b");
  const Case cases[] = {
      // 5 bytes: sent as it is.
      {"empty packet", C2SPacket(), "00 00 00 01 00"},
      // 24 bytes: bytes 4 to 23 XOR key bytes 0 to 19.
      {"login only", login,
       "00 00 00 14 7D 21 2E 20 78 0A 08 0F 00 04 75 70 3E 3C 2C 6D 18 1F 6D 54"},
      // Exactly 8 bytes: not scrambled.
      {"8 bytes", WithAttachment("abc"), "00 00 00 01 00 61 62 63"},
      // 9 bytes: bytes 4 to 8 XOR key bytes 0 to 4.
      {"9 bytes", WithAttachment("abcd"), "00 00 00 01 41 23 21 27 21"},
      // 40 bytes: the key wraps after 32 bytes of body; the attachment is scrambled too.
      {"with attachment", upload,
       "00 00 00 1A 7D 21 2E 20 78 13 17 04 06 0B 0F 13 09 0F 1B 11 6F 6E 20 26 36 6B 11 0B 67 "
       "5A 30 30 30 CC 0A 1A 7B 3F 49 44"},
      // "<msg=a/:}b>": the ">" of the value travels as "/:}" and reads back as ">".
      {"escaped greater-than", escaped, "00 00 00 0C 7D 2F 30 23 78 27 68 72 34 28 75 4C"},
  };
  const FrameKey key = TestKey();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string frame = EncodeFrame(c.packet, key);
    EXPECT_EQ(ToHex(frame), c.frame);
    const C2SPacket back = DecodeExact(frame, key);
    EXPECT_EQ(back.ToText(), c.packet.ToText());
    size_t sentLength = 0;
    size_t backLength = 0;
    const char* sent = c.packet.GetAttachment(&sentLength);
    const char* got = back.GetAttachment(&backLength);
    EXPECT_EQ(std::string(got ? got : "", backLength), std::string(sent ? sent : "", sentLength));
  }
  EXPECT_EQ(DecodeExact(EncodeFrame(escaped, key), key).GetString("msg"), "a>b");
}

TEST(C2SFrame, ScrambleUndoesItself) {
  const FrameKey key = TestKey();
  std::string frame(100, '\0');
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>(i * 7);
  for (size_t length : {0u, 1u, 8u, 9u, 35u, 36u, 37u, 100u}) {
    SCOPED_TRACE(length);
    std::string once = frame.substr(0, length);
    key.Scramble(once.data(), once.size());
    EXPECT_EQ(once.substr(0, length < 4 ? length : 4), frame.substr(0, length < 4 ? length : 4));
    if (length > FrameKey::kPlainFrameLimit) {
      EXPECT_NE(once, frame.substr(0, length));
    }
    key.Scramble(once.data(), once.size());
    EXPECT_EQ(once, frame.substr(0, length));
  }
  key.Scramble(nullptr, 0);
}

TEST(C2SFrame, DecodeLeavesTheCallersBytesAlone) {
  const FrameKey key = TestKey();
  const std::string frame = EncodeFrame(C2SPacket("IM", "MESSAGE", 1, 2), key);
  const std::string before = frame;
  (void)DecodeFrame(frame.data(), frame.size(), key);
  EXPECT_EQ(frame, before);
}

TEST(C2SFrame, HostileFramesNeverCrashOrOverread) {
  const FrameKey key = TestKey();
  // Hand-made frames, given as they arrive (scrambled when over 8 bytes).
  const std::string lies[] = {
      "",
      FromHex("00"),
      FromHex("FF FF FF FF"),
      FromHex("FF FF FF FF 00 00 00 00 00"),
      FromHex("00 00 00 00 00 00 00 00 00"),
      FromHex("7F FF FF FF 41"),
      FromHex("00 00 00 10") + std::string(12, 'A'),
      std::string(1, '<') + std::string(40, '='),
  };
  for (const std::string& lie : lies) {
    SCOPED_TRACE(ToHex(lie));
    const C2SPacket packet = DecodeExact(lie, key);
    EXPECT_EQ(packet.GetCmd(), "");
  }
  // Valid frames cut short, and random bytes behind honest and dishonest length fields.
  C2SPacket chat("IM", "MESSAGE", 10001, 10002);
  chat.SetString("msg", "hello > world");
  const std::string whole = EncodeFrame(chat, key);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    const C2SPacket packet = DecodeExact(whole.substr(0, cut), key);
    EXPECT_EQ(packet.GetString("msg"), "");
  }
  std::mt19937 random(20240601);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random() % 64, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    if (bytes.size() >= 4 && round % 2 == 0) {
      const uint32_t n = static_cast<uint32_t>(bytes.size() - 4 + (random() % 3) - 1);
      bytes[0] = 0;
      bytes[1] = 0;
      bytes[2] = static_cast<char>(n >> 8);
      bytes[3] = static_cast<char>(n);
    }
    (void)DecodeExact(bytes, key);
  }
}

// One packet and one frame buffer reused from frame to frame give what fresh ones give: the text,
// the entries and the attachment of the last frame only, for every kind of frame (honest ones of
// any length, around the key's period and with attachments, cut ones, noise), read against the
// plain steps: descramble a copy, then C2SPacket::ParseWire.
TEST(C2SFrame, ReusedBuffersDecodeAsFreshOnes) {
  const FrameKey key = TestKey();
  std::mt19937 random(20240917);
  auto text = [&](size_t length) {
    std::string out(length, '\0');
    for (char& c : out) c = "ab<=>/:}\0xyz"[random() % 12];
    return out;
  };
  C2SPacket reused;
  std::string frame;
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    C2SPacket sent;
    const int entries = static_cast<int>(random() % 6);
    for (int i = 0; i < entries; ++i) sent.SetString(text(1 + random() % 4), text(random() % 70));
    if (random() % 3 == 0) {
      const std::string attachment = text(1 + random() % 90);
      sent.SetAttachment(attachment.data(), attachment.size());
    }
    ASSERT_GT(EncodeFrame(sent, key, &frame), 0u);
    std::string arrived = frame;
    switch (random() % 4) {
      case 0:  // cut short
        arrived.resize(random() % (arrived.size() + 1));
        break;
      case 1:  // a byte changed
        arrived[random() % arrived.size()] ^= static_cast<char>(1 + random() % 255);
        break;
      default:
        break;
    }
    std::string plain = arrived;
    key.Scramble(plain.data(), plain.size());
    const C2SPacket expected(plain.data(), plain.size());

    DecodeFrame(arrived.data(), arrived.size(), key, &reused);
    ASSERT_EQ(reused.ToText(), expected.ToText());
    ASSERT_EQ(reused.KeyCount(), expected.KeyCount());
    size_t gotLength = 0;
    size_t wantLength = 0;
    const char* got = reused.GetAttachment(&gotLength);
    const char* want = expected.GetAttachment(&wantLength);
    ASSERT_EQ(std::string(got ? got : "", gotLength), std::string(want ? want : "", wantLength));
  }
}

TEST(C2SFrame, KeyMustBeThirtyTwoBytes) {
  EXPECT_TRUE(FrameKey::FromText(kTestKey).ok());
  for (std::string_view bad : {std::string_view(""), kTestKey.substr(1),
                               std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456")}) {
    SCOPED_TRACE(bad.size());
    const Result<FrameKey> key = FrameKey::FromText(bad);
    ASSERT_FALSE(key.ok());
    if (!bad.empty()) {
      EXPECT_EQ(key.message().find(bad), std::string::npos);
    }
  }
}

// Points VELOTRIX_CONF at a file of the test's own and puts the old value back.
class FrameKeySettings : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* conf = std::getenv("VELOTRIX_CONF")) previous_ = conf;
  }
  void TearDown() override {
    if (previous_) {
      setenv("VELOTRIX_CONF", previous_->c_str(), 1);
    } else {
      unsetenv("VELOTRIX_CONF");
    }
    platform::ReloadDeploySettingsForTesting();
  }
  void UseConf(std::string_view text) {
    const std::string path = home_.Join("velotrix.conf");
    ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(path), text,
                                         platform::NewEntries::kOwnerWritesOnly)
                    .ok());
    setenv("VELOTRIX_CONF", path.c_str(), 1);
    platform::ReloadDeploySettingsForTesting();
  }

  velotrix::testing::ScopedTempHome home_;
  std::optional<std::string> previous_;
};

TEST_F(FrameKeySettings, ReadsTheKeyOfTheConfiguration) {
  UseConf("frame_key = ABCDEFGHIJKLMNOPQRSTUVWXYZ012345\n");
  const Result<FrameKey> key = FrameKey::FromSettings();
  ASSERT_TRUE(key.ok()) << key.message();
  EXPECT_EQ(ToHex(EncodeFrame(WithAttachment("abcd"), *key)), "00 00 00 01 41 23 21 27 21");
}

TEST_F(FrameKeySettings, MissingOrShortKeyIsAnErrorThatHidesTheKey) {
  UseConf("db_passphrase = 1\n");
  EXPECT_FALSE(FrameKey::FromSettings().ok());
  UseConf("frame_key = secretbutshort\n");
  const Result<FrameKey> key = FrameKey::FromSettings();
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.message().find("secretbutshort"), std::string::npos);
}

TEST_F(FrameKeySettings, RepositoryConfigurationHasAUsableKey) {
  // VELOTRIX_CONF of the test run names the repository's development configuration.
  if (!previous_) GTEST_SKIP() << "VELOTRIX_CONF not set";
  EXPECT_TRUE(FrameKey::FromSettings().ok());
}

}  // namespace
}  // namespace velotrix
