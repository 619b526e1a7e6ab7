/*
 * Turns the bytes of an XML version list into sections of entries, and judges single entries, file
 * names and version texts. Parsing is lenient about an entry: one with missing attributes or an
 * unusable size still comes back, with flags and a zero size that tell. A caller therefore passes
 * an entry to CheckVersionEntry before it uses the name or size for a download. No state is kept
 * between calls.
 */
#include "version_list.h"

#include <tinyxml.h>

#include <algorithm>

#include "public/string_conversion.h"

namespace velotrix::renewer {
namespace {

// "4096" -> 4096; "0", "-4", "4k", " 4", "" and anything above 2147483647 -> 0.
int32_t ListedSize(std::string_view text) {
  if (text.empty()) return 0;
  int64_t size = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    size = size * 10 + (c - '0');
    // Tested after each digit, so the 64-bit total cannot overflow however long the text is:
    // "2147483648" stops here at its last digit.
    if (size > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(size);
}

// The flags tell an absent attribute from an empty one: name="" sets hasName, and is refused later
// as no plain file name.
VersionEntry ReadEntry(const TiXmlElement& element) {
  VersionEntry entry;
  if (const char* name = element.Attribute("name")) {
    entry.hasName = true;
    entry.name = GbkOrBig5ToUnicode(name);
  }
  if (const char* version = element.Attribute("version")) {
    entry.hasVersion = true;
    entry.version = GbkOrBig5ToUnicode(version);
  }
  if (const char* size = element.Attribute("size")) {
    entry.hasSize = true;
    entry.size = ListedSize(size);
  }
  if (const char* sha256 = element.Attribute("sha256")) entry.sha256 = sha256;
  return entry;
}

}  // namespace

Result<std::vector<VersionSection>> ParseVersionList(std::string_view bytes) {
  if (bytes.size() > kMaxVersionListBytes)
    return Result<std::vector<VersionSection>>::Error("version list too large");
  // Parse reads up to the first zero byte, so a zero byte inside `bytes` ends the document there.
  TiXmlDocument document;
  // The attribute texts are GBK: taken as bytes, converted per attribute.
  document.Parse(std::string(bytes).c_str(), nullptr, TIXML_ENCODING_LEGACY);
  if (document.Error()) {
    return Result<std::vector<VersionSection>>::Error(std::string("version list: ") +
                                                      document.ErrorDesc());
  }
  const TiXmlElement* root = document.RootElement();
  if (root == nullptr) return Result<std::vector<VersionSection>>::Error("version list: no root");
  std::vector<VersionSection> sections;
  for (const char* name : kVersionListSections) {
    // Only the first element of each section name is read; a second "bin" is passed over.
    const TiXmlElement* section = root->FirstChildElement(name);
    if (section == nullptr) continue;
    VersionSection read{name, {}};
    for (const TiXmlElement* entry = section->FirstChildElement("file"); entry != nullptr;
         entry = entry->NextSiblingElement()) {
      read.entries.push_back(ReadEntry(*entry));
    }
    sections.push_back(std::move(read));
  }
  return sections;
}

bool IsPlainFileName(std::u16string_view name) {
  if (name.empty() || name.size() > 255 || name == u"." || name == u"..") return false;
  for (char16_t c : name) {
    if (c == u'/' || c == u'\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

Status CheckVersionEntry(std::string_view section, const VersionEntry& entry, bool hashRequired) {
  const std::string where =
      "version list: " + std::string(section) + " entry \"" + UnicodeToUtf8(entry.name) + "\": ";
  if (!entry.hasName || !entry.hasVersion || !entry.hasSize) {
    return Status::Error(where + "lacks name, version or size");
  }
  if (!IsPlainFileName(entry.name)) return Status::Error(where + "not a plain file name");
  if (entry.size <= 0) return Status::Error(where + "size is not a positive number");
  if (entry.sha256.empty()) {
    return hashRequired ? Status::Error(where + "no sha256") : Status::Ok();
  }
  if (entry.sha256.size() != 64 ||
      entry.sha256.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return Status::Error(where + "sha256 is not 64 hex digits");
  }
  return Status::Ok();
}

std::optional<std::array<uint32_t, 4>> ParseVersionNumbers(std::u16string_view text) {
  std::array<uint32_t, 4> numbers{};
  size_t count = 0;
  for (size_t start = 0;;) {
    // The last part has no dot after it: find gives npos, and min makes that the end of the text.
    // In u"2." the part after the dot is empty and refused.
    const size_t dot = std::min(text.find(u'.', start), text.size());
    const std::u16string_view part = text.substr(start, dot - start);
    // Five digits keep the value at 99999 or less, so it cannot wrap before the range test. A
    // fifth part is refused before it could be stored past the array.
    if (count == numbers.size() || part.empty() || part.size() > 5) return std::nullopt;
    uint32_t value = 0;
    for (char16_t c : part) {
      if (c < u'0' || c > u'9') return std::nullopt;
      value = value * 10 + (c - u'0');
    }
    if (value > 0xFFFF) return std::nullopt;
    numbers[count++] = value;
    if (dot == text.size()) return numbers;
    start = dot + 1;
  }
}

}  // namespace velotrix::renewer
