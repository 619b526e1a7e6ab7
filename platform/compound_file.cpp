/*
 * Tells whether a compound file (OLE2 structured storage) holds a stream of a given name directly
 * under its root. The header is checked first, then the FAT is gathered from the sectors that the
 * header and the DIFAT chain name, then the directory chain is followed through that FAT, and last
 * the root's tree of children is walked. Each stage needs the one before it. Damaged structure
 * gives an error, while a complete walk without a match gives false.
 */
#include "platform/compound_file.h"

#include <vector>

#include "platform/file_system.h"

namespace velotrix::platform {
namespace {

// The array also holds the literal's own terminating zero, so a comparison must name the length 8.
constexpr char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr size_t kHeaderBytes = 512;
constexpr size_t kHeaderDifatEntries = 109;
// Sector numbers above this are markers such as kEndOfChain, never places in the file.
constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr size_t kDirectoryEntryBytes = 128;
constexpr uint8_t kTypeStream = 2;
constexpr uint8_t kTypeRoot = 5;

// Bounds-checked little-endian reads over the file's bytes.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  // Subtracts instead of adding offset and length, so a huge offset cannot wrap round. With 1000
  // bytes, offset 900 and length 100 pass, offset 901 does not.
  bool Has(uint64_t offset, uint64_t length) const {
    return offset <= bytes_.size() && bytes_.size() - offset >= length;
  }
  // Does no check itself: the caller must have established the range with Has.
  uint16_t U16(uint64_t offset) const {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + offset);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
  }
  uint32_t U32(uint64_t offset) const {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + offset);
    // Each byte is widened before its shift, as a top byte of 0x80 or more shifted by 24 would not
    // fit an int.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  }

 private:
  std::string_view bytes_;
};

// Folds a to z only; any other letter must match exactly.
char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; }

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

Status Malformed(const char* what) {
  return Status::Error(std::string("not a compound file: ") + what);
}

}  // namespace

