// File channels between two peers in one process on the in-memory network: transfers of each
// size arriving whole, resume from the resume file of the same file only, chat pictures that
// leave nothing behind, the peer's transfer slots, files the sender refuses, and transfers that
// fail: a peer that vanishes, a source that shrinks, a target that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "file_channel_impl.h"
#include "local_mcu.h"
#include "mcu_manager.h"
#include "peerworks/testing/memory_network.h"
#include "peerworks/testing/peer_pair.h"
#include "peerworks/wire/datagram.h"
#include "peerworks/wire/sctp_session.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/testing/scoped_umask.h"
#include "platform/testing/scoped_write_fault.h"
#include "public/bus_codes.h"
#include "stowbase/cache_p2p.h"

namespace velotrix::peerworks::testing {
namespace {

using FileChannelTest = MemoryPeerPair;

// Blocks the receiving side has taken so far (its disk thread writes them behind).
uint64_t BlocksTaken(IRemoteFileChannel* remote) {
  return static_cast<CRemoteFileChannel*>(remote)->Notify().Writer().BlocksTaken();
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
  WritePatternFile(source, 100 * 4096 + 5, 3);
  ILocalFileChannel* first = Offer(source, target);
  ASSERT_NE(first, nullptr);
  const uint32_t firstChannel = first->GetChannelID();
  IRemoteFileChannel* firstRemote = Accept(firstChannel);
  ASSERT_NE(firstRemote, nullptr);
  auto position = [&](uint32_t channel) {
    FileChannelRecord record;
    receiverEnv_.P2P().GetIncomingChannel(kSender, static_cast<int>(channel), &record);
    return record.position;
  };
  ASSERT_TRUE(Drive([&] { return BlocksTaken(firstRemote) >= 3; }));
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
      ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(target + ".tmp"),
                                           c.resume, platform::NewEntries::kOwnerWritesOnly)
                      .ok());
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
  ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(target + ".bak"), "theirs",
                                       platform::NewEntries::kOwnerWritesOnly));
  ILocalFileChannel* local = Offer(source, target, 2);
  ASSERT_NE(local, nullptr);
  const uint32_t channel = local->GetChannelID();
  IRemoteFileChannel* remote = Accept(channel, 2);
  ASSERT_NE(remote, nullptr);
  // Blocks taken, not the recorded position: that one follows the writer's disk thread, and by
  // the time it shows two blocks the whole picture may have arrived.
  ASSERT_TRUE(Drive([&] { return BlocksTaken(remote) >= 2; }));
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
  ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(target), "precious",
                                       platform::NewEntries::kOwnerWritesOnly)
                  .ok());
  ILocalFileChannel* local = Offer(source, target, 2);
  ASSERT_NE(local, nullptr);
  const uint32_t channel = local->GetChannelID();
  IRemoteFileChannel* remote = Accept(channel, 2);
  ASSERT_NE(remote, nullptr);
  ASSERT_TRUE(Drive([&] { return BlocksTaken(remote) >= 2; }));
  receiverRegistry_.RemoveRemoteFileChannel(kSender, channel);
  EXPECT_FALSE(Exists(target + ".bak"));
  Result<std::string> kept = platform::ReadWholeFile(platform::PathText::FromNative(target));
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, "precious");
}

