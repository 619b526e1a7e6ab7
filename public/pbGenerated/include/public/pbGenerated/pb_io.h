// The one serialize/parse helper for every protobuf-lite message of the system. Messages cross
// borders with required fields unset, and consumers use what a failed parse read, so only the
// Partial forms of the runtime are used, here and nowhere else. Free functions; a message belongs
// to the thread that uses it.
#pragma once

#include <google/protobuf/message_lite.h>

#include <string>
#include <string_view>

namespace velotrix::pb {

// The present fields of `message` in the binary encoding, in field-number order, whether or not its
// required fields are all set. Empty for an empty message, and for one above 2 GiB, which the
// runtime refuses. cache.Msg {type 29, data " "} -> 08 1D 12 01 20.
std::string Serialize(const google::protobuf::MessageLite& message);

namespace detail {
// Clears `message`, then reads `bytes` into it without checking required fields; false when the
// bytes are malformed or truncated, with the fields decoded before the fault kept set.
bool ParsePartial(std::string_view bytes, google::protobuf::MessageLite* message);
}  // namespace detail

// Parses `bytes` into `message`, cleared first. Returns false when the bytes are malformed or
// truncated or a required field is absent at the end; every field decoded is kept either way, and
// an absent field reads as its default. Unknown field numbers, known numbers with another wire type
// and enum values outside their enum are dropped: they are not kept, so they never travel on when
// the message is serialized again. 12 01 61 as cache.Msg -> false, data "a", type absent (reads 0).
// `M` is a generated lite message class.
template <typename M>
bool Parse(std::string_view bytes, M* message) {
  const bool wellFormed = detail::ParsePartial(bytes, message);
  // Lite keeps what it skipped as raw bytes; the system keeps none of it.
  if (!message->unknown_fields().empty()) message->mutable_unknown_fields()->clear();
  return wellFormed && message->IsInitialized();
}

}  // namespace velotrix::pb
