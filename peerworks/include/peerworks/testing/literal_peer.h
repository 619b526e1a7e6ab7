// LiteralPeer: the far end of a direct file transfer built to the letter of the protocol's
// description, on the in-memory network, for tests of how our side gets on with such a peer. Its
// reliable sessions keep the literal pacing (CSCTPSession::UseLiteralPacing) and hold one message
// at a time; as a receiver it asks for one block at a time (CFileWriter without a pipeline); as a
// sender it keeps only the last request while it waits for its turn, closes its file on a request
// at or past the end and sends each block to every receiver connected. It answers a direct
// receiver as a peer's sink does and connects to a hub as a peer's direct receiver does. Driven
// from the test's thread: Pump, and the network's Deliver.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "peer_environment.h"
#include "peerworks/testing/memory_network.h"
#include "peerworks/wire/sctp_session.h"
#include "public/block_file_reader.h"
#include "public/block_file_writer.h"

namespace velotrix::peerworks::testing {

class LiteralPeer final : public IUdpClientNotify {
 public:
  LiteralPeer(MemoryNetwork& network, uint32_t userId);
  ~LiteralPeer();

  uint32_t Address();
  uint16_t Port() { return port_; }

  // Sending side: serves the file at `path` (UTF-16 path text) as channel `channelId` to
  // receivers that connect; waits for its turn (keeping the last request) until Resume when
  // `waiting`.
  bool Serve(const std::u16string& path, uint32_t channelId, bool waiting);
  void Resume();
  // Receiving side: pulls channel `channelId` of the hub at address:port into `target` (UTF-16
  // path text), a file of `total` bytes.
  bool Pull(uint32_t channelId, uint32_t hubAddress, uint16_t hubPort, const std::u16string& target,
            uint32_t total);

  // One turn of the peer's worker: a connect repeated until answered, each session fed with
  // its next message when it has none, and pumped. True when anything was sent.
  bool Pump();
  bool IsReceived();
  // The sender's file was read to its end (and closed).
  bool IsServedToTheEnd();
  // Block requests the sender got, and the positions it was asked for while waiting.
  size_t RequestsSeen();

  void OnReceive(const char* data, int length, uint32_t address, uint16_t port) override;

 private:
  class Connection;
  class Reader;
  class Writer;

  void Send(const std::string& bytes, uint32_t address, uint16_t port);

  MemoryNetwork& network_;
  const uint32_t userId_;
  IUdpClient* socket_ = nullptr;
  uint16_t port_ = 0;
  uint32_t channelId_ = 0;

  std::mutex lock_;  // guards the members below against the network's delivery
  std::unique_ptr<Reader> reader_;
  std::unique_ptr<Writer> writer_;
  // Sending side: the sink of the receiver that connected. Receiving side: the connection to
  // the hub, answered once sinkId is known.
  std::unique_ptr<Connection> connection_;
  uint32_t hubAddress_ = 0;
  uint16_t hubPort_ = 0;
  size_t requests_ = 0;
};

}  // namespace velotrix::peerworks::testing