// A chat picture, which the client names in the account's picture folder, and its data and resume
// files are the user's alone whatever the umask; a file the user names keeps the umask, its resume
// file written by the user alone.
TEST_F(FileChannelTest, ChatPictureAndItsResumeFilesAreTheUsersAlone) {
  const mode_t mask = 002;
  const struct {
    const char* name;
    int16_t kind;
    mode_t data, resume;  // the data file (which becomes the target) and the resume file
  } kCases[] = {
      {"a user's file", P2P_FILE_USER, 0666 & ~mask, 0644 & ~mask},
      {"a chat picture", P2P_FILE_IN_MESSAGE, 0600, 0600},
  };
  auto modeOf = [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777;
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string source = Native(std::string(c.name) + ".png");
    const std::string target = Native(std::string(c.name) + " received.png");
    WritePatternFile(source, 8 * 4096, 5);
    velotrix::testing::ScopedUmask umask(mask);
    ILocalFileChannel* local = Offer(source, target, c.kind);
    ASSERT_NE(local, nullptr);
    const uint32_t channel = local->GetChannelID();
    IRemoteFileChannel* remote = Accept(channel, c.kind);
    ASSERT_NE(remote, nullptr);
    ASSERT_TRUE(Drive([&] { return BlocksTaken(remote) >= 2; }));
    EXPECT_EQ(modeOf(target + ".bak"), c.data);
    EXPECT_EQ(modeOf(target + ".tmp"), c.resume);
    ASSERT_TRUE(Drive([&] { return switch_->IsReceived(channel); }));
    EXPECT_EQ(modeOf(target), c.data);
  }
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
    IRemoteFileChannel* remote = Accept(channel);
    ASSERT_NE(remote, nullptr);
    ASSERT_TRUE(Drive([&] { return BlocksTaken(remote) >= 5; }));
    // Nothing crosses from now on; a peer that is gone does not say goodbye either.
    network_.SetDropFilter([](const Datagram&) { return true; });
    if (gone == Gone::kReceiver) receiverRegistry_.RemoveRemoteFileChannel(kSender, channel);
    if (gone == Gone::kSender) senderRegistry_.RemoveLocalFileChannel(kReceiver, channel);
    const uint32_t lostAt = platform::MultimediaTimeMs();
    // The side that stalls first fails; its cancel, which goes through the server, ends the
    // other side too.
    ASSERT_TRUE(Drive([&] {
      return switch_->SendFailure(channel) != 0 || switch_->ReceiveFailure(channel) != 0;
    }));
    EXPECT_LE(platform::MultimediaTimeMs() - lostAt, 62000u);
    EXPECT_EQ(std::max(switch_->SendFailure(channel), switch_->ReceiveFailure(channel)),
              FILE_FAILURE_STALLED);
    if (gone == Gone::kReceiver) {
      EXPECT_EQ(switch_->SendFailure(channel), FILE_FAILURE_STALLED);
    }
    if (gone == Gone::kSender) {
      EXPECT_EQ(switch_->ReceiveFailure(channel), FILE_FAILURE_STALLED);
    }
    EXPECT_EQ(senderRegistry_.FindLocalFileChannel(kReceiver, channel), nullptr);
    EXPECT_EQ(receiverRegistry_.FindRemoteFileChannel(kSender, channel), nullptr);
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
    IRemoteFileChannel* remote = Accept(channel);
    ASSERT_NE(remote, nullptr);
    ASSERT_TRUE(Drive([&] { return BlocksTaken(remote) >= 8; }));
    ::truncate(source.c_str(), static_cast<off_t>(shrunkTo));
    // The sender finds the file shorter than offered and fails; the receiver, which hears
    // blocks of no bytes (asked again a second later) or a short one (a failure of its own),
    // ends with the sender's cancel at the latest.
    ASSERT_TRUE(Drive([&] {
      return switch_->SendFailure(channel) != 0 &&
             receiverRegistry_.FindRemoteFileChannel(kSender, channel) == nullptr;
    }));
    EXPECT_EQ(switch_->SendFailure(channel), FILE_FAILURE_SHORT_BLOCK);
    EXPECT_NE(switch_->ReceiveFailure(channel), FILE_FAILURE_STALLED);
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

// An 8-byte block request, or an empty block: [u32 LE position][u32 LE length].
std::string BlockHeaderBytes(uint32_t position, uint32_t length) {
  DatagramWriter bytes;
  bytes.U32LE(position).U32LE(length);
  return bytes.bytes();
}

// No transfer to `peer` holds one of its slots (with a maximum of one, the limit is not reached).
bool TakesNoSlot(TestEnvironment& env, uint32_t peer) {
  env.SetTransferMax(1);
  return !env.P2P().IsTransferLimitReached(static_cast<int>(peer));
}

TEST_F(FileChannelTest, OfferNobodyAcceptedServesNoRequestTakesNoSlotAndWaits) {
  senderEnv_.SetTransferMax(1);
  const std::string source = Native("offered");
  WritePatternFile(source, 10 * 4096, 14);
  auto* offer = dynamic_cast<CLocalFileChannel*>(Offer(source, Native("never")));
  ASSERT_NE(offer, nullptr);
  // Requests for the first block and at the end, as a stranger or an early receiver sends them.
  for (uint32_t position : {0u, 10u * 4096}) {
    const std::string request = BlockHeaderBytes(position, 4096);
    offer->Notify().OnSinkData(0, request.data(), 8);
  }
  EXPECT_FALSE(offer->Notify().Reader().IsOpen());  // an offer holds no open file
  EXPECT_EQ(offer->GetFileSize(), 10u * 4096);
  EXPECT_TRUE(TakesNoSlot(senderEnv_, kReceiver));
  // Unanswered for two minutes: it neither stalls out nor keeps another file from moving.
  Drive([] { return false; }, 120000);
  EXPECT_EQ(switch_->SendFailure(offer->GetChannelID()), 0);
  const std::string other = Native("other");
  WritePatternFile(other, 5 * 4096, 15);
  ASSERT_TRUE(Transfer(other, Native("other-in")));
  EXPECT_EQ(FileMd5(Native("other-in")), FileMd5(other));
  // Accepted at last, it moves.
  const uint32_t channel = offer->GetChannelID();
  ASSERT_NE(Accept(channel), nullptr);
  ASSERT_TRUE(Drive([&] { return switch_->IsReceived(channel) && switch_->IsSent(channel); }));
  EXPECT_EQ(FileMd5(Native("never")), FileMd5(source));
}

TEST_F(FileChannelTest, FileGoneOrResizedBeforeTheAcceptanceFailsTheTransfer) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    int reason;
  };
  const Case cases[] = {
      {"removed", [](const std::string& path) { ::unlink(path.c_str()); }, FILE_FAILURE_UNREADABLE},
      {"grown", [](const std::string& path) { ::truncate(path.c_str(), 9 * 4096); },
       FILE_FAILURE_SHORT_BLOCK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = Native(std::string("source-") + c.name);
    WritePatternFile(source, 8 * 4096, 20);
    ILocalFileChannel* local = Offer(source, Native(std::string("target-") + c.name));
    ASSERT_NE(local, nullptr);
    const uint32_t channel = local->GetChannelID();
    c.change(source);
    ASSERT_NE(Accept(channel), nullptr);
    ASSERT_TRUE(Drive([&] { return switch_->SendFailure(channel) != 0; }));
    EXPECT_EQ(switch_->SendFailure(channel), c.reason);
    EXPECT_EQ(receiverRegistry_.FindRemoteFileChannel(kSender, channel), nullptr);
    EXPECT_TRUE(TakesNoSlot(senderEnv_, kReceiver));
  }
}

