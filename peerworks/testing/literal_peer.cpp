/*
 * Plays one end of a file transfer with datagrams built and parsed by hand: it serves a file or
 * pulls one, directly with a hub or through a relay, as role_ selects. OnReceive handles the
 * handshake and feeds data rows to a Link, whose session hands back messages: requests for Reader,
 * or blocks for Writer. The answers wait in the Link's pool until Pump, which has to be called
 * repeatedly, since it also repeats unanswered connects and sends keep-alives. One mutex guards
 * the state shared by the public calls and the receive callback.
 */
#include "peerworks/testing/literal_peer.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <list>

#include "platform/clock.h"
#include "server_double/literal_session.h"

namespace velotrix::peerworks::testing {

namespace {

// The file rows of the datagram table, and the ids this peer gives itself.
constexpr uint8_t kFileKind = 6;
// These are the second byte of a row. The kMcu rows run between a relay and a sending peer; the
// others between a receiver and the sink or relay it pulls from.
constexpr uint8_t kConnect = 57;
constexpr uint8_t kConnectAck = 58;
constexpr uint8_t kKeepAlive = 59;
constexpr uint8_t kKeepAliveAck = 60;
constexpr uint8_t kSinkData = 61;
constexpr uint8_t kReceiverData = 62;
constexpr uint8_t kRelayStart = 4;  // a relay receiver's keep-alive: the audio start
constexpr uint8_t kMcuConnect = 64;
constexpr uint8_t kMcuConnectAck = 65;
constexpr uint8_t kMcuData = 66;
constexpr uint8_t kMcuBackData = 67;
constexpr uint8_t kMcuKeepAlive = 68;
constexpr uint8_t kMcuKeepAliveAck = 69;
// The far end has to put these ids first in the rows it sends back; OnReceive drops data rows
// whose first word isn't the id of the role being played.
constexpr uint32_t kReceiverId = 0xBEEF;
constexpr uint32_t kSinkId = 0x51A4;
constexpr uint32_t kSenderId = 0x5E11;

// Also the size of the reader's stack buffer, so a request's length is capped to it before
// reading.
constexpr uint32_t kBlockLength = 4096;

// Row words are big-endian, while the numbers inside session messages are little-endian: 4096 is
// 00 00 10 00 here and 00 10 00 00 from PutU32LE.
void PutU32BE(std::string* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(value >> shift));
}
void PutU32LE(std::string* out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<char>(value >> shift));
}
uint32_t U32BE(const char* at) {
  const auto* b = reinterpret_cast<const uint8_t*>(at);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}
uint32_t U32LE(const char* at) {
  const auto* b = reinterpret_cast<const uint8_t*>(at);
  return (uint32_t{b[3]} << 24) | (uint32_t{b[2]} << 16) | (uint32_t{b[1]} << 8) | b[0];
}
// Two bytes of kind and type, then four per word: three words make 14 bytes, the length OnReceive
// demands of a connect.
std::string Row(uint8_t type, std::initializer_list<uint32_t> words) {
  std::string row{static_cast<char>(kFileKind), static_cast<char>(type)};
  for (uint32_t word : words) PutU32BE(&row, word);
  return row;
}

}  // namespace

// One connection: its session, the messages waiting for it, fed one at a time.
class LiteralPeer::Link {
 public:
  // Each chunk the session emits gets the fixed row header in front, so the session needs no ids
  // or addresses. The callback refers to the peer, which therefore has to outlive the link.
  Link(LiteralPeer& peer, std::string header, uint32_t address, uint16_t port,
       Session::Deliver deliver)
      : address_(address),
        port_(port),
        session_([&peer, header = std::move(header), address,
                  port](const std::string& chunk) { peer.Send(header + chunk, address, port); },
                 std::move(deliver)) {}

  void Push(std::string message) { pool_.push_back(std::move(message)); }
  // Hands the session its next message only when it is idle, so the others wait in the pool in the
  // order they were pushed.
  bool Turn() {
    if (session_.IsIdle() && !pool_.empty()) {
      session_.QueueMessage(pool_.front());
      pool_.pop_front();
    }
    return session_.Pump();
  }
  void Input(const std::string& chunk) { session_.Input(chunk); }
  bool IsFrom(uint32_t address, uint16_t port) const {
    return address == address_ && port == port_;
  }

