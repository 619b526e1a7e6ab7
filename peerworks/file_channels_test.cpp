// File channels between two peers in one process on the in-memory network: transfers of each
// size arriving whole, resume from the resume file of the same file only, chat pictures that
// leave nothing behind, the peer's transfer slots, files the sender refuses, and transfers that
// fail: a peer that vanishes, a source that shrinks, a target that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "file_channel_impl.h"
#include "peerworks/testing/peer_pair.h"
#include "peerworks/wire/datagram.h"
#include "peerworks/wire/sctp_session.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/testing/scoped_write_fault.h"
#include "public/bus_codes.h"
#include "stowbase/cache_p2p.h"

namespace velotrix::peerworks::testing {
namespace {

using FileChannelTest = MemoryPeerPair;

TEST_F(FileChannelTest, FilesOfEverySizeArriveWhole) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{4097}, size_t{3 << 20}}) {
    SCOPED_TRACE(size);
    const std::string source = Native("source-" + std::to_string(size));
    const std::string target = Native("target-" + std::to_string(size));
    WritePatternFile(source, size, static_cast<uint32_t>(size));
    ASSERT_TRUE(Transfer(source, target));
    EXPECT_EQ(FileMd5(target), FileMd5(source));
    EXPECT_FALSE(Exists(target + ".bak"));
    EXPECT_FALSE(Exists(target + ".tmp"));
  }
  EXPECT_EQ(receiverEnv_.Bus().Count(P2PEVT_FILE_RECV_STARTED), 5u);
  EXPECT_EQ(senderEnv_.Bus().Count(P2PEVT_PEER_FREE), 5u);
  // Every slot is free again and none was freed twice: the count is back at 0.
  EXPECT_FALSE(senderEnv_.P2P().IsTransferLimitReached(kReceiver));
  senderEnv_.SetTransferMax(0);
  EXPECT_TRUE(senderEnv_.P2P().IsTransferLimitReached(kReceiver));
  EXPECT_EQ(switch_->Exchanges(), 5);
}

TEST_F(FileChannelTest, InterruptedTransferResumesAtTheStoredPosition) {
  const std::string source = Native("source");
  const std::string target = Native("target");
  WritePatternFile(source, 100 * 4096 + 5, 3);
  ILocalFileChannel* first = Offer(source, target);
  ASSERT_NE(first, nullptr);
  const uint32_t firstChannel = first->GetChannelID();
  ASSERT_NE(Accept(firstChannel), nullptr);
  auto position = [&](uint32_t channel) {
    FileChannelRecord record;
    receiverEnv_.P2P().GetIncomingChannel(kSender, static_cast<int>(channel), &record);
    return record.position;
  };
  ASSERT_TRUE(Drive([&] { return position(firstChannel) >= 3 * 4096; }));
  // Both users stop the transfer after three blocks.
  receiverRegistry_.RemoveRemoteFileChannel(kSender, firstChannel);
  senderRegistry_.RemoveLocalFileChannel(kReceiver, firstChannel);
  EXPECT_TRUE(Exists(target + ".bak"));
  EXPECT_FALSE(Exists(target));
  // The resume file holds the lowest position not written yet: every byte before it is in.
  Result<std::string> resume =
      platform::ReadWholeFile(platform::PathText::FromNative(target + ".tmp"));
  ASSERT_TRUE(resume.ok() && resume->size() >= 4);
  const uint32_t stored = DatagramReader(resume->data(), 4).U32LE();
  EXPECT_GE(stored, 3u * 4096);
  EXPECT_LT(stored, 100u * 4096);
  EXPECT_EQ(stored % 4096, 0u);

  ILocalFileChannel* second = Offer(source, target);
  ASSERT_NE(second, nullptr);
  const uint32_t secondChannel = second->GetChannelID();
  ASSERT_NE(Accept(secondChannel), nullptr);
  ASSERT_TRUE(Drive([&] { return position(secondChannel) != 0; }));
  EXPECT_GE(position(secondChannel), stored);  // the second transfer goes on from there
  ASSERT_TRUE(Drive([&] { return switch_->IsReceived(secondChannel); }));
  EXPECT_EQ(FileMd5(target), FileMd5(source));
  EXPECT_FALSE(Exists(target + ".tmp"));
}

