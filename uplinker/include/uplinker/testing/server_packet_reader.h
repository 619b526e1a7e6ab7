// ServerPacketReader: the server connection's reading of the server's packets (the responses'
// decoder, as the receive thread runs it), for the tests of other libraries that play the
// server's side of a road on a bus and cache root of their own. Link uplinker_testing. One thread
// at a time.
#pragma once

#include <memory>
#include <string_view>

namespace velotrix {

class ICacheData;
class IMessagePump;

namespace testing {

class ServerPacketReader {
 public:
  virtual ~ServerPacketReader() = default;
  // Reads one packet given as its text ("<cmd=PUT_AVCALL><fromuid=2002>..."), as the receive
  // thread reads what the server sent: the caches and the bus get what its handler leaves.
  virtual void Read(std::string_view text) = 0;
};

// A reader on `bus` and `caches`, both borrowed; they outlive the reader.
std::unique_ptr<ServerPacketReader> MakeServerPacketReader(IMessagePump* bus, ICacheData* caches);

}  // namespace testing
}  // namespace velotrix