 private:
  const uint32_t address_;
  const uint16_t port_;
  Session session_;
  std::deque<std::string> pool_;
};

// The block reader: answers each request with the block at its position; closes the file on a
// request at or past its end, and after the block that reaches it.
class LiteralPeer::Reader {
 public:
  // Takes over the open file: the reader closes it at the end of the data or in its destructor.
  explicit Reader(std::FILE* file) : file_(file) {
    std::fseek(file_, 0, SEEK_END);
    size_ = static_cast<uint64_t>(std::ftell(file_));
  }
  ~Reader() { Close(); }

  bool isComplete = false;

  void Request(uint32_t position, uint32_t length, const std::function<void(std::string)>& send) {
    if (file_ == nullptr) return;
    if (isPaused_) {
      // While paused, a newer request replaces the kept one, and Resume answers the last.
      keptPosition_ = position;
      keptLength_ = length;
      return;
    }
    ReadAndSend(position, length, send);
  }
  void Pause() { isPaused_ = true; }
  void Resume(const std::function<void(std::string)>& send) {
    isPaused_ = false;
    ReadAndSend(keptPosition_, keptLength_, send);
  }

 private:
  void ReadAndSend(uint32_t p, uint32_t length, const std::function<void(std::string)>& send) {
    if (file_ == nullptr) return;
    // Positions are 32 bits wide, so the end checks apply only to files below 4 GiB. A request at
    // or past the end is not answered and doesn't set isComplete.
    if (size_ < (uint64_t{1} << 32) && p >= size_) {
      Close();
      return;
    }
    char buffer[kBlockLength];
    // Stays 0 when the seek fails; the block then goes out as its eight header bytes alone.
    size_t n = 0;
    if (std::fseek(file_, static_cast<long>(p), SEEK_SET) == 0) {
      n = std::fread(buffer, 1, std::min<uint32_t>(length, kBlockLength), file_);
    }
    // A block is position, count, then the bytes. For a 10000-byte file, a request at 8192 for
    // 4096 bytes gives count 1808, and 8192 + 1808 reaches the size, so the reader closes and is
    // complete.
    std::string block;
    PutU32LE(&block, p);
    PutU32LE(&block, static_cast<uint32_t>(n));
    block.append(buffer, n);
    send(std::move(block));
    if (size_ < (uint64_t{1} << 32) && p + n >= size_) {
      Close();
      // Complete means that the last block was handed to send, which merely queues it on the
      // links; it may not have arrived yet.
      isComplete = true;
    }
  }
  void Close() {
    if (file_ != nullptr) std::fclose(file_);
    // A null file marks the reader as finished: later requests return at once, and the destructor
    // doesn't close it twice.
    file_ = nullptr;
  }

  std::FILE* file_;
  uint64_t size_ = 0;
  bool isPaused_ = false;
  uint32_t keptPosition_ = 0;
  uint32_t keptLength_ = 0;
};

// The block writer: asks for 4096 bytes at its position, writes each block where it says, moves
// on past it, and gives the data file the target's name once the total is reached.
class LiteralPeer::Writer {
 public:
  Writer(std::string target, uint32_t total) : target_(std::move(target)), total_(total) {
    // Data is collected under a .bak name, so the target name appears only after the total is
    // reached. A failed open shows in IsOpen.
    file_ = std::fopen((target_ + ".bak").c_str(), "wb");
  }
  ~Writer() {
    if (file_ != nullptr) std::fclose(file_);
  }

  bool IsOpen() const { return file_ != nullptr; }
  bool isComplete = false;

