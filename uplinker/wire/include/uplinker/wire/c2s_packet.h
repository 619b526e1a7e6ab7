// C2SPacket: the key/value packet of the client-server protocol (text keys with text values, kept
// in ascending byte order of the key, plus an optional binary attachment) and its wire frame.
// A packet has no lock: one thread builds or reads it at a time.
//
// Text form: "<key=value>" per entry in key order; {src IM, cmd LOGIN} -> "<cmd=LOGIN><src=IM>".
// Frame: [u32 BE N = text bytes + 1][text][0x00][attachment]; the attachment is everything after
// the text's zero byte, so the transport delivers each frame whole. Scrambling is c2s_frame.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velotrix {

class C2SPacket {
 public:
  // Largest text a frame can carry: N = text bytes + 1 must fit its u32 length field.
  static constexpr size_t kMaxTextLength = UINT32_MAX - 1;

  C2SPacket() = default;
  // Sets "src", "cmd", "fromuid" and "touid" as SetSrc, SetCmd, SetFromUid and SetToUid do.
  C2SPacket(std::string_view src, std::string_view cmd, uint32_t fromuid, uint32_t touid);
  // ParseWire of a descrambled frame of `length` bytes (the caller keeps `data`).
  C2SPacket(const void* data, size_t length);
  // Copies carry the same entries and their own copy of the attachment.
  C2SPacket(const C2SPacket& other) = default;
  C2SPacket& operator=(const C2SPacket& other) = default;
  C2SPacket(C2SPacket&& other) noexcept = default;
  C2SPacket& operator=(C2SPacket&& other) noexcept = default;
  ~C2SPacket() = default;

  // Setters replace the value of an existing key. Texts (keys and values) end at their first zero
  // byte, as the frame's text does: a value holding 0x00 could not travel whole.
  // The value with every ">" stored as "/:}": SetString("a", "x>y") -> "<a=x/:}y>".
  void SetString(std::string_view key, std::string_view value);
  void SetUInt(std::string_view key, uint32_t value);    // "%u"
  void SetInt(std::string_view key, int32_t value);      // "%d"
  void SetUShort(std::string_view key, uint16_t value);  // "%d"
  void SetUChar(std::string_view key, uint8_t value);    // "%d"
  void SetBool(std::string_view key, bool value);        // "1" or "0"
  void SetSrc(std::string_view value) { SetString("src", value); }
  void SetCmd(std::string_view value) { SetString("cmd", value); }
  void SetFromUid(uint32_t value) { SetUInt("fromuid", value); }
  void SetToUid(uint32_t value) { SetUInt("touid", value); }

  // Getters never create an entry; an absent key reads as empty text, 0 or false.
  // GetString turns every "/:}" back into ">". The numeric getters read the value as strtoul does
  // with a 32-bit unsigned long (" 42x" -> 42, "-1" -> 4294967295, "abc" -> 0) and keep the low 32,
  // 16 or 8 bits: GetUShort of "65537" is 1, GetBool of "256" is false.
  std::string GetString(std::string_view key) const;
  uint32_t GetUInt(std::string_view key) const;
  int32_t GetInt(std::string_view key) const;
  uint16_t GetUShort(std::string_view key) const;
  uint8_t GetUChar(std::string_view key) const;
  bool GetBool(std::string_view key) const;
  std::string GetSrc() const { return GetString("src"); }
  std::string GetCmd() const { return GetString("cmd"); }
  uint32_t GetFromUid() const { return GetUInt("fromuid"); }
  uint32_t GetToUid() const { return GetUInt("touid"); }

  // The number of entries (distinct keys).
  size_t KeyCount() const { return entries_.size(); }

  // Keeps a copy of `length` bytes as the attachment, replacing the old one. Does nothing when
  // data is null or length is 0. When the copy cannot be allocated the packet has no attachment.
  void SetAttachment(const void* data, size_t length);
  // The attachment's bytes (valid until the packet changes), null when there is none; *length
  // receives their count (0 without attachment). `length` may be null.
  const char* GetAttachment(size_t* length) const;

  // The text form; empty for a packet without entries.
  std::string ToText() const;
  // Reads a text form. An empty text changes nothing; otherwise the entries are replaced by the
  // complete items "<key=value>" read from the start. Reading stops at a character other than "<"
  // where an item should begin, or at an item lacking its "=" or ">"; the items read before stay.
  // "<a=1><b=2>xx<c=3>" -> a, b. "<a=1><b=2" -> a. "<k=x=y>" -> k = "x=y".
  void ParseText(std::string_view text);
  // ParseText, then SetAttachment.
  void SetTextAndAttachment(std::string_view text, const void* data, size_t length);

  // Replaces *frame with the unscrambled frame and returns its length, 4 + N + attachment bytes.
  // An empty packet gives 00 00 00 01 00. Returns 0 with *frame empty when the text is longer than
  // kMaxTextLength or memory runs out.
  size_t ToWire(std::string* frame) const;
  // Reads a descrambled frame. The text is taken only when the length field N is not 0, the N
  // bytes after it arrived and the last of them is 0x00 (the text then ends at the first 0x00);
  // otherwise no text is read and the position stays after the length field (at 0 when fewer than
  // 4 bytes arrived). The text goes through ParseText; any bytes after the position become the
  // attachment. No byte outside [data, data + length) is read.
  //   00 00 00 05 "<a=1>" 00 -> a = 1. 00 00 00 09 "<a=1>" 00 -> no entries, attachment "<a=1>" 00.
  void ParseWire(const void* data, size_t length);
  // The packet becomes the one ParseWire makes of a frame whose bytes after the length field
  // were XORed with `mask` repeated (byte 4 + i with mask[i % mask.size()]; an empty mask leaves
  // them as they are), as a new packet would. The bytes are unmasked as they are copied into the
  // packet's own buffers, whose memory a packet read again keeps: a receiver that reuses one
  // packet allocates nothing per frame. The caller's bytes stay as they are.
  void AssignWire(const void* data, size_t length, std::span<const uint8_t> mask);

 private:
  // Where a key or a value lies in text_.
  struct Span {
    size_t offset;
    size_t length;
  };
  struct Entry {
    Span key;
    Span value;
  };

  std::string_view View(Span span) const { return {text_.data() + span.offset, span.length}; }
  // Text bytes ToText would produce.
  size_t TextLength() const;
  // Writes the text form at `out` (TextLength() bytes) and returns its end.
  char* WriteText(char* out) const;
  // The entry of `key`, or null.
  const Entry* Find(std::string_view key) const;
  // Sets `key` (without zero bytes) to `value` (escaped); neither may view text_.
  void Store(std::string_view key, std::string_view value);
  // Where `key` belongs in entries_; *found tells whether it is there.
  std::vector<Entry>::iterator Position(std::string_view key, bool* found);
  Span Append(std::string_view bytes);
  // Rewrites text_ without the bytes of replaced values once they outweigh the live ones.
  void CompactIfWasteful();
  // Reads the items of text_ in place (ParseText's rules); `mayHoldZero` is false when text_ is
  // already cut at its first zero byte.
  void ParseOwnText(bool mayHoldZero);

  // A flat ordered map: entries_ sorted by key in unsigned byte order (std::string's), keys
  // distinct, each key and value a span of text_. A received text is copied once and its entries
  // point into it; a set value is appended, and the value it replaces stays as waste_ until
  // CompactIfWasteful. Values are stored escaped: none holds ">".
  std::string text_;
  size_t waste_ = 0;
  std::vector<Entry> entries_;
  // Empty when the packet has no attachment.
  std::vector<char> attachment_;
};

}  // namespace velotrix
