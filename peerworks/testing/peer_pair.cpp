/*
 * Runs a file transfer between two hubs by stepping them in turn, over an in-memory network and a
 * clock that Drive advances only when no part has work. SetUp builds the hubs and the switch
 * between them, StartRelay adds a relay, Offer and Accept create the two ends of a channel, and
 * Drive steps everything until a condition holds. The free functions prepare and compare the
 * files.
 */
#include "peerworks/testing/peer_pair.h"

#include <random>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "public/md5_checksum.h"
#include "public/string_conversion.h"
#include "stowbase/cache_p2p.h"

namespace velotrix::peerworks::testing {

std::string SystemPath(const std::string& nativePath) {
  Result<std::u16string> wide = platform::WideFromNativePath(nativePath);
  return wide.ok() ? UnicodeToUtf8(*wide) : std::string();
}

// The same seed and size give the same bytes on each run. A failed ASSERT leaves only this
// function; the calling test goes on with the failure recorded.
void WritePatternFile(const std::string& nativePath, size_t size, uint32_t seed) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(engine());
  ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(nativePath), bytes,
                                       platform::NewEntries::kOwnerWritesOnly)
                  .ok());
}

std::string FileMd5(const std::string& nativePath) {
  Result<std::u16string> wide = platform::WideFromNativePath(nativePath);
  return wide.ok() ? UnicodeToUtf8(GetFileMD5(*wide)) : std::string();
}

bool Exists(const std::string& nativePath) {
  return platform::PathExists(platform::PathText::FromNative(nativePath));
}

std::unique_ptr<server::MediaRelay> StartMemoryRelay(MemoryNetwork& network,
                                                     server::RelayOptions options) {
  // Replaces what the caller put in this option. The lambda holds network by reference, so the
  // network must outlive the relay.
  options.makeUdp = [&network](IUdpClientNotify* notify, uint16_t port) {
    return network.CreateUdpClient(notify, port);
  };
  options.makeTcp = [&network](ITcpServerNotify* notify, uint16_t port) {
    return network.CreateTcpServer(notify, port);
  };
  // Without a worker the relay depends on calls to its RunOnce, which Drive makes.
  options.startWorker = false;
  Result<std::unique_ptr<server::MediaRelay>> relay = server::MediaRelay::Start(std::move(options));
  return relay.ok() ? std::move(*relay) : nullptr;
}

void MemoryPeerPair::SetUp() {
  CLocalMCUManager::Options options;
  options.startWorker = false;
  options.queryNatAddress = false;
  senderHub_ = CLocalMCUManager::Build(senderEnv_, options);
  receiverHub_ = CLocalMCUManager::Build(receiverEnv_, options);
  ASSERT_TRUE(senderHub_ && receiverHub_);
  auto addressesOf = [this](CLocalMCUManager* hub) {
    return [this, hub] {
      P2PLinkParams params;
      params.publicIp = network_.AddressOfPort(hub->GetLocalPort());
      params.publicPort = hub->GetLocalPort();
      params.privateIp = params.publicIp;
      params.privatePort = params.publicPort;
      return params;
    };
  };
  switch_ = std::make_unique<FakeSwitch>(
      SwitchedPeer{kSender, &senderEnv_.P2P(), &senderEnv_.Bus(), senderHub_.get(),
                   &senderRegistry_, addressesOf(senderHub_.get())},
      SwitchedPeer{kReceiver, &receiverEnv_.P2P(), &receiverEnv_.Bus(), receiverHub_.get(),
                   &receiverRegistry_, addressesOf(receiverHub_.get())});
  switch_->afterProbe = [this](SwitchedPeer&, SwitchedPeer&) { network_.Deliver(); };
}

void MemoryPeerPair::TearDown() {
  // The channels were made with a reference to their hub, so they go before the hubs do.
  senderRegistry_.RemoveLocalFileChannels(kReceiver);
  receiverRegistry_.RemoveRemoteFileChannels(kSender);
  relay_.reset();
  senderHub_.reset();
  receiverHub_.reset();
}

void MemoryPeerPair::StartRelay(server::RelayOptions options) {
  relay_ = StartMemoryRelay(network_, std::move(options));
  ASSERT_NE(relay_, nullptr);
  for (TestEnvironment* env : {&senderEnv_, &receiverEnv_}) {
    env->P2P().SetMcuServers({RelayAddress(), 0, 0, relay_->Port()});
  }
}

// Returns true once done holds, which is asked before each pass. Only passes without work use up
// the budget, at one virtual millisecond each: with virtualMs 2, two idle passes advance the clock
// and the third returns false. Busy passes do not reset the count.
bool MemoryPeerPair::Drive(const std::function<bool()>& done, uint64_t virtualMs) {
  uint64_t idleMs = 0;
  while (!done()) {
    bool busy = senderHub_->RunOnce();
    // Uses |= and not ||, so that each part gets its turn even when an earlier one was busy.
    busy |= receiverHub_->RunOnce();
    if (relay_) busy |= relay_->RunOnce();
    // A few datagrams at a time: each answer sends the next, so an unbounded delivery would run
    // a whole transfer before `done` is asked again.
    busy |= network_.Deliver(16) > 0;
    busy |= switch_->Step() > 0;
    if (busy) continue;
    if (idleMs++ >= virtualMs) return false;
    clock_.AdvanceMs(1);
  }
  return true;
}

ILocalFileChannel* MemoryPeerPair::Offer(const std::string& path, const std::string& target,
                                         int16_t kind) {
  ILocalFileChannel* local = MakeLocalFileChannel(*senderHub_, senderRegistry_, kReceiver, 0, kind);
  if (local == nullptr || !local->OpenFile(SystemPath(path))) return nullptr;
  std::string name;
  local->GetFileName(name);
  FileChannelRecord outgoing;
  outgoing.channelId = local->GetChannelID();
  outgoing.fileName = name;
  outgoing.fileLength = local->GetFileSize();
  outgoing.localPath = SystemPath(path);
  outgoing.type = static_cast<uint32_t>(kind);
  senderEnv_.P2P().SetOutgoingChannel(kReceiver, static_cast<int>(outgoing.channelId), outgoing);
  // The receiver's record differs only in its path. Accept hands on just the channel id and kind,
  // so the target has to be recorded here first.
  FileChannelRecord incoming = outgoing;
  incoming.localPath = SystemPath(target);
  receiverEnv_.P2P().SetIncomingChannel(kSender, static_cast<int>(outgoing.channelId), incoming);
  return local;
}

IRemoteFileChannel* MemoryPeerPair::Accept(uint32_t channelId, int16_t kind) {
  IRemoteFileChannel* remote =
      MakeRemoteFileChannel(*receiverHub_, receiverRegistry_, kSender, channelId, kind);
  if (remote == nullptr) return nullptr;
  // The sender connects before the receiver starts. If the sender has no channel of this id, the
  // receiver starts alone.
  if (ILocalFileChannel* local = senderRegistry_.FindLocalFileChannel(kReceiver, channelId)) {
    local->Connect();
  }
  remote->Start();
  return remote;
}

bool MemoryPeerPair::Transfer(const std::string& path, const std::string& target, int16_t kind) {
  ILocalFileChannel* local = Offer(path, target, kind);
  if (local == nullptr) return false;
  const uint32_t channel = local->GetChannelID();
  if (Accept(channel, kind) == nullptr) return false;
  // Waits for both ends, since one may finish while the other still has work.
  return Drive([&] { return switch_->IsSent(channel) && switch_->IsReceived(channel); });
}

}  // namespace velotrix::peerworks::testing