  std::string Request() const {
    std::string request;
    PutU32LE(&request, position_);
    PutU32LE(&request, kBlockLength);
    return request;
  }
  // The next request, or nothing once the file is complete.
  std::string OnData(const std::string& block) {
    // The file is null after completion, so a late block asks for nothing more. The length check
    // also keeps size() - 8 below from wrapping.
    if (file_ == nullptr || block.size() < 8) return {};
    const uint32_t p = U32LE(block.data());
    // The block's own length is trusted, but never read past what came.
    const uint32_t n =
        std::min<uint32_t>(U32LE(block.data() + 4), static_cast<uint32_t>(block.size() - 8));
    if (std::fseek(file_, static_cast<long>(p), SEEK_SET) == 0) {
      std::fwrite(block.data() + 8, 1, n, file_);
    }
    // The position follows the block received, not the request made. With a total of 10000, full
    // blocks at 0 and 4096 lead to requests at 4096 and 8192; the last 1808 bytes bring it to
    // 10000 and end the transfer. An empty block at the current position makes the same request go
    // out again.
    position_ = p + n;
    if (position_ < total_) return Request();
    // Closing comes before the rename, because it flushes buffered bytes and some platforms refuse
    // to rename an open file.
    std::fclose(file_);
    file_ = nullptr;
    std::rename((target_ + ".bak").c_str(), target_.c_str());
    isComplete = true;
    return {};
  }

 private:
  const std::string target_;
  const uint32_t total_;
  std::FILE* file_ = nullptr;
  uint32_t position_ = 0;
};

LiteralPeer::LiteralPeer(NetworkFactory& network, uint32_t userId)
    : network_(network), userId_(userId) {
  // Port 0 leaves the choice to the network; the port obtained is read back below.
  socket_ = network_.CreateUdpClient(this, 0);
  if (socket_ != nullptr) port_ = socket_->GetLocalPort();
}

LiteralPeer::~LiteralPeer() {
  if (socket_ != nullptr) socket_->Release();
}

// Doesn't take lock_: it runs inside calls that hold it already, and a std::mutex can't be locked
// twice by one thread.
void LiteralPeer::Send(const std::string& bytes, uint32_t address, uint16_t port) {
  if (socket_ != nullptr)
    socket_->SendTo(bytes.data(), static_cast<int>(bytes.size()), address, port);
}

// The caller holds lock_ and has set role_. Clearing farId_ makes a relay sender connect again for
// the new transfer.
bool LiteralPeer::ServeLocked(const std::string& nativePath, uint32_t channelId, bool waiting) {
  channelId_ = channelId;
  links_.clear();  // a new transfer: its receivers connect anew
  farId_ = 0;
  std::FILE* file = std::fopen(nativePath.c_str(), "rb");
  if (file == nullptr) return false;
  reader_ = std::make_unique<Reader>(file);
  if (waiting) reader_->Pause();
  return true;
}

bool LiteralPeer::Serve(const std::string& nativePath, uint32_t channelId, bool waiting) {
  std::lock_guard<std::mutex> guard(lock_);
  role_ = Role::kDirectSink;
  return ServeLocked(nativePath, channelId, waiting);
}

bool LiteralPeer::ServeThroughRelay(const std::string& nativePath, uint32_t channelId,
                                    uint32_t relayAddress, uint16_t relayPort) {
  std::lock_guard<std::mutex> guard(lock_);
  role_ = Role::kRelaySender;
  farAddress_ = relayAddress;
  farPort_ = relayPort;
  if (!ServeLocked(nativePath, channelId, false)) return false;
  // If this connect gets lost, Housekeeping repeats it for as long as farId_ is 0.
  SendConnect();
  return true;
}

void LiteralPeer::Resume() {
  std::lock_guard<std::mutex> guard(lock_);
  if (reader_) reader_->Resume([this](std::string block) { OnBlock(block); });
}

// Sends nothing itself: the first connect goes out from Pump. farId_ has to be 0 still, because
// any other value counts as a connection already made.
bool LiteralPeer::Pull(uint32_t channelId, uint32_t hubAddress, uint16_t hubPort,
                       const std::string& nativeTarget, uint32_t total) {
  std::lock_guard<std::mutex> guard(lock_);
  role_ = Role::kDirectReceiver;
  channelId_ = channelId;
  farAddress_ = hubAddress;
  farPort_ = hubPort;
  writer_ = std::make_unique<Writer>(nativeTarget, total);
  return writer_->IsOpen();
}

