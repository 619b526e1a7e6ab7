// CLocalMCU: the hub's table of one media type: its live channels, sinks, receivers and senders,
// and the dispatch of every incoming datagram of that kind to the object it names.
//
// Threads: Dispatch runs on the network's UDP receive thread, PumpSessions and Housekeeping on
// the hub's worker, the add and remove operations on the channels' callers and timers. Each table
// has its own lock, held for the whole handler including the calls into the object found, so no
// datagram or pump reaches an object once it has left its table. Any table lock comes before a
// channel's sink map. Sinks leave their table one at a time under the lock and are released and
// destroyed after it is dropped.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "greeting_gate.h"
#include "platform/thread_annotations.h"
#include "public/crit_sec.h"
#include "senders.h"
#include "sockyard/sockyard.h"

namespace velotrix {

class CChannel;
class CLocalMCUManager;
class CSenderNotify;
class CSink;
class CSinkUDP;
class DatagramReceiver;

class CLocalMCU {
 public:
  CLocalMCU(CLocalMCUManager& hub, int mediaType);
  // Releases every sink left.
  virtual ~CLocalMCU();
  CLocalMCU(const CLocalMCU&) = delete;
  CLocalMCU& operator=(const CLocalMCU&) = delete;

  int GetMediaType() const { return mediaType_; }

  // Inserts the channel under its id; false when another channel holds the id.
  bool AddChannel(CChannel* channel);
  // Erases the channel (when `channel` is the one held), then releases its sinks.
  void RemoveChannel(uint32_t channelId, CChannel* channel);
  // Forgets every channel (their owners destroy them).
  void RemoveAllChannels();

  // Takes ownership of the sink.
  void AddSink(uint32_t sinkId, std::unique_ptr<CSink> sink);
  void RemoveDisconnectedSinks();
  void RemoveAllSinks();
  void RemoveSinksOfChannel(uint32_t channelId);
  size_t SinkCount();

  void AddReceiver(DatagramReceiver* receiver);
  // Erases the entry when it is `receiver`; waits for a handler running on it.
  void RemoveReceiver(uint32_t receiverId, DatagramReceiver* receiver);

  // Once a second, on the hub's worker.
  void Housekeeping();

  // One datagram of this table's kind, after the kind byte, and its source.
  void Dispatch(const uint8_t* data, size_t length, uint32_t address, uint16_t port);
  // Pumps every UDP sink, receiver and sender; true when any of them sent anything. `dueMs`
  // (when not null) is lowered to the soonest time in which one of them has a chunk due again.
  bool PumpSessions(uint32_t* dueMs = nullptr);
  // The end of a receive batch, on the network's UDP receive thread: every UDP sink, receiver and
  // sender that took chunks since the last batch answers them and pumps.
  void EndInputBatch();

  // A relay sender of the channel towards `relay`: null when the channel is unknown or the
  // sender cannot connect. A UDP sender joins the sender table (an id unique among the live
  // senders is chosen for it); a TCP sender does not.
  CSender* CreateSenderUDP(CSenderNotify& owner, uint32_t channelId, const RelayAddress& relay);
  CSender* CreateSenderTCP(CSenderNotify& owner, uint32_t channelId, const RelayAddress& relay);
  void RemoveSender(uint32_t senderId, CSenderUDP* sender);

  // A file receiver connected to the hub's TCP listener: only code 13 with a 4-byte body naming
  // a channel of this table, on a session the server knows, from the channel's peer or a relay
  // server, gets a sink. A direct address refused three times within 10 s then has its wrong
  // greetings looked at once a second for a minute, while the peer's own greeting is always taken
  // (GreetingGate); false refuses (the connection closes).
  bool AcceptTcpSink(const char* body, ITcpSession* session, ITcpServer* server, uint32_t code,
                     int length);

 private:
  void OnConnect(const uint8_t* data, size_t length, uint32_t address, uint16_t port);
  void ToReceiver(P2PPacket packet, const uint8_t* data, size_t length, uint32_t address,
                  uint16_t port);
  void ToSink(P2PPacket packet, const uint8_t* data, size_t length, uint32_t address,
              uint16_t port);
  void ToSender(P2PPacket packet, const uint8_t* data, size_t length, uint32_t address,
                uint16_t port);
  // Takes out the first sink that `pick` chooses; null when none.
  template <typename Pick>
  std::unique_ptr<CSink> TakeSink(Pick&& pick) VELOTRIX_REQUIRES(releaseLock_);
  template <typename Pick>
  void ReleaseSinks(Pick&& pick);
  CSinkUDP* FindUdpSink(uint32_t sinkId) VELOTRIX_REQUIRES(sinkLock_);

  CLocalMCUManager& hub_;
  const int mediaType_;

  // Held while a sink or sender is made from a channel found here and joins its table: a channel
  // once erased gets no new sink.
  CCritSec channelLock_ VELOTRIX_ACQUIRED_BEFORE(sinkLock_, senderLock_);
  std::map<uint32_t, CChannel*> channels_ VELOTRIX_GUARDED_BY(channelLock_);  // not owned

  // Held while sinks are taken out and released, so that RemoveSinksOfChannel returns only once
  // no sink of the channel is being released by another thread (the channel goes next).
  CCritSec releaseLock_ VELOTRIX_ACQUIRED_BEFORE(sinkLock_);
  CCritSec sinkLock_;
  std::map<uint32_t, std::unique_ptr<CSink>> sinks_ VELOTRIX_GUARDED_BY(sinkLock_);

  CCritSec receiverLock_;
  std::map<uint32_t, DatagramReceiver*> receivers_ VELOTRIX_GUARDED_BY(receiverLock_);

  CCritSec senderLock_;
  std::map<uint32_t, CSenderUDP*> senders_ VELOTRIX_GUARDED_BY(senderLock_);  // not owned

  GreetingGate greetings_;  // its own lock, the innermost: taken under channelLock_
};

}  // namespace velotrix
