/*
 * Plays one chat client over a blocking loopback socket: the calling thread builds packet texts,
 * frames them and writes them, while a reader thread splits the incoming stream and decodes just
 * what a call awaits. The two meet in atomics and in an upload result behind a mutex, which LogIn
 * and UploadEmptyFile poll every 5 ms. LogIn has to come before the other sends, since it writes
 * the control message that opens the stream. A true result from the other sends means the socket
 * took the bytes, not that the server handled them.
 */
#include "burst_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "uplinker/wire/c2s_packet.h"

namespace velotrix::bench {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// An answer that does not come within this never comes.
constexpr milliseconds kAnswerWait{30000};

// A request whose answer comes after everything sent before it has been handled.
constexpr char kMarker[] = "<cmd=GET_MEMBER_LEVEL><src=IM>";
constexpr char kMarkerAnswer[] = "GET_MEMBER_LEVEL";

// Most significant byte first: 258 goes out as 00 00 01 02.
void AppendU32BE(std::string* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(value >> shift));
}

uint32_t ReadU32BE(const char* bytes) {
  uint32_t value = 0;
  // Without the cast a byte of 0x80 or more would be sign-extended where char is signed, and spoil
  // the higher bits.
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[i]);
  return value;
}

}  // namespace

WireSender::WireSender(uint16_t port, FrameKey key) : key_(key) {
  socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(socket_);
    // -1 marks a sender without a connection: no reader thread starts, LogIn returns false and the
    // destructor has nothing to close.
    socket_ = -1;
    return;
  }
  // Otherwise the kernel may hold a small write back until earlier data is acknowledged, and that
  // delay would show in the timings.
  const int on = 1;
  ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  reader_ = std::thread([this] { Read(); });
}

WireSender::~WireSender() {
  // The shutdown wakes a reader blocked in recv, so the join can end. Closing comes last, because
  // the descriptor's number could be reused while the reader still holds it.
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  if (socket_ >= 0) ::close(socket_);
}

bool WireSender::LogIn(const std::string& name, const std::string& password) {
  if (socket_ < 0) return false;
  std::string bytes;
  // The opening control message has code 0 and length 0, so no body; the login frame follows it in
  // the same write.
  AppendU32BE(&bytes, 0);
  AppendU32BE(&bytes, 0);
  AppendPacket(&bytes,
               "<cmd=LOGIN><src=IM><status=1><username=" + name + "><userpass=" + password + ">");
  if (!WriteAll(bytes)) return false;
  const auto deadline = Clock::now() + kAnswerWait;
  while (Clock::now() < deadline && loginRet_.load() == kNoAnswer && !ended_.load()) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  return loginRet_.load() == 0;
}

bool WireSender::SendBurst(uint32_t self, uint32_t to, long first, long last, long markerEvery) {
  // Set before any marker is written, so that no answer arrives while the reader still skips
  // decoding.
  if (markerEvery > 0) countingMarkers_ = true;
  std::string chunk;
  for (long n = first; n <= last; ++n) {
    std::string text = "<cmd=MESSAGE><fontface=Arial><fontsize=10><fromuid=";
    text += std::to_string(self);
    text += "><messagetype=0><msg=b";
    text += std::to_string(n);
    text += "><src=IM><timeclient=1700000000><touid=";
    text += std::to_string(to);
    text += ">";
    AppendPacket(&chunk, text);
    // With messages 1 to 10 and markerEvery 4, markers follow b4 and b8; none covers b9 and b10.
    if (markerEvery > 0 && n % markerEvery == 0) AppendPacket(&chunk, kMarker);
    // Whole packets are gathered up to about 64 KiB to save system calls; the last message flushes
    // what remains.
    if (chunk.size() >= 64 * 1024 || n == last) {
      if (!WriteAll(chunk)) return false;
      chunk.clear();
    }
  }
  return true;
}

bool WireSender::SendGroupBurst(uint32_t groupId, long first, long last) {
  std::string chunk;
  for (long n = first; n <= last; ++n) {
    std::string text = "<cmd=GROUP_MSG><fontface=Arial><fontsize=10><groupid=";
    text += std::to_string(groupId);
    text += "><msg=b";
    text += std::to_string(n);
    text += "><src=GROUP><timeclient=";
    text += std::to_string(static_cast<uint32_t>(std::time(nullptr)));
    text += ">";
    AppendPacket(&chunk, text);
    if (chunk.size() >= 64 * 1024 || n == last) {
      if (!WriteAll(chunk)) return false;
      chunk.clear();
    }
  }
  return true;
}

