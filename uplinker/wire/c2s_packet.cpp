#include "uplinker/wire/c2s_packet.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "public/number_text.h"

namespace velotrix {
namespace {

constexpr std::string_view kRawGreater = ">";
constexpr std::string_view kEscapedGreater = "/:}";
constexpr size_t kLengthFieldSize = 4;
// Entries reserved when a text is read: a chat message has about a dozen, most packets fewer.
constexpr size_t kTypicalEntries = 16;
// Bytes of replaced values a packet keeps before it compacts its text.
constexpr size_t kWasteSlack = 1024;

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

// a < b as std::string orders them: by unsigned byte, a prefix first. Inline, as keys are a few
// bytes and a library call per comparison costs more than the comparison.
bool KeyBefore(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

char* Put(char* out, std::string_view text) {
  // An empty view may carry a null pointer, which memcpy must not be given even for no bytes.
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return out + text.size();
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

const C2SPacket::Entry* C2SPacket::Find(std::string_view key) const {
  // No stored key holds a zero byte, so a key that does matches none.
  auto it = std::lower_bound(
      entries_.begin(), entries_.end(), key,
      [this](const Entry& entry, std::string_view k) { return KeyBefore(View(entry.key), k); });
  return it != entries_.end() && View(it->key) == key ? &*it : nullptr;
}

std::vector<C2SPacket::Entry>::iterator C2SPacket::Position(std::string_view key, bool* found) {
  *found = false;
  // A received text comes in key order: each key lands after the last.
  if (entries_.empty() || KeyBefore(View(entries_.back().key), key)) return entries_.end();
  auto it = std::lower_bound(
      entries_.begin(), entries_.end(), key,
      [this](const Entry& entry, std::string_view k) { return KeyBefore(View(entry.key), k); });
  *found = View(it->key) == key;
  return it;
}

C2SPacket::Span C2SPacket::Append(std::string_view bytes) {
  const Span span{text_.size(), bytes.size()};
  text_.append(bytes);
  return span;
}

void C2SPacket::Store(std::string_view key, std::string_view value) {
  bool found = false;
  auto it = Position(key, &found);
  if (found) {
    waste_ += it->value.length;
    it->value = Append(value);
  } else {
    const Span keySpan = Append(key);
    entries_.insert(it, Entry{keySpan, Append(value)});
  }
  CompactIfWasteful();
}

void C2SPacket::CompactIfWasteful() {
  if (waste_ <= kWasteSlack || waste_ <= text_.size() / 2) return;
  std::string packed;
  packed.reserve(text_.size() - waste_);
  for (Entry& entry : entries_) {
    for (Span* span : {&entry.key, &entry.value}) {
      const size_t offset = packed.size();
      packed.append(View(*span));
      span->offset = offset;
    }
  }
  text_.swap(packed);
  waste_ = 0;
}

void C2SPacket::SetString(std::string_view key, std::string_view value) {
  // Escaped apart first: `value` may view this packet's own text.
  Store(CText(key), ReplaceAll(CText(value), kRawGreater, kEscapedGreater));
}

void C2SPacket::SetUInt(std::string_view key, uint32_t value) {
  Store(CText(key), std::to_string(value));
}

void C2SPacket::SetInt(std::string_view key, int32_t value) {
  Store(CText(key), std::to_string(value));
}

void C2SPacket::SetUShort(std::string_view key, uint16_t value) {
  Store(CText(key), std::to_string(value));
}

void C2SPacket::SetUChar(std::string_view key, uint8_t value) {
  Store(CText(key), std::to_string(value));
}

void C2SPacket::SetBool(std::string_view key, bool value) { Store(CText(key), value ? "1" : "0"); }

std::string C2SPacket::GetString(std::string_view key) const {
  const Entry* entry = Find(key);
  if (entry == nullptr) return {};
  return ReplaceAll(View(entry->value), kEscapedGreater, kRawGreater);
}

uint32_t C2SPacket::GetUInt(std::string_view key) const {
  const Entry* entry = Find(key);
  return entry == nullptr ? 0 : Strtoul32(View(entry->value));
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
  for (const Entry& entry : entries_) length += entry.key.length + entry.value.length + 3;
  return length;
}

char* C2SPacket::WriteText(char* out) const {
  for (const Entry& entry : entries_) {
    *out++ = '<';
    out = Put(out, View(entry.key));
    *out++ = '=';
    out = Put(out, View(entry.value));
    *out++ = '>';
  }
  return out;
}

std::string C2SPacket::ToText() const {
  std::string text(TextLength(), '\0');
  WriteText(text.data());
  return text;
}

void C2SPacket::ParseText(std::string_view text) {
  if (text.empty()) return;
  // The items are read in place from one copy of the text.
  text_.assign(text);
  ParseOwnText(true);
}

void C2SPacket::ParseOwnText(bool mayHoldZero) {
  entries_.clear();
  entries_.reserve(kTypicalEntries);
  const std::string_view own(text_);
  size_t pos = 0;
  while (pos < own.size() && own[pos] == '<') {
    const size_t equals = own.find('=', pos + 1);
    if (equals == std::string_view::npos) break;
    const size_t close = own.find('>', equals + 1);
    if (close == std::string_view::npos) break;
    // SetString of the item; the value ends before the first ">", so escaping has nothing to do.
    Span key{pos + 1, equals - pos - 1};
    Span value{equals + 1, close - equals - 1};
    if (mayHoldZero) {
      key.length = CText(View(key)).size();
      value.length = CText(View(value)).size();
    }
    bool found = false;
    auto it = Position(View(key), &found);
    if (found) {
      it->value = value;
    } else {
      entries_.insert(it, Entry{key, value});
    }
    pos = close + 1;
  }
  // What follows the last item is dropped; what lies between the entries' spans is waste.
  text_.resize(pos);
  waste_ = pos;
  for (const Entry& entry : entries_) waste_ -= entry.key.length + entry.value.length;
}

void C2SPacket::SetTextAndAttachment(std::string_view text, const void* data, size_t length) {
  ParseText(text);
  SetAttachment(data, length);
}

size_t C2SPacket::ToWire(std::string* frame) const {
  const size_t textLength = TextLength();
  if (textLength > kMaxTextLength) {
    frame->clear();
    return 0;
  }
  try {
    // Resized without clearing first: a reused frame of the same size is only overwritten.
    frame->resize(kLengthFieldSize + textLength + 1 + attachment_.size());
    char* out = frame->data();
    WriteU32BE(out, static_cast<uint32_t>(textLength + 1));
    out = WriteText(out + kLengthFieldSize);
    *out++ = '\0';
    Put(out, std::string_view(attachment_.data(), attachment_.size()));
  } catch (const std::bad_alloc&) {
    frame->clear();
    return 0;
  }
  return frame->size();
}

void C2SPacket::AssignWire(const void* data, size_t length, std::span<const uint8_t> mask) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  if (bytes == nullptr) length = 0;
  // Frame byte `at` (at >= 4) as it was before the mask.
  auto unmasked = [&](size_t at) -> unsigned char {
    return mask.empty() ? bytes[at] : bytes[at] ^ mask[(at - kLengthFieldSize) % mask.size()];
  };
  // Copies frame bytes [from, from + count) to `out`, unmasking them.
  auto copyUnmasked = [&](char* out, size_t from, size_t count) {
    if (count == 0) return;
    if (mask.empty()) {
      std::memcpy(out, bytes + from, count);
      return;
    }
    size_t phase = (from - kLengthFieldSize) % mask.size();
    for (size_t i = 0; i < count;) {
      // Runs that line up with the whole mask: a fixed inner loop the compiler vectorises.
      if (phase == 0 && mask.size() == 32) {
        for (; count - i >= 32; i += 32) {
          for (size_t k = 0; k < 32; ++k) {
            out[i + k] = static_cast<char>(bytes[from + i + k] ^ mask[k]);
          }
        }
        if (i == count) break;
      }
      out[i] = static_cast<char>(bytes[from + i] ^ mask[phase]);
      ++i;
      if (++phase == mask.size()) phase = 0;
    }
  };

  entries_.clear();
  waste_ = 0;
  attachment_.clear();
  size_t position = 0;
  bool hasText = false;
  if (length >= kLengthFieldSize) {
    const uint32_t n = ReadU32BE(bytes);
    position = kLengthFieldSize;
    const size_t remaining = length - position;
    if (n != 0 && remaining >= n && unmasked(position + n - 1) == 0) {
      // Resized without clearing first: a buffer of the same size is only overwritten.
      text_.resize(n - 1);
      copyUnmasked(text_.data(), position, n - 1);
      hasText = true;
      position += n;
    }
  }
  if (hasText) {
    text_.resize(CText(text_).size());
    ParseOwnText(false);
  } else {
    text_.clear();
  }
  if (position < length) {
    try {
      attachment_.resize(length - position);
    } catch (const std::bad_alloc&) {
      attachment_.clear();
      attachment_.shrink_to_fit();
      return;
    }
    copyUnmasked(attachment_.data(), position, length - position);
  }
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
  if (!text.empty()) {
    text_.assign(text);
    ParseOwnText(false);
  }
  if (position < length) SetAttachment(bytes + position, length - position);
}

}  // namespace velotrix
