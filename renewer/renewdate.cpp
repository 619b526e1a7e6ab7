#include "renewer/renewdate.h"

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/text_trim.h"
#include "public/edition.h"
#include "public/string_conversion.h"

namespace velotrix::renewer {
namespace {

using platform::Trim;

constexpr uint64_t kMaxRenewdateFileBytes = 64 * 1024;
constexpr std::u16string_view kSection = u"Renewdate";

std::u16string UpperAscii(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return out;
}

}  // namespace

std::u16string RenewdateFolder(std::u16string_view tempFolder) {
  return std::u16string(tempFolder) + u"\\" + AppendProductSuffix(kRenewdateFolderName);
}

std::u16string RenewdateFilePath(std::u16string_view tempFolder) {
  return RenewdateFolder(tempFolder) + u"\\Renewdate.ini";
}

Status PreparePrivateFolder(std::u16string_view folder) {
  Result<std::string> native = platform::NativePathFromWide(folder);
  if (!native.ok()) return native.status();
  return platform::EnsurePrivateFolder(*native);
}

Status WriteRenewdateFile(std::u16string_view tempFolder,
                          const std::map<std::u16string, std::u16string>& values) {
  std::u16string text = u"[Renewdate]\r\n";
  for (const auto& [key, value] : values) {
    if (key.find_first_of(u"\r\n=") != std::u16string::npos ||
        value.find_first_of(u"\r\n") != std::u16string::npos) {
      return Status::Error("settings: a key or value holds a line break");
    }
    text += key + u"=" + value + u"\r\n";
  }
  Status folder = PreparePrivateFolder(RenewdateFolder(tempFolder));
  if (!folder.ok()) return folder.WithContext("settings folder");
  return platform::ReplaceFileAtomically(RenewdateFilePath(tempFolder), UnicodeToAnsi(text),
                                         /*privateMode=*/true);
}

RenewdateSettings RenewdateSettings::ReadOnceAndDelete(std::u16string_view tempFolder,
                                                       std::string* why) {
  auto fail = [&](std::string text) {
    if (why != nullptr) *why = std::move(text);
    return RenewdateSettings();
  };
  Status folder = PreparePrivateFolder(RenewdateFolder(tempFolder));
  if (!folder.ok()) return fail("settings folder: " + folder.message());
  const std::u16string path = RenewdateFilePath(tempFolder);
  if (!platform::IsRegularFile(path)) return fail("no settings file");
  Result<std::string> bytes = platform::ReadWholeFile(path, kMaxRenewdateFileBytes);
  // Deleted whatever it held: a file that cannot be used must not linger either.
  (void)platform::RemoveFile(path);
  if (!bytes.ok()) return fail("settings file: " + bytes.message());
  return Parse(*bytes);
}

RenewdateSettings RenewdateSettings::Parse(std::string_view bytes) {
  RenewdateSettings settings;
  settings.fileExisted_ = true;
  const std::u16string text = AnsiToUnicode(bytes);
  bool inSection = false;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string_view line = Trim(std::u16string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == u';') continue;
    if (line.front() == u'[') {
      const size_t close = line.find(u']');
      inSection = close != std::u16string_view::npos &&
                  UpperAscii(Trim(line.substr(1, close - 1))) == UpperAscii(kSection);
      continue;
    }
    const size_t equals = line.find(u'=');
    if (!inSection || equals == std::u16string_view::npos) continue;
    std::u16string_view value = Trim(line.substr(equals + 1));
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == u'"' || value.front() == u'\'')) {
      value = value.substr(1, value.size() - 2);
    }
    const std::u16string key = UpperAscii(Trim(line.substr(0, equals)));
    // The first line of a key counts, as the profile reader finds it first.
    settings.values_.emplace(key, std::u16string(value));
  }
  return settings;
}

std::u16string RenewdateSettings::Value(std::u16string_view key) const {
  const auto found = values_.find(UpperAscii(key));
  if (found == values_.end()) return u"";
  return found->second.substr(0, kMaxRenewdateValueChars);
}

}  // namespace velotrix::renewer