TEST_F(FileChannelTest, ResumeFilesOfOthersAreNeitherResumedFromNorTouched) {
  const std::string source = Native("source");
  WritePatternFile(source, 6 * 4096, 4);
  struct Case {
    const char* name;
    std::string resume;  // "" for no resume file, only someone's data file
  };
  const Case cases[] = {
      {"a data file alone", ""},
      {"bare position", std::string("\x00\x30\x00\x00", 4)},
      {"another file's", std::string("\x00\x30\x00\x00", 4) + "velotrix resume\n5\n24576\nother"},
      {"another peer's", std::string("\x00\x30\x00\x00", 4) + "velotrix resume\n6\n24576\nsource"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = "target";
    name += std::to_string(n++);
    name += ".bin";
    const std::string target = Native(name);
    WritePatternFile(target + ".bak", 3 * 4096, 99);  // someone else's data
    const std::string theirs = FileMd5(target + ".bak");
    if (!c.resume.empty()) {
      ASSERT_TRUE(
          platform::WriteWholeFile(platform::PathText::FromNative(target + ".tmp"), c.resume).ok());
    }
    ILocalFileChannel* local = Offer(source, target);
    ASSERT_NE(local, nullptr);
    const uint32_t channel = local->GetChannelID();
    ASSERT_NE(Accept(channel), nullptr);
    ASSERT_TRUE(Drive([&] { return switch_->IsSent(channel) && switch_->IsReceived(channel); }));
    // The file went to the next free name, which the blackboard tells; theirs stayed as it was.
    const std::string moved = target.substr(0, target.size() - 4) + " (1).bin";
    EXPECT_EQ(FileMd5(moved), FileMd5(source));
    FileChannelRecord record;
    receiverEnv_.P2P().GetIncomingChannel(kSender, static_cast<int>(channel), &record);
    EXPECT_EQ(record.localPath, SystemPath(moved));
    EXPECT_FALSE(Exists(target));
    EXPECT_EQ(FileMd5(target + ".bak"), theirs);
    Result<std::string> resume =
        platform::ReadWholeFile(platform::PathText::FromNative(target + ".tmp"));
    EXPECT_EQ(resume.ok() ? *resume : std::string(), c.resume);
  }
}

TEST_F(FileChannelTest, InterruptedChatPictureBesideSomeonesDataFileDeletesOnlyItsOwn) {
  const std::string source = Native("picture.png");
  const std::string target = Native("received.png");
  WritePatternFile(source, 8 * 4096, 5);
  ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(target + ".bak"), "theirs"));
  ILocalFileChannel* local = Offer(source, target, 2);
  ASSERT_NE(local, nullptr);
  const uint32_t channel = local->GetChannelID();
  ASSERT_NE(Accept(channel, 2), nullptr);
  ASSERT_TRUE(Drive([&] {
    FileChannelRecord record;
    receiverEnv_.P2P().GetIncomingChannel(kSender, static_cast<int>(channel), &record);
    return record.position >= 2 * 4096;
  }));
  EXPECT_TRUE(Exists(Native("received (1).png.bak")));
  receiverRegistry_.RemoveRemoteFileChannel(kSender, channel);
  EXPECT_FALSE(Exists(Native("received (1).png.bak")));
  Result<std::string> kept =
      platform::ReadWholeFile(platform::PathText::FromNative(target + ".bak"));
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, "theirs");
}

TEST_F(FileChannelTest, InterruptedChatPictureLeavesNoDataAndKeepsAFileAtTheTarget) {
  const std::string source = Native("picture.png");
  const std::string target = Native("received.png");
  WritePatternFile(source, 8 * 4096, 5);
  ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(target), "precious").ok());
  ILocalFileChannel* local = Offer(source, target, 2);
  ASSERT_NE(local, nullptr);
  const uint32_t channel = local->GetChannelID();
  ASSERT_NE(Accept(channel, 2), nullptr);
  ASSERT_TRUE(Drive([&] {
    FileChannelRecord record;
    receiverEnv_.P2P().GetIncomingChannel(kSender, static_cast<int>(channel), &record);
    return record.position >= 2 * 4096;
  }));
  receiverRegistry_.RemoveRemoteFileChannel(kSender, channel);
  EXPECT_FALSE(Exists(target + ".bak"));
  Result<std::string> kept = platform::ReadWholeFile(platform::PathText::FromNative(target));
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, "precious");
}