Result<bool> CompoundBytesHaveStream(std::string_view bytes, std::u16string_view streamName) {
  const Reader in(bytes);
  if (!in.Has(0, kHeaderBytes) || bytes.substr(0, 8) != std::string_view(kSignature, 8)) {
    return Malformed("no signature");
  }
  const uint16_t major = in.U16(0x1A);
  const uint16_t sectorShift = in.U16(0x1E);
  if (in.U16(0x1C) != 0xFFFE ||
      !((major == 3 && sectorShift == 9) || (major == 4 && sectorShift == 12))) {
    return Malformed("unknown version or sector size");
  }
  const uint64_t sectorBytes = uint64_t{1} << sectorShift;
  // An upper bound of the sectors the file holds; every chain is shorter.
  const uint64_t sectorCount = bytes.size() / sectorBytes + 1;
  // The header takes the place of one whole sector, so sector 0 starts at sectorBytes: with
  // 512-byte sectors, sector 2 starts at (2 + 1) * 512 = 1536.
  auto sectorOffset = [&](uint32_t sector) { return (uint64_t{sector} + 1) * sectorBytes; };
  auto sectorPresent = [&](uint32_t sector) {
    return sector <= kMaxRegularSector && in.Has(sectorOffset(sector), sectorBytes);
  };

  // The FAT sectors: 109 named in the header, then the DIFAT chain's.
  const uint32_t fatSectorCount = in.U32(0x2C);
  // Refused before the vectors grow, so a damaged count cannot demand memory out of proportion to
  // the file.
  if (fatSectorCount > sectorCount) return Malformed("more FAT sectors than the file holds");
  std::vector<uint32_t> fatSectors;
  for (size_t i = 0; i < kHeaderDifatEntries && fatSectors.size() < fatSectorCount; ++i) {
    fatSectors.push_back(in.U32(0x4C + 4 * i));
  }
  // The last slot of a DIFAT sector holds the next sector's number: 512 bytes give 128 slots, thus
  // 127 entries.
  const uint64_t entriesPerDifat = sectorBytes / 4 - 1;
  uint32_t difat = in.U32(0x44);
  for (uint64_t hops = 0; fatSectors.size() < fatSectorCount; ++hops) {
    if (hops > sectorCount || !sectorPresent(difat)) return Malformed("broken DIFAT chain");
    for (uint64_t i = 0; i < entriesPerDifat && fatSectors.size() < fatSectorCount; ++i) {
      fatSectors.push_back(in.U32(sectorOffset(difat) + 4 * i));
    }
    difat = in.U32(sectorOffset(difat) + 4 * entriesPerDifat);
  }
  // fat[n] is the sector that follows n in its chain. The order of fatSectors matters: with 128
  // entries per sector, the link of sector 130 is entry 2 of the second FAT sector.
  std::vector<uint32_t> fat;
  fat.reserve(fatSectors.size() * (sectorBytes / 4));
  for (uint32_t sector : fatSectors) {
    if (!sectorPresent(sector)) return Malformed("FAT sector outside the file");
    for (uint64_t i = 0; i < sectorBytes / 4; ++i)
      fat.push_back(in.U32(sectorOffset(sector) + 4 * i));
  }

  // The directory: its sectors' entries, in chain order.
  std::vector<uint64_t> entryOffsets;
  uint32_t sector = in.U32(0x30);
  for (uint64_t hops = 0; sector != kEndOfChain; ++hops) {
    // The hop limit ends a chain that loops, and the size check guards the fat[sector] below.
    if (hops > sectorCount || !sectorPresent(sector) || sector >= fat.size()) {
      return Malformed("broken directory chain");
    }
    for (uint64_t offset = 0; offset < sectorBytes; offset += kDirectoryEntryBytes) {
      entryOffsets.push_back(sectorOffset(sector) + offset);
    }
    sector = fat[sector];
  }
  if (entryOffsets.empty() || bytes[entryOffsets[0] + 66] != kTypeRoot) {
    return Malformed("no root entry");
  }

  // The root's children form a tree through the left and right sibling links; every node is
  // visited at most once, so a link that loops ends the walk.
  std::vector<bool> seen(entryOffsets.size(), false);
  std::vector<uint32_t> pending{in.U32(entryOffsets[0] + 76)};
  while (!pending.empty()) {
    const uint32_t id = pending.back();
    pending.pop_back();
    if (id == kNoStream) continue;
    // Reaching an entry a second time is an error, not a quiet end of the walk.
    if (id >= entryOffsets.size() || seen[id]) return Malformed("bad directory link");
    seen[id] = true;
    const uint64_t entry = entryOffsets[id];
    const uint16_t nameBytes = in.U16(entry + 64);
    if (nameBytes > 64 || nameBytes % 2 != 0) return Malformed("bad directory name");
    // The length counts the terminating zero.
    std::u16string name;
    // "Book" has nameBytes 10: i takes 0, 2, 4 and 6, and the zero at 8 is left out. Lengths 0 and
    // 2 both give an empty name.
    for (uint16_t i = 0; i + 2 < nameBytes; i += 2) {
      name.push_back(static_cast<char16_t>(in.U16(entry + i)));
    }
    // The type is tested too, so a storage with the same name does not count.
    if (static_cast<uint8_t>(bytes[entry + 66]) == kTypeStream && SameName(name, streamName)) {
      return true;
    }
    // Only sibling links are followed, not an entry's own child link, so streams inside nested
    // storages are not found. Both sides are always searched, so the result does not depend on the
    // tree's sort order.
    pending.push_back(in.U32(entry + 68));
    pending.push_back(in.U32(entry + 72));
  }
  return false;
}

Result<bool> CompoundFileHasStream(const PathText& path, std::u16string_view streamName) {
  Result<std::string> bytes = ReadWholeFile(path, kMaxCompoundFileBytes);
  if (!bytes.ok()) return bytes.status();
  return CompoundBytesHaveStream(*bytes, streamName);
}

}  // namespace velotrix::platform
