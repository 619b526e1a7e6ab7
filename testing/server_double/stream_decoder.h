// The stand-in server's side of the stream framing: a connection opens with one control message
// [u32 BE code][u32 BE body length][body]; every later message is [u32 BE length][bytes]. The
// decoder takes bytes as they arrive and hands out whole messages; it never trusts a length above
// its cap. One decoder per connection, used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velotrix::server {

// The same caps as the networking library's.
inline constexpr uint32_t kMaxControlBodyLength = 64 * 1024;
inline constexpr uint32_t kMaxMessageLength = 16 * 1024 * 1024;

class StreamDecoder {
 public:
  enum class Kind {
    kNeedMore,  // no whole message yet
    kControl,   // the opening: `code` and `bytes` (the body)
    kMessage,   // one later message in `bytes`
    kBad,       // a length above its cap: the connection is to be closed; sticky
  };
  struct Item {
    Kind kind = Kind::kNeedMore;
    uint32_t code = 0;
    std::string bytes;
  };

  void Append(const char* data, size_t length) { buffer_.append(data, length); }
  // The next whole message, or kNeedMore / kBad.
  Item Next();

 private:
  std::string buffer_;
  size_t offset_ = 0;  // bytes of buffer_ already handed out
  bool controlSeen_ = false;
  bool bad_ = false;
};

// [u32 BE code][u32 BE length][body].
std::string ControlMessage(uint32_t code, std::string_view body);
// [u32 BE length][bytes].
std::string StreamMessage(std::string_view bytes);

}  // namespace velotrix::server