TEST_F(FileChannelTest, RequestAtOrPastTheEndFailsAnAcceptedTransferAndFreesItsSlot) {
  for (uint32_t position : {40u * 4096, 0xFFFFF000u}) {
    SCOPED_TRACE(position);
    const std::string source = Native("source");
    std::string targetName = "target-";
    targetName += std::to_string(position);
    const std::string target = Native(targetName);
    WritePatternFile(source, 40 * 4096, 16);
    auto* local = dynamic_cast<CLocalFileChannel*>(Offer(source, target));
    ASSERT_NE(local, nullptr);
    const uint32_t channel = local->GetChannelID();
    IRemoteFileChannel* remote = Accept(channel);
    ASSERT_NE(remote, nullptr);
    // Blocks taken: the recorded position follows the writer's disk thread.
    ASSERT_TRUE(Drive([&] { return BlocksTaken(remote) >= 4; }));
    const std::string request = BlockHeaderBytes(position, 4096);
    local->Notify().OnSinkData(0, request.data(), 8);
    ASSERT_TRUE(Drive([&] { return switch_->SendFailure(channel) != 0; }));
    EXPECT_EQ(switch_->SendFailure(channel), FILE_FAILURE_PAST_END);
    EXPECT_TRUE(HoldsNoSlot(senderEnv_, kReceiver));
    // The receiver's side ended with the cancel; its resume files stay for the next offer.
    EXPECT_EQ(receiverRegistry_.FindRemoteFileChannel(kSender, channel), nullptr);
    EXPECT_TRUE(Exists(target + ".tmp"));
    EXPECT_FALSE(switch_->IsSent(channel) || switch_->IsReceived(channel));
  }
}