TEST_F(FileChannelTest, SecondTransferWaitsForTheSlotAndContinuesWhereItsRequestLeftOff) {
  senderEnv_.SetTransferMax(1);
  const std::string first = Native("first");
  const std::string second = Native("second");
  WritePatternFile(first, 20 * 4096, 6);
  WritePatternFile(second, 5 * 4096 + 1, 7);
  ILocalFileChannel* one = Offer(first, Native("first-in"));
  ILocalFileChannel* two = Offer(second, Native("second-in"));
  ASSERT_TRUE(one && two);
  const uint32_t oneChannel = one->GetChannelID();
  const uint32_t twoChannel = two->GetChannelID();
  ASSERT_NE(Accept(oneChannel), nullptr);
  ASSERT_TRUE(Drive([&] { return senderEnv_.P2P().IsTransferLimitReached(kReceiver); }));
  // The first transfer stalls (its blocks are lost) while the second one asks for its first.
  network_.SetDropFilter([](const Datagram& datagram) {
    return datagram.bytes.size() > 2 && datagram.bytes[0] == P2P_KIND_FILE &&
           datagram.bytes[1] == 61;
  });
  ASSERT_NE(Accept(twoChannel), nullptr);
  ASSERT_TRUE(Drive([&] { return PendingTransfers(senderEnv_.P2P(), kReceiver) == 1; }));
  network_.SetDropFilter(nullptr);
  EXPECT_FALSE(switch_->IsSent(oneChannel));
  ASSERT_TRUE(Drive([&] { return switch_->IsReceived(twoChannel); }));
  EXPECT_TRUE(switch_->IsSent(oneChannel));
  EXPECT_EQ(FileMd5(Native("first-in")), FileMd5(first));
  EXPECT_EQ(FileMd5(Native("second-in")), FileMd5(second));
  EXPECT_EQ(PendingTransfers(senderEnv_.P2P(), kReceiver), 0u);
}

// The position the receiver's record shows for `channel`.
uint32_t PositionOf(TestEnvironment& receiver, uint32_t channel) {
  FileChannelRecord record;
  receiver.P2P().GetIncomingChannel(MemoryPeerPair::kSender, static_cast<int>(channel), &record);
  return record.position;
}

TEST_F(FileChannelTest, TransferWhosePeerVanishesFailsWithinAMinuteAndTheNextOfferResumes) {
  enum class Gone { kNetwork, kReceiver, kSender };
  for (Gone gone : {Gone::kNetwork, Gone::kReceiver, Gone::kSender}) {
    SCOPED_TRACE(static_cast<int>(gone));
    const std::string source = Native("source");
    const std::string target = Native("target-" + std::to_string(static_cast<int>(gone)));
    WritePatternFile(source, 40 * 4096, 11);
    ILocalFileChannel* local = Offer(source, target);
    ASSERT_NE(local, nullptr);
    const uint32_t channel = local->GetChannelID();
    ASSERT_NE(Accept(channel), nullptr);
    ASSERT_TRUE(Drive([&] { return PositionOf(receiverEnv_, channel) >= 5 * 4096; }));
    // Nothing crosses from now on; a peer that is gone does not say goodbye either.
    network_.SetDropFilter([](const Datagram&) { return true; });
    if (gone == Gone::kReceiver) receiverRegistry_.RemoveRemoteFileChannel(kSender, channel);
    if (gone == Gone::kSender) senderRegistry_.RemoveLocalFileChannel(kReceiver, channel);
    const uint32_t lostAt = platform::MultimediaTimeMs();
    ASSERT_TRUE(Drive([&] {
      return (gone == Gone::kSender || switch_->SendFailure(channel) != 0) &&
             (gone == Gone::kReceiver || switch_->ReceiveFailure(channel) != 0);
    }));
    EXPECT_LE(platform::MultimediaTimeMs() - lostAt, 62000u);
    if (gone != Gone::kSender) {
      EXPECT_EQ(switch_->SendFailure(channel), FILE_FAILURE_STALLED);
    }
    if (gone != Gone::kReceiver) {
      EXPECT_EQ(switch_->ReceiveFailure(channel), FILE_FAILURE_STALLED);
    }
    EXPECT_TRUE(HoldsNoSlot(senderEnv_, kReceiver));  // the slot is free
    EXPECT_FALSE(switch_->IsSent(channel) || switch_->IsReceived(channel));
    EXPECT_TRUE(Exists(target + ".bak"));
    EXPECT_TRUE(Exists(target + ".tmp"));

    network_.SetDropFilter(nullptr);
    ILocalFileChannel* again = Offer(source, target);
    ASSERT_NE(again, nullptr);
    const uint32_t next = again->GetChannelID();
    ASSERT_NE(Accept(next), nullptr);
    ASSERT_TRUE(Drive([&] { return PositionOf(receiverEnv_, next) != 0; }));
    EXPECT_GE(PositionOf(receiverEnv_, next), 4u * 4096);  // resumed, not from the start
    ASSERT_TRUE(Drive([&] { return switch_->IsReceived(next) && switch_->IsSent(next); }));
    EXPECT_EQ(FileMd5(target), FileMd5(source));
  }
  EXPECT_EQ(receiverEnv_.Bus().Count(P2PEVT_FILE_RECV_DONE), 3u);
}

