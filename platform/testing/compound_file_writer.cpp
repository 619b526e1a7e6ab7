/*
 * Builds in memory a small compound file that carries the given stream names: a header, one FAT
 * sector and one directory sector of 512 bytes each, 1536 bytes in all. The streams are empty, so
 * only their directory entries exist. Multi-byte values go in little-endian through PutU16 and
 * PutU32.
 */
#include "platform/testing/compound_file_writer.h"

namespace velotrix::testing {
namespace {

void PutU16(std::string& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<char>(value);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

void PutU32(std::string& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

void PutEntry(std::string& bytes, size_t offset, std::u16string_view name, uint8_t type,
              uint32_t right, uint32_t child) {
  for (size_t i = 0; i < name.size(); ++i) PutU16(bytes, offset + 2 * i, name[i]);
  // The length is in bytes and counts the terminating zero: "Root Entry" has 10 units, so 22. The
  // caller cuts stream names to 31 units, which with the zero fill the 64 bytes before this field.
  PutU16(bytes, offset + 64, static_cast<uint16_t>((name.size() + 1) * 2));
  bytes[offset + 66] = static_cast<char>(type);
  bytes[offset + 67] = 1;                   // black
  PutU32(bytes, offset + 68, 0xFFFFFFFF);   // left sibling
  PutU32(bytes, offset + 72, right);        // right sibling
  PutU32(bytes, offset + 76, child);        // child
  PutU32(bytes, offset + 116, 0xFFFFFFFE);  // starting sector: none (empty stream)
}

}  // namespace

std::string MakeCompoundFile(const std::vector<std::u16string>& streamNames) {
  // Header, sector 0 (the FAT), sector 1 (the directory).
  std::string bytes(512 * 3, '\0');
  bytes.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  PutU16(bytes, 0x18, 0x003E);
  PutU16(bytes, 0x1A, 3);
  PutU16(bytes, 0x1C, 0xFFFE);
  PutU16(bytes, 0x1E, 9);
  PutU16(bytes, 0x20, 6);
  PutU32(bytes, 0x2C, 1);           // FAT sectors
  PutU32(bytes, 0x30, 1);           // first directory sector
  PutU32(bytes, 0x38, 4096);        // mini stream cut-off
  PutU32(bytes, 0x3C, 0xFFFFFFFE);  // no mini FAT
  PutU32(bytes, 0x44, 0xFFFFFFFE);  // no DIFAT sectors
  // Sector n starts at byte 512 * (n + 1), so sector 0, the FAT, is at 512.
  for (size_t i = 0; i < 109; ++i) PutU32(bytes, 0x4C + 4 * i, i == 0 ? 0 : 0xFFFFFFFF);
  const size_t fat = 512;
  for (size_t i = 0; i < 128; ++i) PutU32(bytes, fat + 4 * i, 0xFFFFFFFF);
  PutU32(bytes, fat, 0xFFFFFFFD);      // sector 0 is a FAT sector
  PutU32(bytes, fat + 4, 0xFFFFFFFE);  // the directory is one sector
  const size_t directory = 1024;
  PutEntry(bytes, directory, u"Root Entry", 5, 0xFFFFFFFF, streamNames.empty() ? 0xFFFFFFFF : 1);
  // The root is entry 0 and the streams form a chain of right siblings: with two names, the root's
  // child is 1, entry 1 points to 2, and entry 2 ends the chain.
  for (size_t i = 0; i < streamNames.size() && i < 3; ++i) {
    const uint32_t next = i + 1 < streamNames.size() ? static_cast<uint32_t>(i + 2) : 0xFFFFFFFF;
    PutEntry(bytes, directory + 128 * (i + 1), streamNames[i].substr(0, 31), 2, next, 0xFFFFFFFF);
  }
  for (size_t i = streamNames.size() + 1; i < 4; ++i) {
    PutU32(bytes, directory + 128 * i + 68, 0xFFFFFFFF);
    PutU32(bytes, directory + 128 * i + 72, 0xFFFFFFFF);
    PutU32(bytes, directory + 128 * i + 76, 0xFFFFFFFF);
  }
  return bytes;
}

}  // namespace velotrix::testing
