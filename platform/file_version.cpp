#include "platform/file_version.h"

#include <cstring>

#include "platform/file_system.h"

namespace velotrix::platform {
namespace {

// The signature and the structure version 1.0 that open the block, little-endian.
constexpr char kBlockStart[] = "\xBD\x04\xEF\xFE\x00\x00\x01\x00";
constexpr size_t kBlockStartBytes = 8;
constexpr size_t kBlockBytes = 52;

uint32_t ReadU32LE(std::string_view bytes, size_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void AppendU32LE(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

}  // namespace

std::optional<FileVersion> FindFileVersion(std::string_view bytes) {
  const std::string_view start(kBlockStart, kBlockStartBytes);
  for (size_t at = bytes.find(start); at != std::string_view::npos;
       at = bytes.find(start, at + 1)) {
    if (bytes.size() - at < kBlockBytes) return std::nullopt;
    return FileVersion{ReadU32LE(bytes, at + 8), ReadU32LE(bytes, at + 12)};
  }
  return std::nullopt;
}

std::optional<FileVersion> ReadFileVersion(const PathText& path) {
  Result<std::string> bytes = ReadWholeFile(path, kMaxVersionedFileBytes);
  if (!bytes.ok()) return std::nullopt;
  return FindFileVersion(*bytes);
}

std::string FileVersionBlock(const FileVersion& version) {
  std::string block(kBlockStart, kBlockStartBytes);
  AppendU32LE(block, version.mostSignificant);
  AppendU32LE(block, version.leastSignificant);
  AppendU32LE(block, version.mostSignificant);  // product version: the same
  AppendU32LE(block, version.leastSignificant);
  block.append(kBlockBytes - block.size(), '\0');
  return block;
}

}  // namespace velotrix::platform