std::string WireSender::UploadEmptyFile(uint32_t to, const std::string& name) {
  {
    std::lock_guard<std::mutex> guard(uploadLock_);
    // Cleared before the request goes out, so an earlier upload's answer is not taken for this
    // one. Decoding is likewise switched on before the write.
    uploadAnswered_ = false;
  }
  decoding_ = true;
  std::string bytes;
  // The MD5 of no bytes: the server checks the copy against it.
  AppendPacket(&bytes, "<cmd=UPLOAD_REQ><src=FS_UF><userid=" + std::to_string(to) +
                           "><channelid=1><filelength=0>"
                           "<filemd5=d41d8cd98f00b204e9800998ecf8427e><filename=" +
                           name + ">");
  if (!WriteAll(bytes)) return {};
  const auto deadline = Clock::now() + kAnswerWait;
  while (Clock::now() < deadline && !ended_.load()) {
    {
      std::lock_guard<std::mutex> guard(uploadLock_);
      if (uploadAnswered_) return uploadedName_;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  return {};
}

bool WireSender::OfferFile(uint32_t to, const std::string& name, const std::string& localName) {
  std::string bytes;
  AppendPacket(&bytes, "<cmd=ADD_OFFLINE_FILE><src=IM><touid=" + std::to_string(to) +
                           "><filename=" + name + "><localfilename=" + localName + ">");
  return WriteAll(bytes);
}

bool WireSender::CallAudio(uint32_t self, uint32_t to) {
  std::string bytes;
  AppendPacket(&bytes, "<cmd=USER_DATA><fromuid=" + std::to_string(self) +
                           "><src=IM><subcmd=8><touid=" + std::to_string(to) + ">");
  return WriteAll(bytes);
}

// The prefix counts the frame alone, not its own four bytes: a 300-byte frame adds 304 bytes to
// `out`.
void WireSender::AppendPacket(std::string* out, const std::string& text) const {
  C2SPacket packet;
  packet.ParseText(text);
  const std::string frame = EncodeFrame(packet, key_);
  AppendU32BE(out, static_cast<uint32_t>(frame.size()));
  out->append(frame);
}

bool WireSender::WriteAll(const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    // send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed connection
    // into an error return instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(socket_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A recv block may end inside a message or hold several, so `at` steps over the complete ones and
// the unfinished tail stays in `buffer` for the next block.
void WireSender::Read() {
  std::string buffer;
  bool opened = false;
  char block[64 * 1024];
  for (;;) {
    const ssize_t n = ::recv(socket_, block, sizeof(block), 0);
    if (n <= 0) break;
    buffer.append(block, static_cast<size_t>(n));
    size_t at = 0;
    for (;;) {
      if (!opened) {
        if (buffer.size() - at < 8) break;
        // The opening message's length is its second word; its body is skipped unread, once per
        // connection.
        const uint32_t length = ReadU32BE(buffer.data() + at + 4);
        if (buffer.size() - at < 8 + length) break;
        at += 8 + length;
        opened = true;
        continue;
      }
      if (buffer.size() - at < 4) break;
      const uint32_t length = ReadU32BE(buffer.data() + at);
      if (buffer.size() - at < 4 + length) break;
      if (length > 1 && (decoding_.load() || countingMarkers_.load())) {
        Decoded(DecodeFrame(buffer.data() + at + 4, length, key_));
      }
      at += 4 + length;
    }
    buffer.erase(0, at);
  }
  // Lets a waiting LogIn or UploadEmptyFile give up at once instead of at its deadline.
  ended_ = true;
}

// Runs on the reader thread. An UPLOAD_REQ answer without an errcode settles nothing: the wait
// goes on until UPLOAD_OVER.
void WireSender::Decoded(const C2SPacket& packet) {
  const std::string cmd = packet.GetCmd();
  if (cmd == kMarkerAnswer) {
    ++markersAnswered_;
  } else if (cmd == "LOGIN") {
    loginRet_ = packet.GetInt("ret");
    decoding_ = false;
  } else if (cmd == "UPLOAD_OVER" ||
             (cmd == "UPLOAD_REQ" && !packet.GetString("errcode").empty())) {
    std::lock_guard<std::mutex> guard(uploadLock_);
    uploadedName_ = packet.GetString("localfilename");
    uploadAnswered_ = true;
    decoding_ = false;
  }
}

std::vector<long> BurstNumbersOf(const std::string& line) {
  std::vector<long> numbers;
  for (size_t at = line.find("\"b"); at != std::string::npos; at = line.find("\"b", at + 2)) {
    char* end = nullptr;
    const long n = std::strtol(line.c_str() + at + 2, &end, 10);
    // The number must run right up to the closing quote: `"b12" "bye" "b7"` gives {12, 7}.
    if (end != nullptr && *end == '"') numbers.push_back(n);
  }
  return numbers;
}

}  // namespace velotrix::bench
