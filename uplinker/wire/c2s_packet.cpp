#include "uplinker/wire/c2s_packet.h"

#include <cstring>
#include <new>
#include <utility>

#include "public/number_text.h"

namespace velotrix {
namespace {

constexpr std::string_view kRawGreater = ">";
constexpr std::string_view kEscapedGreater = "/:}";
constexpr size_t kLengthFieldSize = 4;

// The text up to its first zero byte: the frame's text ends there, so nothing after it could
// travel.
std::string_view CText(std::string_view text) {
  const size_t zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

// Replaces every `needle`, searching on after each inserted replacement.
std::string ReplaceAll(std::string_view text, std::string_view needle, std::string_view with) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t hit = text.find(needle); hit != std::string_view::npos;
       hit = text.find(needle, start)) {
    out.append(text, start, hit - start);
    out.append(with);
    start = hit + needle.size();
  }
  out.append(text, start, std::string_view::npos);
  return out;
}

void WriteU32BE(char* out, uint32_t value) {
  out[0] = static_cast<char>(value >> 24);
  out[1] = static_cast<char>(value >> 16);
  out[2] = static_cast<char>(value >> 8);
  out[3] = static_cast<char>(value);
}

uint32_t ReadU32BE(const unsigned char* in) {
  return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) |
         uint32_t{in[3]};
}

}  // namespace

C2SPacket::C2SPacket(std::string_view src, std::string_view cmd, uint32_t fromuid, uint32_t touid) {
  SetSrc(src);
  SetCmd(cmd);
  SetFromUid(fromuid);
  SetToUid(touid);
}

C2SPacket::C2SPacket(const void* data, size_t length) { ParseWire(data, length); }

void C2SPacket::StoreValue(std::string_view key, std::string value) {
  const std::string_view k = CText(key);
  auto it = entries_.lower_bound(k);
  if (it != entries_.end() && it->first == k) {
    it->second = std::move(value);
  } else {
    entries_.emplace_hint(it, std::string(k), std::move(value));
  }
}

void C2SPacket::SetString(std::string_view key, std::string_view value) {
  StoreValue(key, ReplaceAll(CText(value), kRawGreater, kEscapedGreater));
}

void C2SPacket::SetUInt(std::string_view key, uint32_t value) {
  StoreValue(key, std::to_string(value));
}

void C2SPacket::SetInt(std::string_view key, int32_t value) {
  StoreValue(key, std::to_string(value));
}

void C2SPacket::SetUShort(std::string_view key, uint16_t value) {
  StoreValue(key, std::to_string(value));
}

void C2SPacket::SetUChar(std::string_view key, uint8_t value) {
  StoreValue(key, std::to_string(value));
}

void C2SPacket::SetBool(std::string_view key, bool value) { StoreValue(key, value ? "1" : "0"); }

std::string C2SPacket::GetString(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return {};
  return ReplaceAll(it->second, kEscapedGreater, kRawGreater);
}

uint32_t C2SPacket::GetUInt(std::string_view key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? 0 : Strtoul32(it->second);
}

int32_t C2SPacket::GetInt(std::string_view key) const { return static_cast<int32_t>(GetUInt(key)); }

uint16_t C2SPacket::GetUShort(std::string_view key) const {
  return static_cast<uint16_t>(GetUInt(key));
}

uint8_t C2SPacket::GetUChar(std::string_view key) const {
  return static_cast<uint8_t>(GetUInt(key));
}

bool C2SPacket::GetBool(std::string_view key) const { return GetUChar(key) != 0; }

void C2SPacket::SetAttachment(const void* data, size_t length) {
  if (data == nullptr || length == 0) return;
  const char* bytes = static_cast<const char*>(data);
  // Built apart first: `data` may point into the attachment being replaced.
  std::vector<char> copy;
  try {
    copy.assign(bytes, bytes + length);
  } catch (const std::bad_alloc&) {
    attachment_.clear();
    attachment_.shrink_to_fit();
    return;
  }
  attachment_.swap(copy);
}

const char* C2SPacket::GetAttachment(size_t* length) const {
  if (length != nullptr) *length = attachment_.size();
  return attachment_.empty() ? nullptr : attachment_.data();
}

size_t C2SPacket::TextLength() const {
  size_t length = 0;
  for (const auto& [key, value] : entries_) length += key.size() + value.size() + 3;
  return length;
}

void C2SPacket::AppendText(std::string* out) const {
  for (const auto& [key, value] : entries_) {
    out->push_back('<');
    out->append(key);
    out->push_back('=');
    out->append(value);
    out->push_back('>');
  }
}

std::string C2SPacket::ToText() const {
  std::string text;
  text.reserve(TextLength());
  AppendText(&text);
  return text;
}

void C2SPacket::ParseText(std::string_view text) {
  if (text.empty()) return;
  entries_.clear();
  size_t pos = 0;
  while (pos < text.size() && text[pos] == '<') {
    const size_t equals = text.find('=', pos + 1);
    if (equals == std::string_view::npos) break;
    const size_t close = text.find('>', equals + 1);
    if (close == std::string_view::npos) break;
    // SetString of the item; the value ends before the first ">", so escaping has nothing to do.
    StoreValue(text.substr(pos + 1, equals - pos - 1),
               std::string(CText(text.substr(equals + 1, close - equals - 1))));
    pos = close + 1;
  }
}

void C2SPacket::SetTextAndAttachment(std::string_view text, const void* data, size_t length) {
  ParseText(text);
  SetAttachment(data, length);
}

size_t C2SPacket::ToWire(std::string* frame) const {
  frame->clear();
  const size_t textLength = TextLength();
  if (textLength > kMaxTextLength) return 0;
  try {
    frame->reserve(kLengthFieldSize + textLength + 1 + attachment_.size());
    frame->resize(kLengthFieldSize);
    WriteU32BE(frame->data(), static_cast<uint32_t>(textLength + 1));
    AppendText(frame);
    frame->push_back('\0');
    frame->append(attachment_.data(), attachment_.size());
  } catch (const std::bad_alloc&) {
    frame->clear();
    return 0;
  }
  return frame->size();
}

void C2SPacket::ParseWire(const void* data, size_t length) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  if (bytes == nullptr) length = 0;
  size_t position = 0;
  std::string_view text;
  if (length >= kLengthFieldSize) {
    const uint32_t n = ReadU32BE(bytes);
    position = kLengthFieldSize;
    const size_t remaining = length - position;
    if (n != 0 && remaining >= n && bytes[position + n - 1] == 0) {
      text = CText(std::string_view(reinterpret_cast<const char*>(bytes + position), n));
      position += n;
    }
  }
  ParseText(text);
  if (position < length) SetAttachment(bytes + position, length - position);
}

}  // namespace velotrix