TEST_F(FileChannelTest, TransferWaitingForASlotFailsOnceItsReceiverStopsAsking) {
  // Another transfer to the peer holds its only slot: every other waits.
  senderEnv_.SetTransferMax(1);
  senderEnv_.P2P().CountTransfer(static_cast<int>(kReceiver), 999, true, true);
  const std::string source = Native("source");
  WritePatternFile(source, 4 * 4096, 17);
  struct Case {
    const char* name;
    bool keepsAsking;
  };
  for (const Case& c : {Case{"asks every 10 s", true}, Case{"gone", false}}) {
    SCOPED_TRACE(c.name);
    auto* local = dynamic_cast<CLocalFileChannel*>(Offer(source, Native("waiting")));
    ASSERT_NE(local, nullptr);
    const uint32_t channel = local->GetChannelID();
    local->Connect();  // accepted; no receiver of ours runs
    const std::string request = BlockHeaderBytes(0, 4096);
    uint64_t lastAskedMs = platform::MultimediaTimeMs();
    local->Notify().OnSinkData(0, request.data(), 8);
    ASSERT_EQ(PendingTransfers(senderEnv_.P2P(), kReceiver), 1u);
    Drive(
        [&] {
          if (c.keepsAsking && platform::MultimediaTimeMs() - lastAskedMs >= 10000) {
            lastAskedMs = platform::MultimediaTimeMs();
            local->Notify().OnSinkData(0, request.data(), 8);
          }
          return switch_->SendFailure(channel) != 0;
        },
        90000);
    EXPECT_EQ(switch_->SendFailure(channel), c.keepsAsking ? 0 : FILE_FAILURE_STALLED);
    if (c.keepsAsking) senderRegistry_.RemoveLocalFileChannel(kReceiver, channel);
    EXPECT_EQ(PendingTransfers(senderEnv_.P2P(), kReceiver), 0u);
  }
}

TEST_F(FileChannelTest, EmptyBlockIsAskedAgainASecondLaterUntilTheStallBound) {
  const std::string source = Native("source");
  const std::string target = Native("target");
  WritePatternFile(source, 64 * 4096, 18);
  ILocalFileChannel* local = Offer(source, target);
  ASSERT_NE(local, nullptr);
  const uint32_t channel = local->GetChannelID();
  auto* remote = dynamic_cast<CRemoteFileChannel*>(Accept(channel));
  ASSERT_NE(remote, nullptr);
  // Blocks taken, not the written position: that one follows the writer's disk thread.
  ASSERT_TRUE(Drive([&] { return BlocksTaken(remote) >= 2; }));
  // From now on every answer the sender makes is lost, and the receiver hears only empty
  // blocks: a sender whose reads fail.
  network_.SetDropFilter([](const Datagram& datagram) {
    return datagram.bytes.size() > 22 && datagram.bytes[0] == P2P_KIND_FILE &&
           datagram.bytes[1] == 61;
  });
  // The blocks still on the way are taken and asked past, with no time passing: those requests
  // are the pipeline going on, not blocks asked again.
  Drive([] { return false; }, 0);
  network_.TakeSent();
  const uint32_t position = remote->Notify().Writer().GetPosition();
  const std::string empty = BlockHeaderBytes(position, 0);
  const uint32_t startMs = platform::MultimediaTimeMs();
  uint32_t lastEmptyMs = startMs;
  remote->Notify().OnData(empty.data(), 8);
  network_.TakeSent();
  std::vector<uint32_t> askedAtMs;  // requests leaving the receiver (a 26-byte datagram each)
  ASSERT_TRUE(Drive(
      [&] {
        const uint32_t now = platform::MultimediaTimeMs();
        for (const Datagram& datagram : network_.TakeSent()) {
          if (datagram.bytes.size() == 26 && datagram.bytes[1] == 62) askedAtMs.push_back(now);
        }
        if (now - lastEmptyMs >= 50) {
          lastEmptyMs = now;
          remote->Notify().OnData(empty.data(), 8);
        }
        return switch_->ReceiveFailure(channel) != 0;
      },
      120000));
  EXPECT_EQ(switch_->ReceiveFailure(channel), FILE_FAILURE_STALLED);
  const uint32_t failedAfterMs = platform::MultimediaTimeMs() - startMs;
  EXPECT_GE(failedAfterMs, 59000u);
  EXPECT_LE(failedAfterMs, 62000u);
  // Asked again, never within a second of the empty block, and in rounds at least a second
  // apart: no datagram loop, though an empty block came every 50 ms.
  ASSERT_FALSE(askedAtMs.empty());
  EXPECT_GE(askedAtMs.front() - startMs, 1000u);
  size_t rounds = 1;
  for (size_t i = 1; i < askedAtMs.size(); ++i) {
    if (askedAtMs[i] - askedAtMs[i - 1] < 500) continue;
    EXPECT_GE(askedAtMs[i] - askedAtMs[i - 1], 990u);
    ++rounds;
  }
  EXPECT_GE(rounds, 30u);
  EXPECT_LE(rounds, 62u);
  EXPECT_TRUE(Exists(target + ".bak"));
}

