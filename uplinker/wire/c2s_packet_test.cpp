/*
 * Checks C2SPacket by moving packets between their three forms: stored entries, the `<key=value>`
 * text, and the frame of a 4-byte big-endian length, the text with its closing zero, and the
 * attachment bytes. WireOf produces a frame, ParseExact reads one back into a new packet, and
 * AttachmentOf turns the attachment into a comparable string. The tests compare ToText rather than
 * single entries where order matters, since it shows sorting, escaping and replacement at once.
 * Tables of cases cover number reading and malformed texts or frames. Each test builds its own
 * packets, so none depends on another having run.
 */
#include "uplinker/wire/c2s_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "public/pbGenerated/testing/hex_test_util.h"
#include "public/text_join.h"

namespace velotrix {
namespace {

using pb::test_util::FromHex;
using pb::test_util::ToHex;

// The size check also holds when ToWire gives up, as that returns 0 and clears the frame. A
// refused packet therefore shows up as an empty string in the caller's comparison, not as a
// failure here.
std::string WireOf(const C2SPacket& packet) {
  std::string frame;
  const size_t length = packet.ToWire(&frame);
  EXPECT_EQ(length, frame.size());
  return frame;
}

std::string AttachmentOf(const C2SPacket& packet) {
  // Starts at a value no test expects, so a GetAttachment that left the length unwritten would be
  // noticed.
  size_t length = 99;
  const char* data = packet.GetAttachment(&length);
  if (data == nullptr) {
    EXPECT_EQ(length, 0u);
    // A marker for "no attachment", which the case tables also use. An attachment holding exactly
    // these six characters would look the same, so don't use them as test data.
    return "<none>";
  }
  return std::string(data, length);
}

// Parses `frame` from an exactly sized heap block, so that a read past its end is a fault that
// the address sanitizer reports.
C2SPacket ParseExact(std::string_view frame) {
  auto block = std::make_unique<char[]>(frame.size());
  std::memcpy(block.get(), frame.data(), frame.size());
  // The block is freed on return, so the packet must own copies of its text and attachment; a view
  // kept into the frame would dangle. An empty frame is passed as null, which covers that input
  // too.
  return C2SPacket(frame.empty() ? nullptr : block.get(), frame.size());
}

TEST(C2SPacket, EmptyPacketIsFiveByteFrame) {
  C2SPacket packet;
  EXPECT_EQ(packet.ToText(), "");
  // The length field counts the closing zero, so an empty text still has length 1: 4 + 1 bytes in
  // all.
  EXPECT_EQ(ToHex(WireOf(packet)), "00 00 00 01 00");
}

// `<cmd=LOGIN>` is 11 bytes and `<src=IM>` is 8, giving 19; the length field reads 0x14, or 20,
// with the closing zero. Src is set first but cmd is written first, as entries are kept in key
// order.
TEST(C2SPacket, LoginOnlyPacketIsNineteenBytesOfText) {
  C2SPacket packet;
  packet.SetSrc("IM");
  packet.SetCmd("LOGIN");
  EXPECT_EQ(packet.ToText(), "<cmd=LOGIN><src=IM>");
  EXPECT_EQ(ToHex(WireOf(packet)),
            "00 00 00 14 3C 63 6D 64 3D 4C 4F 47 49 4E 3E 3C 73 72 63 3D 49 4D 3E 00");
}

TEST(C2SPacket, EntriesComeOutInKeyOrderAndSecondSetWins) {
  C2SPacket packet("IM", "MESSAGE", 7, 9);
  packet.SetToUid(10);
  EXPECT_EQ(packet.ToText(), "<cmd=MESSAGE><fromuid=7><src=IM><touid=10>");
  // Byte order, not case-insensitive order: upper case sorts before lower case, "\xE4" last.
  C2SPacket bytes;
  bytes.SetString("b", "1");
  // 0xE4 is negative where char is signed, so a plain char comparison would put this key first
  // instead of last.
  bytes.SetString("\xE4", "2");
  bytes.SetString("B", "3");
  EXPECT_EQ(bytes.ToText(), "<B=3><b=1><\xE4=2>");
}

TEST(C2SPacket, GreaterThanIsEscapedBothWays) {
  C2SPacket packet;
  packet.SetString("msg", "a>b>>c");
  EXPECT_EQ(packet.ToText(), "<msg=a/:}b/:}/:}c>");
  EXPECT_EQ(packet.GetString("msg"), "a>b>>c");

  // A value that holds "/:}" itself reads back with ">" in its place.
  packet.SetString("msg", "x/:}y");
  EXPECT_EQ(packet.GetString("msg"), "x>y");

  // From the wire: the escape in a received text reads as ">".
  C2SPacket received;
  received.ParseText("<msg=1/:}2>");
  EXPECT_EQ(received.GetString("msg"), "1>2");
  EXPECT_EQ(received.ToText(), "<msg=1/:}2>");
}

TEST(C2SPacket, NumericSettersWriteDecimalWithoutEscaping) {
  C2SPacket packet;
  packet.SetUInt("u", 4294967295u);
  packet.SetInt("i", -5);
  packet.SetUShort("s", 65535);
  packet.SetUChar("c", 255);
  packet.SetBool("t", true);
  packet.SetBool("f", false);
  EXPECT_EQ(packet.ToText(), "<c=255><f=0><i=-5><s=65535><t=1><u=4294967295>");
}

TEST(C2SPacket, ValueEndsAtItsFirstZeroByte) {
  // A zero inside a value would end the frame's text there and lose every later entry.
  C2SPacket packet;
  // The explicit length of 8 gets the zero and "there" into the view; a plain literal would
  // already stop after "hi".
  packet.SetString("msg", std::string_view("hi\0there", 8));
  packet.SetString("touid", "5");
  EXPECT_EQ(packet.GetString("msg"), "hi");
  C2SPacket back = ParseExact(WireOf(packet));
  EXPECT_EQ(back.GetString("touid"), "5");
}

// The narrower getters cut down the 32-bit result instead of clamping it: 65537 reads as 1 in 16
// bits, and 3000000000 as 24064, whose low byte is 0. GetBool goes through the 8-bit value, so 256
// reads as false although it isn't zero. Values too large for 32 bits stop at 4294967295, which as
// a signed number is -1.
TEST(C2SPacket, NumericGettersReadLikeStrtoul) {
  struct Case {
    const char* value;
    uint32_t u;
    int32_t i;
    uint16_t s;
    uint8_t c;
    bool b;
  };
  const Case cases[] = {
      {"42", 42, 42, 42, 42, true},
      {"-1", 4294967295u, -1, 65535, 255, true},
      {"12ab", 12, 12, 12, 12, true},
      {"  7", 7, 7, 7, 7, true},
      {"abc", 0, 0, 0, 0, false},
      {"", 0, 0, 0, 0, false},
      {"65537", 65537, 65537, 1, 1, true},
      {"256", 256, 256, 256, 0, false},
      {"4294967296", 4294967295u, -1, 65535, 255, true},
      {"99999999999999999999", 4294967295u, -1, 65535, 255, true},
      {"3000000000", 3000000000u, -1294967296, 24064, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    C2SPacket packet;
    packet.SetString("k", c.value);
    EXPECT_EQ(packet.GetUInt("k"), c.u);
    EXPECT_EQ(packet.GetInt("k"), c.i);
    EXPECT_EQ(packet.GetUShort("k"), c.s);
    EXPECT_EQ(packet.GetUChar("k"), c.c);
    EXPECT_EQ(packet.GetBool("k"), c.b);
  }
}

TEST(C2SPacket, AbsentKeyReadsEmptyAndAddsNoEntry) {
  const C2SPacket packet("IM", "LOGIN", 1, 2);
  EXPECT_EQ(packet.GetString("nope"), "");
  EXPECT_EQ(packet.GetUInt("nope"), 0u);
  EXPECT_EQ(packet.GetInt("nope"), 0);
  EXPECT_EQ(packet.GetUShort("nope"), 0);
  EXPECT_EQ(packet.GetUChar("nope"), 0);
  EXPECT_FALSE(packet.GetBool("nope"));
  // Shows that the lookups above inserted nothing, as a map's operator[] would have done.
  EXPECT_EQ(packet.ToText(), "<cmd=LOGIN><fromuid=1><src=IM><touid=2>");
  EXPECT_EQ(packet.GetSrc(), "IM");
  EXPECT_EQ(packet.GetCmd(), "LOGIN");
  EXPECT_EQ(packet.GetFromUid(), 1u);
  EXPECT_EQ(packet.GetToUid(), 2u);
}

TEST(C2SPacket, ParseTextKeepsCompleteItemsOnly) {
  struct Case {
    const char* text;
    const char* entries;  // ToText of the result
  };
  // Reading stops at the first byte that should open an item but is not "<", so `<c=3>` after "xx"
  // is lost. The key ends at the first "=" and the value at the next ">", which is why "x=y" and
  // "<v" are legal values.
  const Case cases[] = {
      {"<a=1><b=2>xx<c=3>", "<a=1><b=2>"},
      {"<a=1><b=2", "<a=1>"},
      {"<a=1><b", "<a=1>"},
      {"a=1>", ""},
      {"<k=x=y>", "<k=x=y>"},
      {"<k=<v>", "<k=<v>"},
      {"<=empty key>", "<=empty key>"},
      {"<a=>", "<a=>"},
      {"<b=2><a=1><b=3>", "<a=1><b=3>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    C2SPacket packet;
    // An entry from before the parse must be gone afterwards, even when the new text yields no
    // items, as with "a=1>".
    packet.SetString("old", "entry");
    packet.ParseText(c.text);
    EXPECT_EQ(packet.ToText(), c.entries);
  }
}

// The entries live in one sorted table over one text: keys arriving out of order, repeated or
// empty must still come out sorted, the last value winning, through both ways of reading.
TEST(C2SPacket, ReadEntriesAreSortedWithTheLastValueWinning) {
  struct Case {
    const char* text;
    const char* entries;
    size_t keys;
  };
  const Case cases[] = {
      {"<c=3><a=1><b=2>", "<a=1><b=2><c=3>", 3},
      {"<a=1><a=><a=2>", "<a=2>", 1},
      {"<a=1><a=>", "<a=>", 1},
      {"<m=1><z=2><a=3><m=4>", "<a=3><m=4><z=2>", 3},
      {"<ab=1><a=2><a\xFF=3><A=4>", "<A=4><a=2><ab=1><a\xFF=3>", 4},
      {"<=x><b=><=>", "<=><b=>", 2},
      {"<k=long value that is replaced><k=v><j=>", "<j=><k=v>", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    C2SPacket fromText;
    fromText.ParseText(c.text);
    const std::string frame = WireOf(fromText);
    std::string raw = FromHex("00 00 00 00") + c.text + std::string(1, '\0');
    // Patches only the lowest length byte, so a case's text must stay at 254 bytes or fewer.
    raw[3] = static_cast<char>(std::strlen(c.text) + 1);
    // `raw` carries the items unsorted and repeated, while `frame` was written from sorted
    // entries, so reading them covers both insertion in the middle and plain appending.
    for (const C2SPacket& packet : {fromText, ParseExact(raw), ParseExact(frame)}) {
      EXPECT_EQ(packet.ToText(), c.entries);
      EXPECT_EQ(packet.KeyCount(), c.keys);
    }
    // Setting after reading: a new key between the read ones, a read key replaced.
    C2SPacket packet = ParseExact(raw);
    packet.SetString("b0", "new");
    packet.SetString("a", "set");
    EXPECT_EQ(packet.GetString("b0"), "new");
    EXPECT_EQ(packet.GetString("a"), "set");
    EXPECT_EQ(ParseExact(WireOf(packet)).ToText(), packet.ToText());
  }
}

// Each round leaves about 50 to 60 dead bytes in the text, and compaction needs more than 1024 of
// them, so 200 rounds trigger it several times. The varying value lengths shift the offsets that
// compaction has to rewrite.
TEST(C2SPacket, ManyReplacedValuesKeepEveryEntryIntact) {
  // Replaced values are dropped from the packet's text now and then; the entries must survive.
  C2SPacket packet = ParseExact(FromHex("00 00 00 0B") + std::string("<a=1><z=2>\0", 11));
  for (int round = 0; round < 200; ++round) {
    const std::string value(50 + round % 7, static_cast<char>('a' + round % 26));
    packet.SetString("m", value);
    packet.SetInt(JoinText("n", round % 5), round);
    ASSERT_EQ(packet.GetString("m"), value);
  }
  EXPECT_EQ(packet.GetString("a"), "1");
  EXPECT_EQ(packet.GetString("z"), "2");
  // Round 199 is the last with round % 5 == 4, and round 195 the last with remainder 0. The 8 keys
  // are a, z, m and n0 to n4.
  EXPECT_EQ(packet.GetInt("n4"), 199);
  EXPECT_EQ(packet.GetInt("n0"), 195);
  EXPECT_EQ(packet.KeyCount(), 8u);
  const C2SPacket copy(packet);
  EXPECT_EQ(ParseExact(WireOf(copy)).ToText(), packet.ToText());
}

// Empty text returns before anything is cleared, unlike a non-empty text without items, which
// empties the entries.
TEST(C2SPacket, ParseTextOfEmptyTextKeepsEntries) {
  C2SPacket packet("IM", "LOGIN", 1, 1);
  packet.ParseText("");
  EXPECT_EQ(packet.GetCmd(), "LOGIN");
}

TEST(C2SPacket, AttachmentIsCopiedAndKeptAgainstNullOrEmpty) {
  C2SPacket packet;
  EXPECT_EQ(AttachmentOf(packet), "<none>");
  std::string bytes("\x00\x01\xFF", 3);
  packet.SetAttachment(bytes.data(), bytes.size());
  bytes[0] = 'x';  // the packet holds its own copy
  EXPECT_EQ(AttachmentOf(packet), std::string("\x00\x01\xFF", 3));

  packet.SetAttachment(nullptr, 5);
  packet.SetAttachment("zz", 0);
  EXPECT_EQ(AttachmentOf(packet), std::string("\x00\x01\xFF", 3));

  // Replacing the attachment with a part of itself.
  size_t length = 0;
  const char* own = packet.GetAttachment(&length);
  // The source lies inside the buffer being replaced, so the new copy must be complete before the
  // old buffer goes. `own` is dangling after this call.
  packet.SetAttachment(own + 1, length - 1);
  EXPECT_EQ(AttachmentOf(packet), std::string("\x01\xFF", 2));
}

TEST(C2SPacket, CopyHasSameEntriesAndItsOwnAttachment) {
  C2SPacket original("FS", "UPLOAD_DATA", 3, 4);
  original.SetString("name", "a>b");
  original.SetAttachment("data", 4);
  C2SPacket copy(original);
  original.SetAttachment("XXXX", 4);
  original.SetString("name", "changed");
  EXPECT_EQ(copy.ToText(), "<cmd=UPLOAD_DATA><fromuid=3><name=a/:}b><src=FS><touid=4>");
  EXPECT_EQ(AttachmentOf(copy), "data");
}

TEST(C2SPacket, SetTextAndAttachmentParsesThenAttaches) {
  C2SPacket packet;
  packet.SetTextAndAttachment("<cmd=X><src=Y>", "\x01\x02", 2);
  EXPECT_EQ(packet.ToText(), "<cmd=X><src=Y>");
  // Comparing with a plain literal works only because these bytes contain no zero.
  EXPECT_EQ(AttachmentOf(packet), "\x01\x02");
}

TEST(C2SPacket, FrameWithAttachmentRoundTrips) {
  C2SPacket packet;
  packet.SetSrc("FS");
  packet.SetCmd("UPLOAD_DATA");
  // The attachment holds zeros, ">" and the escape sequence to show that it travels raw: neither
  // escaping nor the text's zero ending applies to it.
  const std::string block("\x00\x01\x02\xFF>/:}\n\x00", 10);
  packet.SetAttachment(block.data(), block.size());
  const std::string frame = WireOf(packet);
  EXPECT_EQ(ToHex(frame),
            "00 00 00 1A 3C 63 6D 64 3D 55 50 4C 4F 41 44 5F 44 41 54 41 3E 3C 73 72 63 3D 46 53 "
            "3E 00 00 01 02 FF 3E 2F 3A 7D 0A 00");
  C2SPacket back = ParseExact(frame);
  EXPECT_EQ(back.ToText(), "<cmd=UPLOAD_DATA><src=FS>");
  EXPECT_EQ(AttachmentOf(back), block);
}

// When the length is zero, too large, or doesn't lead to a zero byte, no text is read and whatever
// follows the length field becomes the attachment. Frames under four bytes become attachment
// whole. Once the length is accepted, its bytes are consumed even if they yield no entries:
// "<a\0=1" is cut to "<a", which has no "=", and leaves no attachment.
TEST(C2SPacket, ParseWireChecksEveryLengthAgainstWhatArrived) {
  struct Case {
    const char* name;
    // Held as std::string because frames and attachments contain zeros, at which a C string would
    // end.
    std::string frame;
    const char* entries;
    std::string attachment;
  };
  const std::string body("<a=1>\0", 6);
  const Case cases[] = {
      {"whole frame", FromHex("00 00 00 06") + body, "<a=1>", "<none>"},
      {"empty", "", "", "<none>"},
      {"one byte", FromHex("00"), "", std::string("\0", 1)},
      {"three bytes", FromHex("00 00 01"), "", FromHex("00 00 01")},
      {"length only", FromHex("00 00 00 06"), "", "<none>"},
      {"zero length", FromHex("00 00 00 00") + body, "", body},
      {"length one past the end", FromHex("00 00 00 07") + body, "", body},
      {"length of 4 GiB - 1", FromHex("FF FF FF FF") + body, "", body},
      {"length 2^31", FromHex("80 00 00 00") + body, "", body},
      {"text without its zero", FromHex("00 00 00 05") + "<a=1>", "", "<a=1>"},
      {"zero inside the text", FromHex("00 00 00 06") + std::string("<a\0=1\0", 6), "", "<none>"},
      {"text then attachment", FromHex("00 00 00 06") + body + "xy", "<a=1>", "xy"},
      {"text of one zero", FromHex("00 00 00 01 00"), "", "<none>"},
      {"garbage text", FromHex("00 00 00 04") + std::string("zz>\0", 4), "", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    C2SPacket packet = ParseExact(c.frame);
    EXPECT_EQ(packet.ToText(), c.entries);
    EXPECT_EQ(AttachmentOf(packet), c.attachment);
  }
}

TEST(C2SPacket, ParseWireOfNullReadsNothing) {
  // The claimed 12 bytes must not be read: a null pointer makes the length count as 0.
  C2SPacket packet(nullptr, 12);
  EXPECT_EQ(packet.ToText(), "");
  EXPECT_EQ(AttachmentOf(packet), "<none>");
}

TEST(C2SPacket, KeyCountCountsDistinctKeys) {
  C2SPacket packet;
  EXPECT_EQ(packet.KeyCount(), 0u);
  packet.ParseText("<a=1><b=2><a=3>");
  EXPECT_EQ(packet.KeyCount(), 2u);
  packet.SetString("c", "x");
  EXPECT_EQ(packet.KeyCount(), 3u);
}

}  // namespace
}  // namespace velotrix
