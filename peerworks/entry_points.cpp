/*
 * Builds the process-wide hub and registry on demand and offers the library's channel exports on
 * top of them. Each export fetches the hub and the registry from their slots, gives up with null
 * when one is missing, and passes both to a peerworks factory, which creates the channel and then
 * adds it to the registry. The factories take any hub and registry, so they do not touch the slots
 * themselves. The environment and options are read only while a hub is being built, so they have
 * to be stored before the first call that needs one.
 */
#include <atomic>
#include <memory>

#include "av_channel_impl.h"
#include "entry_points_internal.h"
#include "file_channel_impl.h"
#include "instance_cache.h"
#include "public/service_slot.h"

// Nothing throws across the library's border: running out of memory is a null result.

namespace velotrix {
namespace {

// Null means that ProcessEnvironment() is used. The three values are atomic one by one, not as a
// group.
std::atomic<peerworks::PeerEnvironment*> processEnvironment{nullptr};
std::atomic<bool> processWorker{true};
std::atomic<bool> processNatQuery{true};

// Declared ahead because the definitions form a circle: the slot needs the builder, the builder
// names the release hook, and the hook uses the slot.
std::unique_ptr<CLocalMCUManager> BuildProcessHub();
void ReleaseProcessHub(CLocalMCUManager* hub);

// constinit has the slot initialised at compile time, so its state does not depend on the order in
// which static constructors run.
constinit ServiceSlot<CLocalMCUManager> hubSlot(&BuildProcessHub);

std::unique_ptr<CP2PInstanceCache> BuildRegistry() { return std::make_unique<CP2PInstanceCache>(); }
constinit ServiceSlot<CP2PInstanceCache> registrySlot(&BuildRegistry);

std::unique_ptr<CLocalMCUManager> BuildProcessHub() {
  peerworks::PeerEnvironment* environment = processEnvironment.load();
  CLocalMCUManager::Options options;
  options.startWorker = processWorker.load();
  options.queryNatAddress = processNatQuery.load();
  std::unique_ptr<CLocalMCUManager> hub = CLocalMCUManager::Build(
      environment != nullptr ? *environment : peerworks::ProcessEnvironment(), options);
  // Build can give null, which is passed on as it is and ends as a null result in the exports.
  if (hub) hub->SetReleaseHook(&ReleaseProcessHub);
  return hub;
}

// ReleaseIf tells whether the slot held this very hub. If it did not, the hub is deleted here, so
// one release frees it once either way.
void ReleaseProcessHub(CLocalMCUManager* hub) {
  // The slot frees the hub it holds, so that a later GetLocalMcuMgr builds a new one.
  if (!hubSlot.ReleaseIf(hub)) delete hub;
}

}  // namespace

namespace peerworks {

ILocalFileChannel* MakeLocalFileChannel(CLocalMCUManager& hub, IP2PInstanceCache& registry,
                                        uint32_t peerUserId, uint32_t channelId, int16_t kind) {
  // Null when the channel could not be registered with the hub; Create has deleted it by then.
  CLocalFileChannel* channel = CLocalFileChannel::Create(hub, peerUserId, channelId, kind);
  if (channel == nullptr) return nullptr;
  // The id is read back from the channel, not taken from the argument: the registry key must match
  // the id that the channel puts in its events.
  registry.AddLocalFileChannel(peerUserId, channel->GetChannelID(), channel);
  return channel;
}

IRemoteFileChannel* MakeRemoteFileChannel(CLocalMCUManager& hub, IP2PInstanceCache& registry,
                                          uint32_t peerUserId, uint32_t channelId, int16_t kind) {
  if (channelId == 0) return nullptr;  // the peer's channel always has an id
  // The channel's timer already runs when Create returns, but its stall check waits until Start
  // has called MarkStarted.
  CRemoteFileChannel* channel = CRemoteFileChannel::Create(hub, peerUserId, channelId, kind);
  if (channel == nullptr) return nullptr;
  registry.AddRemoteFileChannel(peerUserId, channelId, channel);
  return channel;
}

ILocalAVChannel* MakeLocalAVChannel(CLocalMCUManager& hub, IP2PInstanceCache& registry,
                                    uint32_t peerUserId, int callType) {
  CLocalAVChannel* channel = CLocalAVChannel::Create(hub, peerUserId, callType);
  if (channel == nullptr) return nullptr;
  McuCallInfo info;
  // GetRunInfo comes first, so that the call type set below is not overwritten by it. The cast
  // keeps the low 16 bits: 65538 would be stored as 2.
  channel->GetRunInfo(&info);
  // The call's kind stays known while only this end of it exists (the peer's call information
  // may never come), so that a stall ends the call with the hang-up of its kind.
  info.callType = static_cast<uint16_t>(callType);
  hub.Env().P2P().SetLocalMcuInfo(static_cast<int>(peerUserId), info);
  registry.AddLocalAVChannel(peerUserId, channel);
  return channel;
}

IRemoteAVChannel* MakeRemoteAVChannel(CLocalMCUManager& hub, IP2PInstanceCache& registry,
                                      uint32_t videoChannelId, uint32_t audioChannelId,
                                      uint32_t peerUserId, int callType) {
  CRemoteAVChannel* channel =
      CRemoteAVChannel::Create(hub, registry, videoChannelId, audioChannelId, peerUserId, callType);
  if (channel == nullptr) return nullptr;
  registry.AddRemoteAVChannel(peerUserId, channel);
  return channel;
}

void SetProcessEnvironment(PeerEnvironment* environment, CLocalMCUManager::Options options) {
  processEnvironment.store(environment);
  processWorker.store(options.startWorker);
  processNatQuery.store(options.queryNatAddress);
}

CLocalMCUManager* PeekProcessHub() { return hubSlot.Peek(); }

}  // namespace peerworks

ILocalMcuMgr* GetLocalMcuMgr() {
  try {
    return hubSlot.Get();
  } catch (...) {
    return nullptr;
  }
}

IP2PInstanceCache* GetP2PInstanceCache() {
  try {
    return registrySlot.Get();
  } catch (...) {
    return nullptr;
  }
}

ILocalAVChannel* CreateLocalAVChannel(uint32_t peerUserId, int callType) {
  try {
    // Taken from the slot and not through GetLocalMcuMgr, because the factory needs the concrete
    // hub type. This builds the hub if none exists yet.
    CLocalMCUManager* hub = hubSlot.Get();
    IP2PInstanceCache* registry = GetP2PInstanceCache();
    if (hub == nullptr || registry == nullptr) return nullptr;
    return peerworks::MakeLocalAVChannel(*hub, *registry, peerUserId, callType);
  } catch (...) {
    return nullptr;
  }
}

IRemoteAVChannel* CreateRemoteAVChannel(uint32_t videoChannelId, uint32_t audioChannelId,
                                        uint32_t peerUserId, int callType) {
  try {
    CLocalMCUManager* hub = hubSlot.Get();
    IP2PInstanceCache* registry = GetP2PInstanceCache();
    if (hub == nullptr || registry == nullptr) return nullptr;
    return peerworks::MakeRemoteAVChannel(*hub, *registry, videoChannelId, audioChannelId,
                                          peerUserId, callType);
  } catch (...) {
    return nullptr;
  }
}

ILocalFileChannel* CreateLocalFileChannel(uint32_t peerUserId, uint32_t channelId,
                                          int16_t fileKind) {
  try {
    CLocalMCUManager* hub = hubSlot.Get();
    IP2PInstanceCache* registry = GetP2PInstanceCache();
    if (hub == nullptr || registry == nullptr) return nullptr;
    return peerworks::MakeLocalFileChannel(*hub, *registry, peerUserId, channelId, fileKind);
  } catch (...) {
    return nullptr;
  }
}

IRemoteFileChannel* CreateRemoteFileChannel(uint32_t peerUserId, uint32_t channelId,
                                            int16_t fileKind) {
  try {
    // The id is checked only in the factory, so a call with channelId 0 returns null but may still
    // have built the hub and the registry.
    CLocalMCUManager* hub = hubSlot.Get();
    IP2PInstanceCache* registry = GetP2PInstanceCache();
    if (hub == nullptr || registry == nullptr) return nullptr;
    return peerworks::MakeRemoteFileChannel(*hub, *registry, peerUserId, channelId, fileKind);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace velotrix
