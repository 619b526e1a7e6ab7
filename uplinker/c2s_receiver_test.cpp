#include "c2s_receiver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "c2s_link.h"
#include "public/pbGenerated/testing/hex_test_util.h"
#include "uplinker/testing/session_test_support.h"

namespace velotrix {
namespace {

using testing::FakeCaches;
using testing::RecordingDispatcher;

constexpr char kKey[] = "KKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKK";  // every key byte 0x4B

// Records what the receiver tells the connection; of the login's answer and acceptance, how many
// packets had been dispatched by then.
class FakeLink final : public C2SLink {
 public:
  explicit FakeLink(RecordingDispatcher* dispatcher) : dispatcher_(dispatcher) {}

  SendResult SendRaw(const char* data, int length, bool isControl) override {
    sent.emplace_back(data, length);
    controls.push_back(isControl);
    return SendResult::kSent;
  }
  SendResult SendFrame(const char*, int, uint64_t) override { return SendResult::kSent; }
  uint32_t GetLocalIp() override { return 0x7F000001; }
  bool OnTcpReady() override {
    ++readies;
    return true;
  }
  void OnLoginAnswered() override { answeredAfter.push_back(dispatcher_->Packets().size()); }
  void OnLoginAccepted() override { acceptedAfter.push_back(dispatcher_->Packets().size()); }
  void OnClientClosed() override {}
  void OnClientSendQueueEmpty() override {}

  std::vector<std::string> sent;
  std::vector<bool> controls;
  int readies = 0;
  std::vector<size_t> answeredAfter;
  std::vector<size_t> acceptedAfter;

 private:
  RecordingDispatcher* const dispatcher_;
};

class Receiver : public ::testing::Test {
 protected:
  static std::string Xor(std::string bytes, size_t from) {
    for (size_t i = from; i < bytes.size(); ++i) bytes[i] ^= 0x4B;
    return bytes;
  }

  RecordingDispatcher dispatcher_;
  FakeLink link_{&dispatcher_};
  FakeCaches caches_;
  C2SReceiver receiver_{&link_, &caches_, &dispatcher_, *FrameKey::FromText(kKey)};
};

TEST_F(Receiver, OpensWithEightZeroBytesAndReportsTheLocalAddress) {
  receiver_.OnConnect();
  EXPECT_EQ(caches_.localIp, 0x7F000001);
  ASSERT_EQ(link_.sent.size(), 1u);
  EXPECT_EQ(pb::test_util::ToHex(link_.sent[0]), "00 00 00 00 00 00 00 00");
  EXPECT_TRUE(link_.controls[0]);

  EXPECT_TRUE(receiver_.OnConnectReply(0, "", 0));
  EXPECT_EQ(link_.readies, 1);
}

TEST_F(Receiver, ShortMessagesAreDroppedOrPassedPlain) {
  EXPECT_TRUE(receiver_.OnReceive("\0", 1));
  EXPECT_TRUE(receiver_.OnReceive(nullptr, 5));
  EXPECT_TRUE(receiver_.OnReceive("", 0));
  EXPECT_TRUE(dispatcher_.Packets().empty());

  // 8 bytes travel unscrambled: N = 4 and "<a=>" without its NUL is no text, all attachment.
  const std::string eight("\0\0\0\4<a=>", 8);
  EXPECT_TRUE(receiver_.OnReceive(eight.data(), 8));
  const std::vector<C2SPacket> packets = dispatcher_.Packets();
  ASSERT_EQ(packets.size(), 1u);
  size_t length = 0;
  const char* attachment = packets[0].GetAttachment(&length);
  EXPECT_EQ(std::string(attachment, length), "<a=>");
}

TEST_F(Receiver, LongerFramesAreDescrambledOnACopy) {
  const std::string plain = std::string("\0\0\0\x14", 4) + "<cmd=LOGIN><src=IM>" + '\0';
  const std::string wire = Xor(plain, 4);
  EXPECT_TRUE(receiver_.OnReceive(wire.data(), static_cast<int>(wire.size())));
  EXPECT_EQ(dispatcher_.Names(), (std::vector<std::string>{"IM LOGIN"}));
}

// The connection hears of its login's answer before the answer is handled, and of its acceptance
// (the end of the domain keys) after that packet is handled: the link's state its handler stores
// is in place when a return is told. Other packets, of the family or named alike, tell nothing.
TEST_F(Receiver, LoginsAnswerAndAcceptanceAreToldAroundTheirHandling) {
  const struct {
    const char* text;
    std::vector<size_t> answeredAfter;  // packets dispatched when the answer was told
    std::vector<size_t> acceptedAfter;  // packets dispatched when the acceptance was told
  } kCases[] = {
      {"<cmd=LOGIN><src=IM>", {0}, {}},         {"<cmd=ASS_DOMAIN_KEY_END><src=IM>", {}, {1}},
      {"<cmd=ASS_DOMAIN_KEY><src=IM>", {}, {}}, {"<cmd=ASS_DOMAIN_KEY_END><src=FS>", {}, {}},
      {"<cmd=LOGIN><src=FS_UF>", {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    RecordingDispatcher dispatcher;
    FakeLink link(&dispatcher);
    C2SReceiver receiver(&link, &caches_, &dispatcher, *FrameKey::FromText(kKey));
    const std::string text = std::string(c.text) + '\0';
    const uint32_t length = static_cast<uint32_t>(text.size());
    std::string plain = {0, 0, static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
    plain += text;
    const std::string wire = Xor(plain, 4);
    EXPECT_TRUE(receiver.OnReceive(wire.data(), static_cast<int>(wire.size())));
    EXPECT_EQ(dispatcher.Packets().size(), 1u);
    EXPECT_EQ(link.answeredAfter, c.answeredAfter);
    EXPECT_EQ(link.acceptedAfter, c.acceptedAfter);
  }
}

}  // namespace
}  // namespace velotrix
