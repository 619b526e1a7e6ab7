#include "public/pbGenerated/pb_io.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <limits>

namespace velotrix::pb {
namespace {

using google::protobuf::internal::WireFormatLite;

// Length of the run of complete, well-formed fields at the start of `bytes`.
// 08 05 12 05 61 (data claims 5 bytes, has 1) -> 2.
int WellFormedPrefixLength(std::string_view bytes) {
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(bytes.data()),
                                               static_cast<int>(bytes.size()));
  int length = 0;
  // ReadTag gives 0 at the end and for a malformed tag; SkipField fails on a cut-short value, an
  // invalid wire type and an end-group tag without its start.
  for (uint32_t tag = input.ReadTag(); tag != 0; tag = input.ReadTag()) {
    if (!WireFormatLite::SkipField(&input, tag)) break;
    length = input.CurrentPosition();
  }
  return length;
}

}  // namespace

std::string Serialize(const google::protobuf::MessageLite& message) {
  return message.SerializePartialAsString();
}

namespace detail {

bool ParsePartial(std::string_view bytes, google::protobuf::MessageLite* message) {
  // The runtime takes an int length; a longer input cannot be a message of this system.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    message->Clear();
    return false;
  }
  if (message->ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size()))) return true;
  // The runtime's fast parser fills a field cut short by the end of the input with bytes from
  // beyond it. Keep the fields read before the fault and nothing of the faulty one: parse again
  // up to the end of the last complete field.
  if (!message->ParsePartialFromArray(bytes.data(), WellFormedPrefixLength(bytes))) {
    message->Clear();
  }
  return false;
}

}  // namespace detail
}  // namespace velotrix::pb