TEST_F(FileChannelTest, SourceThatShrinksFailsBothSidesWithoutADatagramLoop) {
  for (size_t shrunkTo : {size_t{6 * 4096 + 100}, size_t{0}}) {
    SCOPED_TRACE(shrunkTo);
    const std::string source = Native("source");
    const std::string target = Native("target-" + std::to_string(shrunkTo));
    WritePatternFile(source, 30 * 4096, 12);
    ILocalFileChannel* local = Offer(source, target);
    ASSERT_NE(local, nullptr);
    const uint32_t channel = local->GetChannelID();
    ASSERT_NE(Accept(channel), nullptr);
    ASSERT_TRUE(Drive([&] { return PositionOf(receiverEnv_, channel) >= 8 * 4096; }));
    ::truncate(source.c_str(), static_cast<off_t>(shrunkTo));
    ASSERT_TRUE(Drive([&] {
      return switch_->SendFailure(channel) != 0 && switch_->ReceiveFailure(channel) != 0;
    }));
    EXPECT_EQ(switch_->SendFailure(channel), FILE_FAILURE_SHORT_BLOCK);
    EXPECT_EQ(switch_->ReceiveFailure(channel), FILE_FAILURE_SHORT_BLOCK);
    // Both ends are quiet from then on.
    network_.TakeSent();
    Drive([] { return false; }, 10000);
    EXPECT_LT(network_.TakeSent().size(), 10u);
    EXPECT_FALSE(Exists(target));
  }
  EXPECT_EQ(receiverEnv_.Bus().Count(P2PEVT_FILE_RECV_DONE), 0u);
  EXPECT_EQ(senderEnv_.Bus().Count(P2PEVT_FILE_SEND_DONE), 0u);
  EXPECT_TRUE(HoldsNoSlot(senderEnv_, kReceiver));
}

TEST_F(FileChannelTest, TargetThatCannotBeWrittenFailsBothSidesAndIsNeverReceived) {
  std::optional<velotrix::testing::ScopedWriteFault> full;
  struct Case {
    const char* name;
    std::string target;
    bool fullDisk;
  };
  for (const Case& c : {Case{"full disk", Native("target"), true},
                        Case{"no such folder", Native("missing/target"), false}}) {
    SCOPED_TRACE(c.name);
    if (c.fullDisk) {
      full.emplace([](const std::string& path, size_t) {
        return path.ends_with("target.bak") ? ENOSPC : 0;
      });
    }
    const std::string source = Native("source");
    WritePatternFile(source, 3 << 20, 13);
    ILocalFileChannel* local = Offer(source, c.target);
    ASSERT_NE(local, nullptr);
    const uint32_t channel = local->GetChannelID();
    ASSERT_NE(Accept(channel), nullptr);
    ASSERT_TRUE(Drive([&] { return switch_->ReceiveFailure(channel) != 0; }));
    EXPECT_EQ(switch_->ReceiveFailure(channel), FILE_FAILURE_WRITE);
    // The Switch cancels the sender's side, which gives its slot back.
    EXPECT_EQ(senderRegistry_.FindLocalFileChannel(kReceiver, channel), nullptr);
    EXPECT_TRUE(HoldsNoSlot(senderEnv_, kReceiver));
    EXPECT_FALSE(Exists(c.target));
    if (c.fullDisk) {
      EXPECT_TRUE(Exists(c.target + ".bak"));
      EXPECT_TRUE(Exists(c.target + ".tmp"));
    }
    full.reset();
  }
  EXPECT_EQ(receiverEnv_.Bus().Count(P2PEVT_FILE_RECV_DONE), 0u);
  EXPECT_EQ(senderEnv_.Bus().Count(P2PEVT_FILE_SEND_DONE), 0u);
}

TEST_F(FileChannelTest, SenderRefusesMissingFilesAndFilesOfFourGibibytes) {
  const std::string big = Native("big");
  const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 32), 0);  // sparse: takes no space
  ::close(fd);
  ILocalFileChannel* channel =
      MakeLocalFileChannel(*senderHub_, senderRegistry_, kReceiver, 0, P2P_FILE_USER);
  ASSERT_NE(channel, nullptr);
  EXPECT_FALSE(channel->OpenFile(SystemPath(big)));
  EXPECT_FALSE(channel->OpenFile(SystemPath(Native("missing"))));
  EXPECT_EQ(channel->GetFileSize(), 0u);
}

