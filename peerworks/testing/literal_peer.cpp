#include "peerworks/testing/literal_peer.h"

#include "peerworks/wire/datagram.h"

namespace velotrix::peerworks::testing {

namespace {

constexpr uint8_t kConnect = 57;
constexpr uint8_t kConnectAck = 58;
constexpr uint8_t kSinkData = 61;
constexpr uint8_t kReceiverData = 62;
constexpr uint8_t kKeepAlive = 59;
constexpr uint8_t kKeepAliveAck = 60;

}  // namespace

// One reliable session of the peer, paced literally, fed one message at a time.
class LiteralPeer::Connection final : public CSCTPSession {
 public:
  using Deliver = std::function<void(const std::string&)>;
  Connection(LiteralPeer& peer, std::string header, uint32_t address, uint16_t port,
             Deliver deliver)
      : CSCTPSession(kFileMessageLimit),
        peer_(peer),
        header_(std::move(header)),
        address_(address),
        port_(port),
        deliver_(std::move(deliver)) {
    UseLiteralPacing();
    Open();
  }
  ~Connection() override { Close(); }

  void Push(std::string message) {
    std::lock_guard<std::mutex> guard(queueLock_);
    queue_.push_back(std::move(message));
  }
  bool Turn() {
    if (IsIdle()) {
      std::string next;
      {
        std::lock_guard<std::mutex> guard(queueLock_);
        if (!queue_.empty()) {
          next = std::move(queue_.front());
          queue_.pop_front();
        }
      }
      if (!next.empty()) QueueMessage(next.data(), static_cast<int>(next.size()));
    }
    return Pump();
  }
  bool IsFrom(uint32_t address, uint16_t port) const {
    return address == address_ && port == port_;
  }

 protected:
  void OnMessage(const char* data, int length) override {
    deliver_(std::string(data, static_cast<size_t>(length)));
  }
  void TransmitChunk(const char* chunk, int length) override {
    peer_.Send(header_ + std::string(chunk, static_cast<size_t>(length)), address_, port_);
  }

 private:
  LiteralPeer& peer_;
  const std::string header_;  // the datagram's kind, type and ids before the chunk
  const uint32_t address_;
  const uint16_t port_;
  const Deliver deliver_;
  std::mutex queueLock_;
  std::deque<std::string> queue_;
};

// The sender's file: each block goes to the connection.
class LiteralPeer::Reader final : public CFileReader {
 public:
  explicit Reader(LiteralPeer& peer) : peer_(peer) {}
  bool isComplete = false;

 protected:
  void OnSend(const uint8_t* block, uint32_t blockLength, uint32_t) override {
    if (peer_.connection_) {
      peer_.connection_->Push(std::string(reinterpret_cast<const char*>(block), blockLength));
    }
  }
  void OnComplete() override { isComplete = true; }

 private:
  LiteralPeer& peer_;
};

// The receiver's file: each request goes to the connection.
class LiteralPeer::Writer final : public CFileWriter {
 public:
  explicit Writer(LiteralPeer& peer) : peer_(peer) {}
  ~Writer() override { Wait(); }
  bool isComplete = false;

 protected:
  void OnSend(const uint8_t* request, uint32_t length, uint32_t) override {
    if (peer_.connection_) {
      peer_.connection_->Push(std::string(reinterpret_cast<const char*>(request), length));
    }
  }
  void OnComplete() override { isComplete = true; }
  void OnFailed(const std::string&) override {}