// A TCP server that knows every session: the greetings reach the file table's checks.
class KnowingServer final : public ITcpServer {
 public:
  void Release() override {}
  bool HasSession(ITcpSession*) override { return true; }
  void CheckSessions() override {}
};

TEST_F(FileChannelTest, StrangerOnThePeersAddressGetsNoBlockAndNeverShutsThePeerOut) {
  constexpr uint32_t kPeerHub = 0x0A0000FE;
  constexpr uint32_t kRelay = 0x0A0000C8;
  constexpr uint32_t kElsewhere = 0x0A0000FD;
  senderEnv_.P2P().SetLinkState({static_cast<int>(kReceiver), kPeerHub, 6000, kPeerHub, 6000, 0});
  senderEnv_.P2P().SetMcuServers({kRelay, 0, 0, 7000});
  const std::string source = Native("source");
  WritePatternFile(source, 3 * 4096, 19);
  ILocalFileChannel* local = Offer(source, Native("target"));
  ASSERT_NE(local, nullptr);
  const uint32_t channel = local->GetChannelID();
  CLocalMCU& table = *senderHub_->GetLocalMCU(P2P_MEDIA_FILE);
  KnowingServer server;
  std::vector<std::unique_ptr<RecordingSession>> sessions;
  auto greet = [&](uint32_t id, uint32_t from) {
    sessions.push_back(std::make_unique<RecordingSession>());
    sessions.back()->remoteIp = from;
    DatagramWriter body;
    body.U32BE(id);
    return table.AcceptTcpSink(body.data(), sessions.back().get(), &server, 13, 4);
  };
  // Before the peer accepted, even a greeting with the live id that is taken gets no block.
  ASSERT_TRUE(greet(channel, kPeerHub));
  RecordingSession& early = *sessions.back();
  ASSERT_NE(early.notify, nullptr);
  const std::string request = BlockHeaderBytes(0, 4096);
  early.notify->OnReceive(request.data(), 8);
  EXPECT_EQ(early.sent.size(), 1u);  // the greeting's reply alone
  EXPECT_TRUE(TakesNoSlot(senderEnv_, kReceiver));
  EXPECT_FALSE(greet(channel, kElsewhere));  // nor from an address not the peer's

  // Accepted: guesses are refused and slow the address, yet the live id from the peer's address
  // is taken every time, however many wrong ones come between.
  local->Connect();
  int taken = 0;
  for (int tenth = 0; tenth <= 30; ++tenth) {
    for (uint32_t guess = 1; guess <= 3; ++guess) EXPECT_FALSE(greet(channel + guess, kPeerHub));
    taken += greet(channel, kPeerHub) ? 1 : 0;
    clock_.AdvanceMs(100);
  }
  EXPECT_EQ(taken, 31);
  EXPECT_FALSE(greet(channel, kElsewhere));
  // A relay's address, which many users share, is never slowed.
  for (uint32_t guess = 1; guess <= 5; ++guess) EXPECT_FALSE(greet(channel + guess, kRelay));
  EXPECT_TRUE(greet(channel, kRelay));
  // The sinks leave with the channel, before their sessions.
  senderRegistry_.RemoveLocalFileChannel(kReceiver, channel);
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
