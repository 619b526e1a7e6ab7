#include "voice_engine_guard.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "peer_environment.h"
#include "platform/file_system.h"
#include "platform/text_trim.h"

namespace velotrix::peerworks {
namespace {

constexpr size_t kMaxGuardFileBytes = 64 * 1024;

std::string Trim(std::string_view text) { return std::string(platform::Trim(text)); }

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The section a line opens, if it opens one.
bool SectionOf(const std::string& line, std::string* name) {
  const std::string trimmed = Trim(line);
  if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') return false;
  *name = Trim(std::string_view(trimmed).substr(1, trimmed.size() - 2));
  return true;
}

bool KeyOf(const std::string& line, std::string* key, std::string* value) {
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return false;
  *key = Trim(std::string_view(line).substr(0, equals));
  *value = Trim(std::string_view(line).substr(equals + 1));
  return true;
}

}  // namespace

int ReadProfileInt(const std::string& text, const std::string& section, const std::string& key,
                   int fallback) {
  bool inSection = false;
  for (const std::string& line : Lines(text)) {
    std::string name;
    std::string value;
    if (SectionOf(line, &name)) {
      inSection = SameName(name, section);
    } else if (inSection && KeyOf(line, &name, &value) && SameName(name, key)) {
      return static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
    }
  }
  return fallback;
}

std::string WriteProfileString(const std::string& text, const std::string& section,
                               const std::string& key, const std::string& value) {
  std::vector<std::string> lines = Lines(text);
  bool inSection = false;
  bool sectionSeen = false;
  size_t insertAt = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string name;
    std::string old;
    if (SectionOf(lines[i], &name)) {
      if (inSection) {
        insertAt = i;
        break;
      }
      inSection = SameName(name, section);
      if (inSection) {
        sectionSeen = true;
        insertAt = i + 1;
      }
    } else if (inSection && KeyOf(lines[i], &name, &old) && SameName(name, key)) {
      lines[i] = key + "=" + value;
      insertAt = std::string::npos;
      break;
    } else if (inSection) {
      insertAt = i + 1;
    }
  }
  if (insertAt != std::string::npos) {
    if (!sectionSeen) {
      lines.push_back("[" + section + "]");
      insertAt = lines.size();
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), key + "=" + value);
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

bool StartVoiceEngineGuarded(const std::string& folder, MediaEngines& media) {
  const std::string path = folder + "/gips.ini";
  const platform::PathText file = platform::PathText::FromNative(path);
  if (platform::PathExists(file)) {
    Result<std::string> text = platform::ReadWholeFile(file, kMaxGuardFileBytes);
    if (!text.ok() || ReadProfileInt(*text, "GIPS", "INIT", 0) != 1) return false;
    media.InitVocalis();
    return true;
  }
  // Failed writes are ignored: without the file the engine starts as on a first start.
  (void)platform::CreateDirectories(platform::PathText::FromNative(folder));
  (void)platform::ReplaceFileAtomically(file, WriteProfileString("", "GIPS", "INIT", "0"), false);
  media.InitVocalis();
  Result<std::string> text = platform::ReadWholeFile(file, kMaxGuardFileBytes);
  (void)platform::ReplaceFileAtomically(
      file, WriteProfileString(text.ok() ? *text : std::string(), "GIPS", "INIT", "1"), false);
  return true;
}

}  // namespace velotrix::peerworks
