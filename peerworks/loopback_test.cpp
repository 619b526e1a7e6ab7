// Two peers on real loopback sockets with the stand-in server's relay: direct transfers, resume,
// NATs that let the direct path through or not, the UDP relay, the TCP relay, proxies forcing
// TCP, and lossy paths.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "peerworks/testing/loopback_pair.h"
#include "peerworks/testing/peer_pair.h"
#include "peerworks/testing/proxy_process.h"

namespace velotrix::peerworks::testing {
namespace {

using LoopbackTransfer = LoopbackPair;

// One pair of peers carries all five sizes in turn, so the later transfers run over a link that
// the earlier ones have already used.
TEST_F(LoopbackTransfer, DirectTransfersOfEverySizeArriveWithTheSameMd5) {
  MakePeers({}, {});
  // The sizes sit around the 4096-byte block: an empty file, a single byte, exactly one block, one
  // block and a byte, and 3 MiB, which is 768 full blocks.
  for (size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{4097}, size_t{3 << 20}}) {
    SCOPED_TRACE(size);
    const std::string source = Native("source-" + std::to_string(size));
    const std::string target = Native("target-" + std::to_string(size));
    WritePatternFile(source, size, static_cast<uint32_t>(size) + 1);
    ASSERT_TRUE(Transfer(source, target));
    EXPECT_EQ(FileMd5(target), FileMd5(source));
  }
  // Checked once after the loop: a forwarded count of zero covers all five transfers, since a
  // single message through the relay would raise it.
  EXPECT_TRUE(DirectLinkReached());
  EXPECT_EQ(relay_->ForwardedMessages(), 0u);
}

TEST_F(LoopbackTransfer, InterruptedTransferResumesAndArrivesWhole) {
  // The sender's data chunks stop after the first 160, repeats included (at most 40 of the 65
  // blocks), so the transfer is interrupted part-way however fast the two run.
  constexpr uint64_t kChunksLetThrough = 160;
  // Shared by pointer because the lambda is copied along with the plan; each copy must count on
  // the same counter, which also has to outlive this scope's options.
  auto dataChunks = std::make_shared<std::atomic<uint64_t>>(0);
  LoopbackPeerOptions sender;
  sender.faults.emplace();
  sender.faults->blackhole = [dataChunks](const std::string& bytes, uint32_t, uint16_t) {
    // The size test keeps short datagrams, such as acknowledgements, out of the count. They return
    // false before the counter is touched and still get through.
    const bool isData = bytes.size() > 512 && bytes[0] == static_cast<char>(P2P_KIND_FILE);
    // fetch_add returns the value before the increment, so chunks 0 to 159 pass and the 161st is
    // the first one dropped.
    return isData && dataChunks->fetch_add(1, std::memory_order_relaxed) >= kChunksLetThrough;
  };
  MakePeers(sender, {});
  const std::string source = Native("source");
  const std::string target = Native("target");
  // 64 full blocks and a 17-byte tail make 65 blocks, more than the 160 chunks can complete.
  WritePatternFile(source, 64 * 4096 + 17, 21);
  const uint32_t first = Offer(source, target);
  ASSERT_NE(first, 0u);
  // Progress is read from the receiver's own channel record, so the wait follows what has arrived
  // and not what was sent.
  auto position = [&](uint32_t channel) {
    FileChannelRecord record;
    receiver_->Env().P2P().GetIncomingChannel(kSender, static_cast<int>(channel), &record);
    return record.position;
  };
  // Three blocks, 12288 bytes, lie well under the limit of the chunks let through, so there is a
  // partial file to keep and still much left to send.
  ASSERT_TRUE(RunUntil([&] { return position(first) >= 3 * 4096; }));
  receiver_->ReleaseChannels(kSender);
  sender_->ReleaseChannels(kReceiver);
  // The partial data stays under the .bak name, and the final name must not exist until the file
  // is whole.
  EXPECT_TRUE(Exists(target + ".bak"));
  EXPECT_FALSE(Exists(target));
  // An empty plan lifts the blackhole. The counter is never reset, so under the old plan the
  // second transfer would starve too.
  sender_->Shim()->SetPlan(FaultPlan());
  // The same source and target are offered again, as the partial file lies beside that target; the
  // offer gets a channel id of its own to wait on.
  const uint32_t second = Offer(source, target);
  ASSERT_NE(second, 0u);
  ASSERT_TRUE(RunUntil([&] { return switch_->IsReceived(second); }));
  EXPECT_EQ(FileMd5(target), FileMd5(source));
  EXPECT_FALSE(Exists(target + ".tmp"));
}

TEST_F(LoopbackTransfer, FullConeNatsReachEachOtherDirectly) {
  LoopbackPeerOptions cone;
  cone.nat = NatType::kFullCone;
  MakePeers(cone, cone);
  const std::string source = Native("source");
  WritePatternFile(source, 100 * 1024, 31);
  ASSERT_TRUE(Transfer(source, Native("target")));
  EXPECT_EQ(FileMd5(Native("target")), FileMd5(source));
  EXPECT_TRUE(DirectLinkReached());
  EXPECT_EQ(relay_->ForwardedMessages(), 0u);
  // Shows that inbound datagrams really crossed the simulated NAT, so the direct link was not
  // reached by going around it.
  EXPECT_GT(receiver_->Nat()->LetIn(), 0u);
}

TEST_F(LoopbackTransfer, SymmetricNatsFallBackToTheUdpRelay) {
  LoopbackPeerOptions symmetric;
  // A symmetric NAT maps each destination to a different port, so the address learned through a
  // server is of no use to the other peer.
  symmetric.nat = NatType::kSymmetric;
  MakePeers(symmetric, symmetric);
  const std::string source = Native("source");
  WritePatternFile(source, 200 * 1024, 41);
  ASSERT_TRUE(Transfer(source, Native("target")));
  EXPECT_EQ(FileMd5(Native("target")), FileMd5(source));
  EXPECT_TRUE(receiver_->Env().P2P().IsLinkFailed(static_cast<int>(kSender)));
  EXPECT_GT(relay_->ForwardedMessages(), 0u);
}

TEST_F(LoopbackTransfer, UdpRelayOutOfReachFallsBackToTheTcpRelay) {
  LoopbackPeerOptions sender;
  sender.nat = NatType::kSymmetric;
  LoopbackPeerOptions receiver = sender;
  const uint16_t relayPort = relay_->Port();
  FaultPlan plan;
  // The receiver's file datagrams never reach the relay; its address query does.
  plan.blackhole = [relayPort](const std::string& bytes, uint32_t, uint16_t port) {
    // Only the file kind towards the relay's port is swallowed; datagrams of other kinds, and
    // those to other ports, still leave.
    return port == relayPort && !bytes.empty() && bytes[0] == P2P_KIND_FILE;
  };
  receiver.faults = plan;
  MakePeers(sender, receiver);
  const std::string source = Native("source");
  WritePatternFile(source, 150 * 1024, 51);
  ASSERT_TRUE(Transfer(source, Native("target")));
  EXPECT_EQ(FileMd5(Native("target")), FileMd5(source));
  EXPECT_GT(relay_->ForwardedMessages(), 0u);
  // The blackhole is the only fault set here, so a drop proves that the UDP relay was tried before
  // the transfer got through.
  EXPECT_GT(receiver_->Shim()->Counts().dropped, 0u);
}

TEST_F(LoopbackTransfer, ProxyForcesTheRelayOverTcp) {
  struct Case {
    const char* program;
    int type;
  };
  // Type 3 is started as a SOCKS5 proxy and type 1 as an HTTP proxy.
  for (const Case& c : {Case{"microsocks", 3}, Case{"tinyproxy", 1}}) {
    SCOPED_TRACE(c.program);
    const std::string program = FindProgram(c.program);
    if (program.empty()) {
      // A missing program fails the test under CI but only skips it elsewhere. Either way the
      // whole test returns, so the remaining case does not run.
      if (std::getenv("CI") != nullptr) FAIL() << c.program << " is not installed";
      GTEST_SKIP() << c.program << " is not installed";
    }
    ProxyProcess proxy;
    ASSERT_TRUE(c.type == 3 ? proxy.StartSocks5(program) : proxy.StartHttp(program));
    LoopbackPeerOptions options;
    options.nat = NatType::kSymmetric;
    options.proxy.type = c.type;
    options.proxy.host = "127.0.0.1";
    options.proxy.port = proxy.port();
    MakePeers(options, options);
    // The relay outlives each pass and its count keeps growing, so the second case must compare
    // with the count at its own start.
    const uint64_t forwardedBefore = relay_->ForwardedMessages();
    const std::string source = Native(std::string("source-") + c.program);
    WritePatternFile(source, 6 * 4096 + 1, 61);  // each block crosses the proxy twice
    ASSERT_TRUE(Transfer(source, Native(std::string("target-") + c.program)));
    EXPECT_EQ(FileMd5(Native(std::string("target-") + c.program)), FileMd5(source));
    EXPECT_GT(relay_->ForwardedMessages(), forwardedBefore);
    EXPECT_TRUE(receiver_->Env().P2P().IsLinkFailed(static_cast<int>(kSender)));
    // The peers are taken down inside the pass, before the proxy they connect through goes out of
    // scope, and the next pass makes new ones.
    sender_->ReleaseChannels(kReceiver);
    receiver_->ReleaseChannels(kSender);
    switch_.reset();
    sender_.reset();
    receiver_.reset();
  }
}

TEST_F(LoopbackTransfer, FilesArriveWholeThroughLossDuplicationAndReordering) {
  struct Case {
    const char* name;
    int drop;
    int duplicate;
    int reorder;
    int delay;
    bool viaRelay;
  };
  const Case cases[] = {
      {"1% lost", 1, 0, 0, 0, false},
      {"5% lost, duplicated, reordered and delayed", 5, 5, 5, 5, false},
      {"20% lost", 20, 0, 0, 0, false},
      {"5% lost through the relay", 5, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultPlan plan;
    // Fixed seeds keep the fault choices repeatable from run to run.
    plan.seed = 71;
    plan.dropPercent = c.drop;
    plan.duplicatePercent = c.duplicate;
    plan.reorderPercent = c.reorder;
    plan.delayPercent = c.delay;
    plan.delayMs = 30;
    LoopbackPeerOptions lossy;
    lossy.faults = plan;
    if (c.viaRelay) lossy.nat = NatType::kSymmetric;
    LoopbackPeerOptions other = lossy;
    // The other side has the same rates but its own seed, so the two directions do not follow one
    // identical sequence of faults.
    other.faults->seed = 72;
    MakePeers(lossy, other);
    const std::string source = Native(std::string("source-") + std::to_string(c.drop));
    const std::string target = Native(std::string("target-") + std::to_string(c.drop));
    WritePatternFile(source, 256 * 1024 + 3, 81);
    ASSERT_TRUE(Transfer(source, target));
    EXPECT_EQ(FileMd5(target), FileMd5(source));
    // Guards against an empty success: the file must have arrived although datagrams were in fact
    // lost.
    EXPECT_GT(sender_->Shim()->Counts().dropped, 0u);
    // Only the last case sets the symmetric NAT, so it alone must end without a direct link; the
    // other three must have one despite the losses.
    EXPECT_EQ(DirectLinkReached(), !c.viaRelay);
    sender_->ReleaseChannels(kReceiver);
    receiver_->ReleaseChannels(kSender);
    switch_.reset();
    sender_.reset();
    receiver_.reset();
  }
}

}  // namespace
}  // namespace velotrix::peerworks::testing