TEST_F(FileChannelTest, RequestsOutsideTheFileAreNotAnswered) {
  const std::string source = Native("source");
  WritePatternFile(source, 100, 8);
  auto* local = dynamic_cast<CLocalFileChannel*>(
      MakeLocalFileChannel(*senderHub_, senderRegistry_, kReceiver, 0, P2P_FILE_IN_MESSAGE));
  ASSERT_NE(local, nullptr);
  ASSERT_TRUE(local->OpenFile(SystemPath(source)));
  const std::string beyond("\x64\x00\x00\x00\x00\x10\x00\x00", 8);  // position 100
  local->Notify().OnSinkData(0, beyond.data(), 8);
  local->Notify().OnSinkData(0, "short", 5);
  EXPECT_FALSE(local->Notify().Reader().IsOpen());
  EXPECT_EQ(senderEnv_.Bus().Count(P2PEVT_FILE_SEND_DONE), 0u);
}

TEST_F(FileChannelTest, BlockGoesOnlyToTheSinkThatAskedForIt) {
  constexpr uint32_t kPeerHub = 0x0A0000FE;
  constexpr uint16_t kPeerPort = 6000;
  senderEnv_.P2P().SetLinkState(
      {static_cast<int>(kReceiver), kPeerHub, kPeerPort, kPeerHub, kPeerPort, 0});
  const std::string source = Native("source");
  WritePatternFile(source, 3 * 4096, 9);
  ILocalFileChannel* local = Offer(source, Native("target"), 2);
  ASSERT_NE(local, nullptr);
  const uint32_t hub = network_.AddressOfPort(senderHub_->GetLocalPort());
  auto fromPeer = [&](const std::string& bytes) {
    network_.Inject(Datagram{kPeerHub, kPeerPort, hub, senderHub_->GetLocalPort(), bytes});
    network_.Deliver();
  };
  // Two receivers of the peer connect; the second one asks for a block.
  std::vector<uint32_t> sinks;
  for (uint32_t receiver : {0xA1u, 0xA2u}) {
    DatagramWriter connect(P2P_KIND_FILE, 57);
    connect.U32BE(receiver).U32BE(local->GetChannelID()).U32BE(kReceiver);
    fromPeer(connect.bytes());
    const std::vector<Datagram> answers = network_.TakeSent();
    ASSERT_EQ(answers.size(), 2u);
    sinks.push_back(DatagramReader(answers[0].bytes.data() + 6, 4).U32BE());
  }
  std::string chunk(12, '\0');
  chunk[3] = static_cast<char>(SCTP_FLAG_FIRST | SCTP_FLAG_LAST);
  chunk += std::string("\0\x10\0\0\0\x10\0\0", 8);  // 4096 bytes at 4096
  DatagramWriter request(P2P_KIND_FILE, 62);
  request.U32BE(sinks[1]).Append(chunk.data(), chunk.size());
  fromPeer(request.bytes());
  for (int turn = 0; turn < 5; ++turn) senderHub_->RunOnce();
  size_t dataChunks = 0;
  for (const Datagram& datagram : network_.TakeSent()) {
    ASSERT_EQ(datagram.bytes.substr(0, 2), std::string("\x06\x3D", 2));
    EXPECT_EQ(DatagramReader(datagram.bytes.data() + 2, 4).U32BE(), 0xA2u);
    dataChunks += datagram.bytes.size() > 22 ? 1 : 0;
  }
  EXPECT_EQ(dataChunks, 4u);  // 8 + 4096 bytes in chunks of 1040
}

TEST_F(FileChannelTest, TwoChannelsCannotShareAnIdOnOneHub) {
  ILocalFileChannel* first =
      MakeLocalFileChannel(*senderHub_, senderRegistry_, kReceiver, 1234, P2P_FILE_USER);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetChannelID(), 1234u);
  EXPECT_EQ(MakeLocalFileChannel(*senderHub_, senderRegistry_, kReceiver, 1234, P2P_FILE_USER),
            nullptr);
  EXPECT_EQ(MakeRemoteFileChannel(*receiverHub_, receiverRegistry_, kSender, 0, P2P_FILE_USER),
            nullptr);
}

}  // namespace
}  // namespace velotrix::peerworks::testing
