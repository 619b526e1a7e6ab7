#include "platform/file_version.h"

#include <cstring>

#include "platform/file_system.h"

namespace velotrix::platform {
namespace {

// The structure version 1.0 that follows the signature, read little-endian.
constexpr uint32_t kBlockStructVersion = 0x00010000;
constexpr size_t kBlockBytes = 52;

// The signature 0xFEEF04BD that opens the block, made at run time from its complement: this
// library carries a version block of its own, and the block's opening bytes among its constants
// or instructions (a compiler may compare both numbers as one) would come before it.
uint32_t BlockSignature() {
  uint32_t complement = ~uint32_t{0xFEEF04BD};
  asm("" : "+r"(complement));  // opaque to the compiler from here
  return ~complement;
}

uint32_t ReadU32LE(std::string_view bytes, size_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void AppendU32LE(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

}  // namespace

std::optional<FileVersion> FindFileVersion(std::string_view bytes) {
  const uint32_t signature = BlockSignature();
  const char first = static_cast<char>(signature & 0xFF);
  for (size_t at = bytes.find(first); at != std::string_view::npos;
       at = bytes.find(first, at + 1)) {
    if (bytes.size() - at < 8) return std::nullopt;
    const bool opensBlock =
        ReadU32LE(bytes, at) == signature && ReadU32LE(bytes, at + 4) == kBlockStructVersion;
    if (!opensBlock) continue;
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
  std::string block;
  AppendU32LE(block, BlockSignature());
  AppendU32LE(block, kBlockStructVersion);
  AppendU32LE(block, version.mostSignificant);
  AppendU32LE(block, version.leastSignificant);
  AppendU32LE(block, version.mostSignificant);  // product version: the same
  AppendU32LE(block, version.leastSignificant);
  block.append(kBlockBytes - block.size(), '\0');
  return block;
}

}  // namespace velotrix::platform
