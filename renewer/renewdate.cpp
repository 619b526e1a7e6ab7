/*
 * Carries the updater's settings from the messenger to the updater through one ini file in a
 * private folder. The writing side builds the whole text in memory, refuses entries that would
 * break its lines, and replaces the file in one step. The reading side takes the bytes once,
 * removes the file and keeps the text, which each lookup searches again. Both sides first make
 * sure the folder is private, and they must agree on the path and the section name.
 */
#include "renewer/renewdate.h"

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/profile_text.h"
#include "public/edition.h"
#include "public/string_conversion.h"

namespace velotrix::renewer {
namespace {

constexpr uint64_t kMaxRenewdateFileBytes = 64 * 1024;
constexpr std::u16string_view kSection = u"Renewdate";

}  // namespace

Result<std::u16string> RenewdateFolder() {
  return platform::Paths::FromEnvironment().PrivateUserFolder(
      AppendProductSuffix(kRenewdateFolderName));
}

Result<std::u16string> RenewerStagingFolder() {
  Result<std::u16string> folder = platform::Paths::FromEnvironment().PrivateDataFolder(
      AppendProductSuffix(kRenewdateFolderName));
  if (!folder.ok()) return folder.status();
  // Only the path text is put together here; "tem" itself is not made.
  return *folder + u"\\tem";
}

std::u16string RenewdateFilePath(std::u16string_view settingsFolder) {
  return std::u16string(settingsFolder) + u"\\Renewdate.ini";
}

Status PreparePrivateFolder(std::u16string_view folder) {
  Result<std::string> native = platform::NativePathFromWide(folder);
  if (!native.ok()) return native.status();
  return platform::EnsurePrivateFolder(*native);
}

Status WriteRenewdateFile(std::u16string_view settingsFolder,
                          const std::map<std::u16string, std::u16string>& values) {
  std::u16string text = u"[Renewdate]\r\n";
  for (const auto& [key, value] : values) {
    // A line break would let a value start a line of its own: the value "a\r\nb=c" would read back
    // as a further key b. An equals sign is refused in keys only, so addresses with a query can be
    // stored.
    if (key.find_first_of(u"\r\n=") != std::u16string::npos ||
        value.find_first_of(u"\r\n") != std::u16string::npos) {
      return Status::Error("settings: a key or value holds a line break");
    }
    text += key + u"=" + value + u"\r\n";
  }
  // Done after the entries were checked, so refused input leaves an earlier file untouched.
  Status folder = PreparePrivateFolder(settingsFolder);
  if (!folder.ok()) return folder.WithContext("settings folder");
  return platform::ReplaceFileAtomically(RenewdateFilePath(settingsFolder), UnicodeToAnsi(text),
                                         platform::NewEntries::kPrivate);
}

RenewdateSettings RenewdateSettings::ReadOnceAndDelete(std::u16string_view settingsFolder,
                                                       std::string* why) {
  auto fail = [&](std::string text) {
    if (why != nullptr) *why = std::move(text);
    return RenewdateSettings();
  };
  Status folder = PreparePrivateFolder(settingsFolder);
  if (!folder.ok()) return fail("settings folder: " + folder.message());
  const std::u16string path = RenewdateFilePath(settingsFolder);
  // Anything but a regular file is neither read nor removed.
  if (!platform::IsRegularFile(path)) return fail("no settings file");
  Result<std::string> bytes = platform::ReadWholeFile(path, kMaxRenewdateFileBytes);
  // Deleted whatever it held: a file that cannot be used must not linger either.
  (void)platform::RemoveFile(path);
  if (!bytes.ok()) return fail("settings file: " + bytes.message());
  return Parse(*bytes);
}

RenewdateSettings RenewdateSettings::Parse(std::string_view bytes) {
  RenewdateSettings settings;
  // Set for empty bytes too, which tells an empty file from a missing one.
  settings.fileExisted_ = true;
  settings.text_ = AnsiToUnicode(bytes);
  return settings;
}

std::u16string RenewdateSettings::Value(std::u16string_view key) const {
  // A missing key looks the same as an empty value, and an overlong value is cut without an error.
  return platform::ReadProfileString(text_, kSection, key)
      .value_or(u"")
      .substr(0, kMaxRenewdateValueChars);
}

}  // namespace velotrix::renewer
