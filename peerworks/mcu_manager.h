// CLocalMCUManager: the local media hub, the one network end point of all peer-to-peer traffic
// of a peer: one UDP socket and one TCP listener on the same port number, the three media tables
// (audio, video, file), NAT probing and the public-address query, and a worker thread that does
// the once-a-second housekeeping and pumps the reliable sessions. Built with its environment, so
// that a test can run two hubs in one process; the export GetLocalMcuMgr keeps the process's.
//
// File chunks go out on the thread where the work arises: a file connection handed a block sends
// what its window allows at once, and at the end of each receive batch the connections that took
// chunks acknowledge them and send what the window now allows, on the receive thread; video frames
// wait for the worker, one in a session at a time. The worker does the housekeeping and the
// repeats that fall due; when a turn sent nothing it waits (platform::WorkSignal) for channel work
// (a video frame queued), for a chunk sent elsewhere that falls due before it meant to wake (on
// the receive thread after a batch of datagrams, or by a channel), or for its next deadline: the
// first chunk in flight due again, or the housekeeping second.
//
// Threads: the UDP and TCP callbacks run on the networking library's threads, the worker on its
// own, SendDatagram, ProbePeer, Wake and NoteDue on any. Shutdown stops the worker, then the socket
// (waiting for a running callback), then drops the sinks and the listener. socketLock_ guards the
// socket pointer: SendDatagram holds it shared around its use, Shutdown exclusively to take it out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "call_facts.h"
#include "local_mcu.h"
#include "peer_environment.h"
#include "peerworks/local_mcu_mgr.h"
#include "peerworks/wire/sctp_session.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "platform/work_signal.h"
#include "public/crit_sec.h"
#include "public/thread.h"
#include "sockyard/sockyard.h"

