#include "mcu_manager.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "peerworks/wire/datagram.h"
#include "platform/clock.h"
#include "stowbase/cache_p2p.h"
#include "voice_engine_guard.h"

namespace velotrix {

using peerworks::DatagramReader;
using peerworks::DatagramWriter;

namespace {

constexpr uint32_t kHousekeepingPeriodMs = 1000;
// Sockets tried for a port whose number is free for the listener too.
constexpr int kPortAttempts = 8;

}  // namespace

CLocalMCUManager::CLocalMCUManager(peerworks::PeerEnvironment& environment, Options options)
    : environment_(environment), options_(options) {}

std::unique_ptr<CLocalMCUManager> CLocalMCUManager::Build(peerworks::PeerEnvironment& environment,
                                                          Options options) {
  std::unique_ptr<CLocalMCUManager> hub(new CLocalMCUManager(environment, options));
  // The tables exist before the socket does, so that its first datagram finds them.
  hub->fileTable_ = std::make_unique<CLocalMCU>(*hub, P2P_MEDIA_FILE);
  hub->videoTable_ = std::make_unique<CLocalMCU>(*hub, P2P_MEDIA_VIDEO);
  hub->audioTable_ = std::make_unique<CLocalMCU>(*hub, P2P_MEDIA_AUDIO);
  hub->queryNat_.store(options.queryNatAddress);

  // The listener takes the socket's port number, which a TCP connection may hold; then another
  // socket is tried, the refused ones kept open meanwhile so that none comes back.
  std::vector<IUdpClient*> refused;
  IUdpClient* udp = nullptr;
  for (int attempt = 0; attempt < kPortAttempts && hub->tcpServer_ == nullptr; ++attempt) {
    if (udp != nullptr) refused.push_back(udp);
    udp = environment.Network().CreateUdpClient(hub.get(), 0);
    if (udp == nullptr) break;
    hub->tcpServer_ = environment.Network().CreateTcpServer(hub.get(), udp->GetLocalPort());
  }
  for (IUdpClient* other : refused) other->Release();
  if (udp == nullptr) return nullptr;
  hub->localPort_ = udp->GetLocalPort();
  {
    std::unique_lock<std::shared_mutex> guard(hub->socketLock_);
    hub->udp_ = udp;
  }
  if (hub->tcpServer_ == nullptr) return nullptr;  // the destructor releases the socket
  environment.P2P().SetLocalUdpPort(static_cast<short>(hub->localPort_));

  if (Result<std::string> folder = environment.GuardFolder(); folder.ok()) {
    hub->voiceStarted_ = peerworks::StartVoiceEngineGuarded(*folder, environment.Media());
  }
  environment.Media().InitAudioIO(false);
  hub->audioStarted_ = true;

  hub->lastHousekeepingMs_ = platform::MultimediaTimeMs();
  if (options.startWorker) {
    if (!hub->Start()) return nullptr;
    hub->workerStarted_ = true;
  }
  return hub;
}

CLocalMCUManager::~CLocalMCUManager() { Shutdown(); }

void CLocalMCUManager::Shutdown() {
  if (isShutDown_) return;
  isShutDown_ = true;
  if (workerStarted_) {
    SetStopRequested(true);
    signal_.Notify();
    Stop();
  }
  {
    CAutoLock guard(&acceptLock_);
    isClosing_ = true;
  }
  // The socket goes first: its Release waits for a running callback, and none comes after, so no
  // datagram reaches a table being emptied.
  IUdpClient* udp;
  {
    std::unique_lock<std::shared_mutex> guard(socketLock_);
    udp = udp_;
    udp_ = nullptr;
  }
  if (udp != nullptr) udp->Release();
  // TCP sinks release their sessions, which must go before their server.
  for (CLocalMCU* table : {audioTable_.get(), videoTable_.get(), fileTable_.get()}) {
    if (table != nullptr) table->RemoveAllSinks();
  }
  if (tcpServer_ != nullptr) {
    tcpServer_->Release();
    tcpServer_ = nullptr;
  }
  // No callback reaches a channel any more, and every channel was released: the ended ones go.
  std::vector<std::unique_ptr<RetiredChannel>> retired;
  {
    platform::MutexLock guard(&retiredLock_);
    retired.swap(retired_);
  }
  retired.clear();
  audioTable_.reset();
  videoTable_.reset();
  fileTable_.reset();
  if (audioStarted_) environment_.Media().UnInitAudioIO();
  if (voiceStarted_) environment_.Media().UnInitVocalis();
  audioStarted_ = false;
  voiceStarted_ = false;
}

void CLocalMCUManager::Release() {
  Shutdown();
  if (releaseHook_ != nullptr) {
    releaseHook_(this);
  } else {
    delete this;
  }
}

void CLocalMCUManager::Retire(RetiredChannel* channel) {
  platform::MutexLock guard(&retiredLock_);
  retired_.emplace_back(channel);
}

size_t CLocalMCUManager::RetiredCount() {
  platform::MutexLock guard(&retiredLock_);
  return retired_.size();
}

CLocalMCU* CLocalMCUManager::GetLocalMCU(int mediaType) {
  switch (mediaType) {
    case P2P_MEDIA_AUDIO:
      return audioTable_.get();
    case P2P_MEDIA_VIDEO:
      return videoTable_.get();
    case P2P_MEDIA_FILE:
      return fileTable_.get();
    default:
      return nullptr;
  }
}

void CLocalMCUManager::SendDatagram(const char* data, int length, uint32_t address, uint16_t port) {
  std::shared_lock<std::shared_mutex> guard(socketLock_);
  if (udp_ != nullptr) udp_->SendTo(data, length, address, port);
}

void CLocalMCUManager::NoteDue(uint32_t dueInMs) {
  if (dueInMs == kNothingDue) return;
  const uint64_t due = platform::MonotonicMicros() + uint64_t{dueInMs} * 1000;
  if (due < plannedWakeMicros_.load(std::memory_order_acquire)) signal_.Notify();
}

void CLocalMCUManager::ProbePeer(uint32_t peerUserId) {
  P2PLinkState link;
  // One step under the blackboard's link lock: the round is counted, and a fourth round marks a
  // link that was not reached failed.
  if (!environment_.P2P().CountLinkProbe(static_cast<int>(peerUserId), &link)) return;
  if (link.probeCount > 3) return;
  DatagramWriter probe;
  probe.U8(P2P_KIND_PROBE).U32LE(environment_.OwnUserId());
  auto sendThree = [&](uint32_t address, uint16_t port) {
    if (address == 0 || port == 0) return;
    for (int i = 0; i < 3; ++i) SendDatagram(probe.data(), probe.length(), address, port);
  };
  sendThree(link.publicIp, link.publicPort);
  if (link.privateIp != link.publicIp || link.privatePort != link.publicPort) {
    sendThree(link.privateIp, link.privatePort);
  }
}

bool CLocalMCUManager::IsFromLinkOf(uint32_t peerUserId, uint32_t address) {
  P2PLinkState link;
  if (!environment_.P2P().GetLinkState(static_cast<int>(peerUserId), &link)) return false;
  return address != 0 && (address == link.publicIp || address == link.privateIp);
}

void CLocalMCUManager::OnReceive(const char* data, int length, uint32_t address, uint16_t port) {
  if (data == nullptr || length < 1) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  switch (bytes[0]) {
    case P2P_KIND_AUDIO:
    case P2P_KIND_VIDEO:
    case P2P_KIND_FILE:
      if (CLocalMCU* table = GetLocalMCU(peerworks::MediaTypeOfKind(bytes[0]))) {
        table->Dispatch(bytes + 1, static_cast<size_t>(length - 1), address, port);
      }
      break;
    case P2P_KIND_PROBE:
    case P2P_KIND_PROBE_REPLY: {
      if (length != kProbeLength) return;
      DatagramReader reader(bytes + 1, 4);
      const uint32_t peer = reader.U32LE();
      if (bytes[0] == P2P_KIND_PROBE) {
        // Answered whoever asks: the prober may not have our record yet, and learns from the
        // answer that its own probes get through.
        DatagramWriter reply;
        reply.U8(P2P_KIND_PROBE_REPLY).U32LE(environment_.OwnUserId());
        SendDatagram(reply.data(), reply.length(), address, port);
        SendDatagram(reply.data(), reply.length(), address, port);
      }
      // Only the peer named in a link record reaches it, from an address of that record.
      if (IsFromLinkOf(peer, address)) {
        environment_.P2P().SetLinkReached(static_cast<int>(peer), static_cast<int>(address), port);
      }
      break;
    }
    case P2P_KIND_NAT_ADDR: {
      if (length != kNatAddrAnswerLength || address == 0 || address != natServerAddress_.load() ||
          port != natServerPort_.load()) {
        return;
      }
      DatagramReader reader(bytes + 1, 6);
      const uint32_t publicAddress = reader.U32BE();
      const uint16_t publicPort = reader.U16BE();
      queryNat_.store(false);
      environment_.P2P().SetNatAddress(static_cast<int>(publicAddress),
                                       static_cast<short>(publicPort));
      break;
    }
    default:
      break;
  }
}

void CLocalMCUManager::OnReceiveBatchEnd() {
  videoTable_->EndInputBatch();
  fileTable_->EndInputBatch();
}

bool CLocalMCUManager::OnReceive(ITcpSession* session, uint32_t code, const char* body,
                                 int length) {
  CAutoLock guard(&acceptLock_);
  if (isClosing_ || code != kTcpReceiverGreetingFile || fileTable_ == nullptr) return false;
  return fileTable_->AcceptTcpSink(body, session, tcpServer_, code, length);
}

void CLocalMCUManager::Housekeeping() {
  audioTable_->Housekeeping();
  videoTable_->Housekeeping();
  fileTable_->Housekeeping();
  if (tcpServer_ != nullptr) tcpServer_->CheckSessions();
  if (queryNat_.load()) {
    McuServerInfo server;
    if (environment_.P2P().GetFirstMcuServer(&server) >= 0 && server.ip0 != 0 && server.port != 0) {
      natServerAddress_.store(server.ip0);
      natServerPort_.store(server.port);
      const char query = static_cast<char>(P2P_KIND_NAT_ADDR);
      SendDatagram(&query, 1, server.ip0, server.port);
    }
  }
}

bool CLocalMCUManager::RunOnce(uint32_t* waitMs) {
  uint32_t now = platform::MultimediaTimeMs();
  if (now - lastHousekeepingMs_ > kHousekeepingPeriodMs) {
    Housekeeping();
    lastHousekeepingMs_ = now;
  }
  uint32_t dueMs = kNothingDue;
  const bool videoSent = videoTable_->PumpSessions(&dueMs);
  const bool fileSent = fileTable_->PumpSessions(&dueMs);
  if (waitMs != nullptr) {
    now = platform::MultimediaTimeMs();
    const uint32_t sinceHousekeeping = now - lastHousekeepingMs_;
    const uint32_t untilHousekeeping = sinceHousekeeping > kHousekeepingPeriodMs
                                           ? 0
                                           : kHousekeepingPeriodMs + 1 - sinceHousekeeping;
    *waitMs = std::min(dueMs, untilHousekeeping);
  }
  return videoSent || fileSent;
}

void CLocalMCUManager::Run() {
  while (!IsStopRequested()) {
    plannedWakeMicros_.store(platform::kNoDeadline, std::memory_order_release);
    uint32_t waitMs = 0;
    workerTurns_.fetch_add(1, std::memory_order_acq_rel);
    // A turn that sent something goes round again at once; an idle one waits until a repeat
    // falls due or the housekeeping second is over, unless work comes first.
    if (RunOnce(&waitMs) || waitMs == 0) continue;
    const uint64_t deadline = platform::MonotonicMicros() + uint64_t{waitMs} * 1000;
    plannedWakeMicros_.store(deadline, std::memory_order_release);
    signal_.WaitUntil(deadline);
  }
}

}  // namespace velotrix