bool LiteralPeer::PullThroughRelay(uint32_t channelId, uint32_t relayAddress, uint16_t relayPort,
                                   const std::string& nativeTarget, uint32_t total) {
  std::lock_guard<std::mutex> guard(lock_);
  role_ = Role::kRelayReceiver;
  channelId_ = channelId;
  farAddress_ = relayAddress;
  farPort_ = relayPort;
  writer_ = std::make_unique<Writer>(nativeTarget, total);
  if (!writer_->IsOpen()) return false;
  SendConnect();
  return true;
}

void LiteralPeer::SendConnect() {
  switch (role_) {
    case Role::kDirectReceiver:
      Send(Row(kConnect, {kReceiverId, channelId_, userId_}), farAddress_, farPort_);
      break;
    case Role::kRelayReceiver:
      // The relay form, naming no relay: it goes to the sending peer's relay itself.
      Send(Row(kConnect, {kReceiverId, channelId_, 0, 0, 0}), farAddress_, farPort_);
      break;
    case Role::kRelaySender:
      Send(Row(kMcuConnect, {channelId_, kSenderId}), farAddress_, farPort_);
      break;
    // A direct sink has nothing to send here; it waits for receivers to connect.
    default:
      break;
  }
}

void LiteralPeer::Housekeeping() {
  // Zero means that no answer has come yet. It stays so for a direct sink, whose SendConnect does
  // nothing.
  if (farId_ == 0) {
    SendConnect();
    return;
  }
  // After 31 checks the receiver tells its state again.
  if (++keepAliveCount_ <= 30) return;
  keepAliveCount_ = 0;
  // Receivers alone speak up here; a relay sender answers the relay's keep-alives in OnReceive
  // instead.
  if (role_ == Role::kDirectReceiver) {
    Send(Row(kKeepAlive, {farId_}), farAddress_, farPort_);
  } else if (role_ == Role::kRelayReceiver) {
    Send(Row(kRelayStart, {farId_}), farAddress_, farPort_);
    Send(Row(kRelayStart, {farId_}), farAddress_, farPort_);
  }
}

