// The update service's version list: an XML document whose root (its first element, whatever its
// name) holds the sections "bin", "skin", "res", "AppData" and "other"; a section's entries are
// its first "file" element and every element after it, with the attributes "name", "version" and
// "size" in GBK, and "sha256", the file's SHA-256 in hex, which a signed list carries for every
// file (an attribute a reader of the plain list passes over). Parsed with TinyXML from bytes the
// updater downloaded: outside input. Pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace velotrix::renewer {

// Section names in the order they are read.
inline constexpr const char* kVersionListSections[] = {"bin", "skin", "res", "AppData", "other"};

// Largest version list read, in bytes.
inline constexpr uint64_t kMaxVersionListBytes = 4 << 20;

struct VersionEntry {
  std::u16string name;
  std::u16string version;
  // The byte count; 0 unless the text is a decimal number from 1 to 2147483647 and nothing else
  // (an empty file is never an update, and a size that is no number would download unlimited).
  int32_t size = 0;
  std::string sha256;  // as the list gives it; empty when the element has none
  // Attributes the element lacks; a valid entry has the first three.
  bool hasName = false;
  bool hasVersion = false;
  bool hasSize = false;
};

struct VersionSection {
  std::string name;  // one of kVersionListSections
  std::vector<VersionEntry> entries;
};

// The sections the document holds, in kVersionListSections order (missing ones left out). Error:
// the bytes are not well-formed XML or have no root element.
Result<std::vector<VersionSection>> ParseVersionList(std::string_view bytes);

// Whether `name` names a file inside one folder and nothing else: not empty, no "/" or "\", no
// zero or control character, not "." or "..", at most 255 characters.
//   u"Velotrix.dll" -> true;  u"..\\x.dll", u"/etc/passwd", u".." -> false
bool IsPlainFileName(std::u16string_view name);

// Checks an entry that is to be downloaded: name, version and size, a plain name, a positive
// size, and a "sha256" of 64 hex digits when it has one or `hashRequired`. The error names the
// entry.
Status CheckVersionEntry(std::string_view section, const VersionEntry& entry, bool hashRequired);

// A version of one to four decimal numbers separated by "." (the missing ones 0), each at most
// 65535, as four numbers; nullopt for any other text. Versions compare as these numbers.
//   u"2.0.25.0" -> {2, 0, 25, 0};  u"2.1" -> {2, 1, 0, 0};  u"2.0.x", u"", u"1..2" -> nullopt
std::optional<std::array<uint32_t, 4>> ParseVersionNumbers(std::u16string_view text);

}  // namespace velotrix::renewer
