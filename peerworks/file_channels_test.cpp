// File channels between two peers in one process on the in-memory network: transfers of each
// size arriving whole, resume from the resume file of the same file only, chat pictures that
// leave nothing behind, the peer's transfer slots, and files the sender refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "file_channel_impl.h"
#include "platform/file_system.h"
#include "public/bus_codes.h"
#include "stowbase/cache_p2p.h"
#include "testing/peer_pair.h"

namespace velotrix::peerworks::testing {
namespace {

using FileChannelTest = MemoryPeerPair;

// The transfers waiting for a slot with `peer`, counted by taking them and queueing them again in
// their order: only while no hub runs on a thread of its own.
size_t PendingTransfers(ICacheP2P& blackboard, uint32_t peer) {
  std::vector<PendingTransfer> waiting;
  PendingTransfer transfer;
  while (blackboard.PopPendingTransfer(static_cast<int>(peer), &transfer) != 0) {
    waiting.push_back(transfer);
  }
  for (const PendingTransfer& entry : waiting) {
    blackboard.QueuePendingTransfer(static_cast<int>(peer), entry);
  }
  return waiting.size();
}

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
  WritePatternFile(source, 10 * 4096 + 5, 3);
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
  EXPECT_TRUE(Exists(target + ".tmp"));
  EXPECT_FALSE(Exists(target));

  ILocalFileChannel* second = Offer(source, target);
  ASSERT_NE(second, nullptr);
  const uint32_t secondChannel = second->GetChannelID();
  ASSERT_NE(Accept(secondChannel), nullptr);
  ASSERT_TRUE(Drive([&] { return position(secondChannel) != 0; }));
  EXPECT_EQ(position(secondChannel), 3u * 4096);  // the first request of the second transfer
  ASSERT_TRUE(Drive([&] { return switch_->IsReceived(secondChannel); }));
  EXPECT_EQ(FileMd5(target), FileMd5(source));
  EXPECT_FALSE(Exists(target + ".tmp"));
}

TEST_F(FileChannelTest, ResumeFileOfAnotherFileIsNotResumedFrom) {
  const std::string source = Native("source");
  const std::string target = Native("target");
  WritePatternFile(source, 6 * 4096, 4);
  struct Case {
    const char* name;
    std::string resume;
  };
  const Case cases[] = {
      {"bare position", std::string("\x00\x30\x00\x00", 4)},
      {"another file's", std::string("\x00\x30\x00\x00", 4) + "velotrix resume\n5\n24576\nother"},
      {"another peer's", std::string("\x00\x30\x00\x00", 4) + "velotrix resume\n6\n24576\nsource"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePatternFile(target + ".bak", 3 * 4096, 99);  // someone else's data
    ASSERT_TRUE(
        platform::WriteWholeFile(platform::PathText::FromNative(target + ".tmp"), c.resume).ok());
    ASSERT_TRUE(Transfer(source, target));
    EXPECT_EQ(FileMd5(target), FileMd5(source));
  }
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
  local->Notify().OnSinkData(beyond.data(), 8);
  local->Notify().OnSinkData("short", 5);
  EXPECT_FALSE(local->Notify().Reader().IsOpen());
  EXPECT_EQ(senderEnv_.Bus().Count(P2PEVT_FILE_SEND_DONE), 0u);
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