 private:
  LiteralPeer& peer_;
};

LiteralPeer::LiteralPeer(MemoryNetwork& network, uint32_t userId)
    : network_(network), userId_(userId) {
  socket_ = network_.CreateUdpClient(this, 0);
  port_ = socket_->GetLocalPort();
}

LiteralPeer::~LiteralPeer() {
  socket_->Release();
  std::lock_guard<std::mutex> guard(lock_);
  connection_.reset();
  if (writer_) writer_->Stop(false);
}

uint32_t LiteralPeer::Address() { return network_.AddressOfPort(port_); }

void LiteralPeer::Send(const std::string& bytes, uint32_t address, uint16_t port) {
  socket_->SendTo(bytes.data(), static_cast<int>(bytes.size()), address, port);
}

bool LiteralPeer::Serve(const std::u16string& path, uint32_t channelId, bool waiting) {
  std::lock_guard<std::mutex> guard(lock_);
  channelId_ = channelId;
  connection_.reset();  // a new transfer: its receiver connects anew
  reader_ = std::make_unique<Reader>(*this);
  if (waiting) reader_->Pause();
  return reader_->Open(path);
}

void LiteralPeer::Resume() {
  std::lock_guard<std::mutex> guard(lock_);
  if (reader_) reader_->Resume();
}

bool LiteralPeer::Pull(uint32_t channelId, uint32_t hubAddress, uint16_t hubPort,
                       const std::u16string& target, uint32_t total) {
  std::lock_guard<std::mutex> guard(lock_);
  channelId_ = channelId;
  hubAddress_ = hubAddress;
  hubPort_ = hubPort;
  writer_ = std::make_unique<Writer>(*this);
  return writer_->Open(total, target, 0);
}

bool LiteralPeer::Pump() {
  std::lock_guard<std::mutex> guard(lock_);
  if (writer_ && !connection_) {
    // Our direct receiver's connect, until a sink answers: receiver id, channel, own user.
    DatagramWriter connect(P2P_KIND_FILE, kConnect);
    connect.U32BE(0xBEEF).U32BE(channelId_).U32BE(userId_);
    Send(connect.bytes(), hubAddress_, hubPort_);
    return true;
  }
  return connection_ && connection_->Turn();
}

bool LiteralPeer::IsReceived() {
  std::lock_guard<std::mutex> guard(lock_);
  return writer_ && writer_->isComplete;
}

bool LiteralPeer::IsServedToTheEnd() {
  std::lock_guard<std::mutex> guard(lock_);
  return reader_ && reader_->isComplete;
}

size_t LiteralPeer::RequestsSeen() {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

void LiteralPeer::OnReceive(const char* data, int length, uint32_t address, uint16_t port) {
  if (length < 6 || static_cast<uint8_t>(data[0]) != P2P_KIND_FILE) return;
  std::lock_guard<std::mutex> guard(lock_);
  DatagramReader reader(data + 2, static_cast<size_t>(length - 2));
  const uint32_t first = reader.U32BE();
  switch (static_cast<uint8_t>(data[1])) {
    case kConnect: {  // a receiver of ours connects to the peer's sink
      const uint32_t channel = reader.U32BE();
      if (length != 14 || !reader_ || channel != channelId_) return;
      DatagramWriter ack(P2P_KIND_FILE, kConnectAck);
      ack.U32BE(first).U32BE(0x51A4);
      if (!connection_) {
        DatagramWriter header(P2P_KIND_FILE, kSinkData);
        header.U32BE(first).U32BE(0x51A4);
        connection_ = std::make_unique<Connection>(
            *this, header.bytes(), address, port, [this](const std::string& request) {
              Result<BlockHeader> asked =
                  ReadBlockHeader(reinterpret_cast<const uint8_t*>(request.data()), request.size());
              if (!asked.ok()) return;
              ++requests_;
              reader_->Request(asked->position, asked->length);
            });
      }
      Send(ack.bytes(), address, port);
      Send(ack.bytes(), address, port);
      return;
    }
    case kReceiverData:
      if (connection_ && first == 0x51A4 && connection_->IsFrom(address, port)) {
        const std::string_view chunk = reader.Rest();
        connection_->Input(chunk.data(), static_cast<int>(chunk.size()));
      }
      return;
    case kKeepAlive: {
      if (length != 6 || !connection_ || first != 0x51A4) return;
      DatagramWriter ack(P2P_KIND_FILE, kKeepAliveAck);
      ack.U32BE(0xBEEF).U32BE(0x51A4);
      Send(ack.bytes(), address, port);
      Send(ack.bytes(), address, port);
      return;
    }
    case kConnectAck: {  // the hub's sink answers the peer's receiver
      const uint32_t sink = reader.U32BE();
      if (length != 10 || !writer_ || first != 0xBEEF || connection_) return;
      DatagramWriter header(P2P_KIND_FILE, kReceiverData);
      header.U32BE(sink);
      connection_ = std::make_unique<Connection>(
          *this, header.bytes(), address, port, [this](const std::string& block) {
            writer_->OnData(reinterpret_cast<const uint8_t*>(block.data()), block.size());
          });
      writer_->RequestBlock();
      return;
    }
    case kSinkData:
      if (connection_ && first == 0xBEEF && connection_->IsFrom(address, port)) {
        reader.U32BE();  // the sink id
        const std::string_view chunk = reader.Rest();
        connection_->Input(chunk.data(), static_cast<int>(chunk.size()));
      }
      return;
    default:
      return;
  }
}

}  // namespace velotrix::peerworks::testing
