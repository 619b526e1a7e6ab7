// What the exports of libpeerworks.so are made of, for the library's own tests and tools: the
// channel factories over any hub and registry (a second peer in one process uses its own), and
// the environment and options of the process's hub, which a test sets before its first use.
#pragma once

#include <cstdint>

#include "mcu_manager.h"
#include "peerworks/peerworks.h"

namespace velotrix::peerworks {

// As CreateLocalFileChannel and CreateRemoteFileChannel, on `hub`, registered in `registry`.
ILocalFileChannel* MakeLocalFileChannel(CLocalMCUManager& hub, IP2PInstanceCache& registry,
                                        uint32_t peerUserId, uint32_t channelId, int16_t kind);
IRemoteFileChannel* MakeRemoteFileChannel(CLocalMCUManager& hub, IP2PInstanceCache& registry,
                                          uint32_t peerUserId, uint32_t channelId, int16_t kind);

// As CreateLocalAVChannel and CreateRemoteAVChannel, on `hub`, registered in `registry`; the
// local channel's run information goes to the hub's blackboard.
ILocalAVChannel* MakeLocalAVChannel(CLocalMCUManager& hub, IP2PInstanceCache& registry,
                                    uint32_t peerUserId, int callType);
IRemoteAVChannel* MakeRemoteAVChannel(CLocalMCUManager& hub, IP2PInstanceCache& registry,
                                      uint32_t videoChannelId, uint32_t audioChannelId,
                                      uint32_t peerUserId, int callType);

// The environment and options the process's hub is built with (ProcessEnvironment() and the
// defaults unless set). Takes effect at the next build: call while no process hub exists.
// `environment` (null: the process's) outlives the hubs built with it.
void SetProcessEnvironment(PeerEnvironment* environment, CLocalMCUManager::Options options);

// The process's hub when it exists; builds nothing.
CLocalMCUManager* PeekProcessHub();

}  // namespace velotrix::peerworks
