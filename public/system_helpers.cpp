#include "public/system_helpers.h"

#include <string_view>

#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/system_info.h"
#include "platform/text_encoding.h"
#include "public/text_helpers.h"

namespace velotrix {
namespace {

using detail::WidenAscii;

// Longest user name that is handed out (a name buffer of 256 with its zero).
constexpr size_t kMaxUserNameLength = 255;

// The version this system reports: the rank of NT 6.1, the oldest system with code 10.
constexpr uint32_t kReportedMajor = 6;
constexpr uint32_t kReportedMinor = 1;

void AppendMacTexts(std::vector<std::u16string>& out, bool pciOnly) {
  Result<std::vector<platform::NetworkAdapter>> adapters = platform::ListNetworkAdapters();
  if (!adapters.ok()) return;
  for (const platform::NetworkAdapter& adapter : *adapters) {
    if (pciOnly && adapter.description.find("PCI") == std::string::npos) continue;
    out.push_back(WidenAscii(adapter.macText));
  }
}

// Text of the ANSI code page -> UTF-16, strictly: a path that does not decode is refused rather
// than turned into another path. Separators are found after decoding, since a double-byte
// character may carry the byte of "\" as its second half.
Result<std::u16string> AnsiPathToWide(std::string_view text) {
  const char* code = platform::CodeNameOfCodePage(platform::AnsiCodePage());
  Result<std::string> utf8 = platform::ConvertEncoding(text, code, platform::kCodeUtf8);
  if (!utf8.ok()) return utf8.status();
  return platform::Utf8ToUtf16(*utf8);
}

}  // namespace

void GetMacAddressText(std::vector<std::u16string>& out) { AppendMacTexts(out, false); }

void GetPciMacAddressText(std::vector<std::u16string>& out) { AppendMacTexts(out, true); }

uint32_t GetVolumeSerial() {
  Result<std::string> folder =
      platform::Paths::FromEnvironment().Native(platform::Folder::kUserData);
  if (!folder.ok()) return 0;
  // The folder may not exist before the first login; its file system is that of the nearest
  // existing parent.
  std::string existing = *folder;
  while (!platform::PathExists(platform::PathText::FromNative(existing))) {
    size_t slash = existing.find_last_of('/');
    if (slash == std::string::npos) return 0;
    existing = slash == 0 ? std::string("/") : existing.substr(0, slash);
  }
  Result<uint32_t> serial = platform::VolumeSerialNumber(platform::PathText::FromNative(existing));
  return serial.ok() ? *serial : 0;
}

void GetWindowsUserName(std::u16string& out) {
  Result<std::string> name = platform::UserName();
  if (!name.ok()) return;
  Result<std::u16string> wide = platform::Utf8ToUtf16(*name);
  if (!wide.ok() || wide->size() > kMaxUserNameLength) return;
  out = std::move(wide).value();
}

int VersionCodeOf(WindowsPlatform platform, uint32_t major, uint32_t minor) {
  switch (platform) {
    case WindowsPlatform::kNt:
      if (major < 5) return 0;
      if (major == 5) return minor == 0 ? 6 : 7;
      if (major == 6 && minor == 0) return 9;
      return 10;
    case WindowsPlatform::kWin9x:
      if (major != 4) return 0;
      return minor < 90 ? 3 : 4;
    case WindowsPlatform::kOther:
      return 0;
  }
  return 0;
}

int GetWindowsVersionCode() {
  return VersionCodeOf(WindowsPlatform::kNt, kReportedMajor, kReportedMinor);
}

bool IsVistaOrLater() { return kReportedMajor > 5; }

uint64_t GetPaletteSize(const BitmapInfoHeader& header) {
  if (header.biClrUsed != 0) return uint64_t{4} * header.biClrUsed;
  switch (header.biBitCount) {
    case 1:
      return 8;
    case 4:
      return 64;
    case 8:
      return 1024;
    default:
      return 0;
  }
}

bool OpenWithShell(std::u16string_view path) {
  // The opener is not waited for (it may stay in the foreground as long as the program it
  // starts), so the one failure a shell reports at once, a missing file, is checked here.
  if (path.empty() || !platform::PathExists(path)) return false;
  return platform::ShellOpen(path).ok();
}

bool OpenFolderAndSelect(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  Result<std::u16string> wide = AnsiPathToWide(path);
  if (!wide.ok()) return false;
  size_t lastSeparator = wide->rfind(u'\\');
  if (lastSeparator == std::u16string::npos) return false;
  std::u16string folder =
      lastSeparator == 0 ? std::u16string(u"\\") : wide->substr(0, lastSeparator);
  if (!platform::IsDirectory(folder) || !platform::PathExists(*wide)) return false;
  // The desktop has no common call that selects an item; the folder is opened, which shows it.
  return platform::ShellOpen(folder).ok();
}

}  // namespace velotrix