namespace velotrix {

// A channel its interface's Release ended while a thread it was handed to may still hold the
// pointer (the call channels: the user-interface program keeps what CreateLocalAVChannel and the
// registry gave it). Inert once ended; its hub keeps it (CLocalMCUManager::Retire).
class RetiredChannel {
 public:
  virtual ~RetiredChannel() = default;
};

class CLocalMCUManager final : public CThread,
                               public IUdpClientNotify,
                               public ITcpServerNotify,
                               public ILocalMcuMgr {
 public:
  struct Options {
    // Tests drive the worker's turns themselves (RunOnce) when this is off.
    bool startWorker = true;
    // Ask the first relay server for the public address each housekeeping second until answered.
    bool queryNatAddress = true;
  };
  // Called by Release instead of deleting the hub (the process's slot frees it).
  using ReleaseHook = void (*)(CLocalMCUManager* hub);

  // Builds a hub: socket, listener on the same port, voice engine guard, audio device, tables,
  // worker. Null, with whatever was made released again, when no socket, listener or worker can
  // be had. `environment` outlives the hub.
  static std::unique_ptr<CLocalMCUManager> Build(peerworks::PeerEnvironment& environment,
                                                 Options options);
  // Shutdown.
  ~CLocalMCUManager() override;

  // Shutdown, then the release hook or delete.
  void Release() override;
  void SendDatagram(const char* data, int length, uint32_t address, uint16_t port) override;
  void ProbePeer(uint32_t peerUserId) override;

  // Everything Release does but freeing the hub; idempotent. Not from a callback of the hub.
  void Shutdown();
  void SetReleaseHook(ReleaseHook hook) { releaseHook_ = hook; }

  // The table of a media type (0 audio, 1 video, 2 file); null for any other.
  CLocalMCU* GetLocalMCU(int mediaType);
  peerworks::PeerEnvironment& Env() { return environment_; }
  uint16_t GetLocalPort() const { return localPort_; }
  // One turn of the worker: housekeeping when more than a second has passed since the last,
  // then the video and file pumps. True when a pump sent anything. `waitMs` (when not null) gets
  // how long the worker may sleep after a turn that sent nothing.
  bool RunOnce(uint32_t* waitMs = nullptr);
  // A connection has something for the worker to send: it takes its next turn at once.
  void Wake() { signal_.Notify(); }
  // A connection sent chunks outside the worker and has one due again in `dueInMs`
  // (kNothingDue: none): the worker is woken when it meant to sleep past that.
  void NoteDue(uint32_t dueInMs);
  // Turns the worker has taken, and when it means to wake next (platform::kNoDeadline while a
  // turn runs); for tests of what wakes it.
  uint64_t WorkerTurns() const { return workerTurns_.load(std::memory_order_acquire); }
  uint64_t PlannedWakeMicros() const { return plannedWakeMicros_.load(std::memory_order_acquire); }
  bool IsQueryingNatAddress() const { return queryNat_.load(); }

  // What the channels of each call learn together. Any thread.
  peerworks::CallFacts& Calls() { return calls_; }
  // Keeps an ended channel allocated for the pointers still handed out, and frees it when the hub
  // shuts down (every channel of the hub is released by then, and none may be used after). Any
  // thread.
  void Retire(RetiredChannel* channel);
  // Channels kept by Retire; for tests.
  size_t RetiredCount();

  void OnReceive(const char* data, int length, uint32_t address, uint16_t port) override;
  // The connections that took chunks in the batch answer them and send what waits.
  void OnReceiveBatchEnd() override;
  bool OnReceive(ITcpSession* session, uint32_t code, const char* body, int length) override;

 protected:
  void Run() override;

 private:
  CLocalMCUManager(peerworks::PeerEnvironment& environment, Options options);
  void Housekeeping();
  // A probe or probe answer from address:port naming `peerUserId`: only from an address of that
  // peer's link record.
  bool IsFromLinkOf(uint32_t peerUserId, uint32_t address);

  peerworks::PeerEnvironment& environment_;
  const Options options_;
  ReleaseHook releaseHook_ = nullptr;

  // Shared by every sender of a datagram (the socket's SendTo is safe from many threads at
  // once), held alone by Shutdown to take the socket out. A reader-writer lock the analysis does
  // not model: udp_ is read only under a shared hold and written only under the exclusive one.
  std::shared_mutex socketLock_;
  IUdpClient* udp_ = nullptr;
  uint16_t localPort_ = 0;  // set while building

  // Held shared by the TCP accept callback, exclusively by Shutdown to close the door on new
  // sinks before the listener's sessions go.
  CCritSec acceptLock_;
  bool isClosing_ VELOTRIX_GUARDED_BY(acceptLock_) = false;
  ITcpServer* tcpServer_ = nullptr;  // set while building; released by Shutdown

  std::unique_ptr<CLocalMCU> fileTable_;
  std::unique_ptr<CLocalMCU> videoTable_;
  std::unique_ptr<CLocalMCU> audioTable_;

  peerworks::CallFacts calls_;

  platform::Mutex retiredLock_;
  std::vector<std::unique_ptr<RetiredChannel>> retired_ VELOTRIX_GUARDED_BY(retiredLock_);

  std::atomic<bool> queryNat_{false};
  std::atomic<uint32_t> natServerAddress_{0};  // the relay server last asked
  std::atomic<uint16_t> natServerPort_{0};
  uint32_t lastHousekeepingMs_ = 0;  // worker only
  platform::WorkSignal signal_;
  // When the worker means to wake (platform::MonotonicMicros): kNoDeadline from the start of its
  // turn, so that a chunk sent by another thread during the turn wakes it too; its deadline once
  // it knows it.
  std::atomic<uint64_t> plannedWakeMicros_{platform::kNoDeadline};
  std::atomic<uint64_t> workerTurns_{0};
  bool workerStarted_ = false;
  bool audioStarted_ = false;
  bool voiceStarted_ = false;
  bool isShutDown_ = false;  // the owner's thread only
};

}  // namespace velotrix