bool LiteralPeer::Pump() {
  std::lock_guard<std::mutex> guard(lock_);
  const uint32_t now = platform::MultimediaTimeMs();
  bool sent = false;
  // The unsigned difference survives a clock wrap: now 5 and last 0xFFFFFF00 give 261 ms.
  if (now - lastHousekeepingMs_ > 1000) {
    lastHousekeepingMs_ = now;
    Housekeeping();
    sent = true;
  }
  // The |= evaluates Turn for each link, where a short-circuit || would starve the links after the
  // first busy one.
  for (auto& link : links_) sent |= link->Turn();
  return sent;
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

void LiteralPeer::OnBlock(const std::string& block) {
  // Every receiver connected gets every block.
  for (auto& link : links_) link->Push(block);
}

void LiteralPeer::OnRequest(const std::string& request) {
  // A request is exactly two little-endian words, position and length.
  if (request.size() != 8 || !reader_) return;
  // Counts requests as they arrive, including those a paused reader keeps or a finished one
  // ignores.
  ++requests_;
  reader_->Request(U32LE(request.data()), U32LE(request.data() + 4),
                   [this](std::string block) { OnBlock(block); });
}

void LiteralPeer::OnReceive(const char* data, int length, uint32_t address, uint16_t port) {
  // Six bytes hold kind, type and the first word, so reading that word below stays inside the
  // data.
  if (length < 6 || static_cast<uint8_t>(data[0]) != kFileKind) return;
  std::lock_guard<std::mutex> guard(lock_);
  const std::string bytes(data, static_cast<size_t>(length));
  const uint32_t first = U32BE(data + 2);
  // Both callbacks are copied into links and outlive this call, so they capture nothing but this.
  // They run with lock_ held and must not take it.
  auto deliverRequest = [this](const std::string& request) { OnRequest(request); };
  auto deliverBlock = [this](const std::string& block) {
    if (!writer_) return;
    const std::string next = writer_->OnData(block);
    if (!next.empty() && !links_.empty()) links_.front()->Push(next);
  };
  switch (static_cast<uint8_t>(data[1])) {
    case kConnect: {  // a direct receiver of the hub connects to this peer's sink
      if (role_ != Role::kDirectSink || length != 14 || !reader_ || U32BE(data + 6) != channelId_) {
        return;
      }
      // A connect repeated from the same endpoint gets its answer again but no second link, which
      // would start a second session and receive each block as well.
      const bool known = std::any_of(links_.begin(), links_.end(),
                                     [&](const auto& link) { return link->IsFrom(address, port); });
      if (!known) {
        std::string header = Row(kSinkData, {first, kSinkId});
        links_.push_back(std::make_unique<Link>(*this, header, address, port, deliverRequest));
      }
      // Two copies, so that the loss of one doesn't cost the receiver a retry.
      Send(Row(kConnectAck, {first, kSinkId}), address, port);
      Send(Row(kConnectAck, {first, kSinkId}), address, port);
      return;
    }
    case kReceiverData:
      if (role_ != Role::kDirectSink || first != kSinkId) return;
      for (auto& link : links_) {
        if (link->IsFrom(address, port)) link->Input(bytes.substr(6));
      }
      return;
    case kKeepAlive:
      if (role_ != Role::kDirectSink || length != 6 || first != kSinkId) return;
      Send(Row(kKeepAliveAck, {kReceiverId, kSinkId}), address, port);
      Send(Row(kKeepAliveAck, {kReceiverId, kSinkId}), address, port);
      return;
    case kConnectAck: {  // the hub's sink, or the relay, answers this peer's receiver
      // The farId_ test drops the second copy of the answer, which would otherwise add another
      // link and another first request.
      if (length != 10 || first != kReceiverId || !writer_ || farId_ != 0 ||
          address != farAddress_ || port != farPort_) {
        return;
      }
      farId_ = U32BE(data + 6);
      std::string header = Row(kReceiverData, {farId_});
      links_.push_back(std::make_unique<Link>(*this, header, address, port, deliverBlock));
      if (role_ == Role::kRelayReceiver) {
        // Its state goes right after the answer.
        Send(Row(kRelayStart, {farId_}), address, port);
        Send(Row(kRelayStart, {farId_}), address, port);
      }
      // This first request starts the exchange; each later one is pushed by deliverBlock after a
      // block was written.
      links_.front()->Push(writer_->Request());
      return;
    }
    case kSinkData:
      if (length < 10 || first != kReceiverId || links_.empty() || U32BE(data + 6) != farId_ ||
          !links_.front()->IsFrom(address, port)) {
        return;
      }
      // This row carries both ids, so its chunk starts at 2 + 4 + 4 = 10; the other data rows have
      // one id and start at 6.
      links_.front()->Input(bytes.substr(10));
      return;
    case kMcuConnectAck: {  // the relay answers this peer's sender
      if (role_ != Role::kRelaySender || length != 14 || first != kSenderId || farId_ != 0) return;
      // From here on Housekeeping stops connecting, and a repeated answer is ignored.
      farId_ = U32BE(data + 6);
      std::string header = Row(kMcuData, {farId_});
      links_.push_back(std::make_unique<Link>(*this, header, address, port, deliverRequest));
      return;
    }
    case kMcuBackData:
      if (role_ != Role::kRelaySender || first != kSenderId || links_.empty() ||
          !links_.front()->IsFrom(address, port)) {
        return;
      }
      links_.front()->Input(bytes.substr(6));
      return;
    case kMcuKeepAlive:
      if (role_ == Role::kRelaySender && length == 6 && first == kSenderId && farId_ != 0) {
        Send(Row(kMcuKeepAliveAck, {farId_}), address, port);
      }
      return;
    default:
      return;
  }
}

}  // namespace velotrix::peerworks::testing
