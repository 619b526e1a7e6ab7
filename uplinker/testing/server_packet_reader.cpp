/*
 * Feeds server text straight to a response decoder, with no connection involved. Each Read is a
 * complete read of one packet without an attachment, so the decoder's end-of-read step has run
 * before Read returns.
 */
#include "uplinker/testing/server_packet_reader.h"

#include "c2s_response_decoder.h"
#include "uplinker/wire/c2s_packet.h"

namespace velotrix::testing {
namespace {

class DecoderReader final : public ServerPacketReader {
 public:
  DecoderReader(IMessagePump* bus, ICacheData* caches) : decoder_(bus, caches) {}

  void Read(std::string_view text) override {
    C2SPacket packet;
    packet.SetTextAndAttachment(text, nullptr, 0);
    decoder_.Dispatch(packet);
    decoder_.EndOfRead();
  }

 private:
  C2SResponseDecoder decoder_;
};

}  // namespace

std::unique_ptr<ServerPacketReader> MakeServerPacketReader(IMessagePump* bus, ICacheData* caches) {
  return std::make_unique<DecoderReader>(bus, caches);
}

}  // namespace velotrix::testing
