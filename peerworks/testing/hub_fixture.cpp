/*
 * Sets up one hub on an in-memory network and gives tests helpers to build, inject and collect its
 * datagrams. SetUp has to succeed before FromPeer is used, because injected datagrams are aimed at
 * the hub address recorded there.
 */
#include "peerworks/testing/hub_fixture.h"

namespace velotrix::peerworks::testing {

std::string Hex(const std::string& bytes) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ' ';
    // The cast keeps bytes above 0x7F from turning negative before the shift: 0xA5 gives index 10,
    // then 5.
    out += kDigits[static_cast<uint8_t>(bytes[i]) >> 4];
    out += kDigits[static_cast<uint8_t>(bytes[i]) & 15];
  }
  return out;
}

std::string Bytes(uint8_t kind, uint8_t type, std::initializer_list<uint32_t> words) {
  DatagramWriter writer(kind, type);
  for (uint32_t word : words) writer.U32BE(word);
  return writer.bytes();
}

void HubFixture::SetUp() {
  CLocalMCUManager::Options options;
  options.startWorker = startWorker_;
  options.queryNatAddress = false;
  hub_ = CLocalMCUManager::Build(env_, options);
  ASSERT_TRUE(hub_ != nullptr);
  hubAddress_ = network_.AddressOfPort(hub_->GetLocalPort());
}

void HubFixture::TearDown() { hub_.reset(); }

void HubFixture::KnowPeer() {
  env_.P2P().SetLinkState(
      {static_cast<int>(kPeerUser), kPeerAddress, kPeerPort, kPeerAddress, kPeerPort, 0});
}

void HubFixture::FromPeer(const std::string& bytes, uint32_t address, uint16_t port) {
  network_.Inject(Datagram{address, port, hubAddress_, hub_->GetLocalPort(), bytes});
  network_.Deliver();
}

std::vector<std::string> HubFixture::SentTo(uint32_t address, uint16_t port) {
  // TakeSent empties the network's record, so datagrams to other endpoints are discarded here and
  // a second call sees just what was sent since.
  std::vector<std::string> out;
  for (const Datagram& datagram : network_.TakeSent()) {
    if (datagram.toAddress == address && datagram.toPort == port) out.push_back(datagram.bytes);
  }
  return out;
}

}  // namespace velotrix::peerworks::testing
