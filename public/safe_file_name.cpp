/*
 * Decides whether a bare name may become an entry in a folder and builds the full path for it. A
 * name passes the text checks first; then folder and name are joined with a backslash, and the
 * native form of the result is compared with the one expected. The search for a free name sends
 * each numbered candidate through that same builder, so a number cannot push a name past the
 * limits. Refusals come back as error results, and nothing here creates or reserves the entry on
 * disk.
 */
#include "public/safe_file_name.h"

#include <array>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "public/string_conversion.h"

namespace velotrix {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t min = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      // The smallest code point that needs two bytes; a lower result is an overlong form. C0 AF
      // decodes to 0x2F and fails the check after the loop.
      min = 0x80;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      min = 0x800;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      min = 0x10000;
      code = c & 0x07;
    } else {
      return false;
    }
    // i is below the size, so the subtraction cannot wrap. E6 96 leaves 2 bytes where the lead
    // byte and its 2 followers need 3.
    if (text.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each follower adds six bits: E6 96 87 goes 0x6, 0x196, 0x6587.
      code = (code << 6) | (next & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// The other platform opens a device for these names whatever extension follows.
bool IsDeviceName(std::string_view name) {
  // The stem ends at the first dot, not the last, so "Nul.tar.gz" is tested as "Nul".
  const std::string_view stem = name.substr(0, name.find('.'));
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view device : kPlain) {
    if (EqualsNoCase(stem, device)) return true;
  }
  if (stem.size() == 4 &&
      (EqualsNoCase(stem.substr(0, 3), "COM") || EqualsNoCase(stem.substr(0, 3), "LPT"))) {
    return stem[3] >= '1' && stem[3] <= '9';
  }
  return false;
}

Result<std::string> NativeOf(std::string_view utf8PathText) {
  return platform::NativePathFromWide(Utf8ToUnicode(utf8PathText));
}

bool Exists(const std::string& utf8PathText) {
  return platform::PathExists(platform::PathText(Utf8ToUnicode(utf8PathText)));
}

}  // namespace

bool IsSafeFileName(std::string_view name) {
  if (name.empty() || name.size() > kMaxSafeFileNameBytes) return false;
  if (name == "." || name == "..") return false;
  // Windows drops a trailing dot or space, so "a." and "a" would name one file there.
  if (name.back() == '.' || name.back() == ' ') return false;
  for (char ch : name) {
    // Where plain char is signed, bytes from 0x80 up would compare below 0x20 and non-ASCII names
    // would be refused.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':') return false;
  }
  return IsValidUtf8(name) && !IsDeviceName(name);
}

bool IsExecutableName(std::string_view name) {
  // The size test comes first because size() - 4 would wrap for shorter names and make substr
  // throw.
  return name.size() >= 4 && EqualsNoCase(name.substr(name.size() - 4), ".exe");
}

Result<std::string> SafeFilePath(std::string_view folder, std::string_view name) {
  if (!IsSafeFileName(name)) return Result<std::string>::Error("unsafe file name");
  if (folder.empty()) return Result<std::string>::Error("no folder");
  std::string path(folder);
  if (path.back() != '\\') path.push_back('\\');
  path.append(name);

  // The joined text must name an entry directly inside the folder once both are native paths.
  Result<std::string> nativeFolder = NativeOf(folder);
  Result<std::string> nativePath = NativeOf(path);
  if (!nativeFolder || !nativePath) return Result<std::string>::Error("path not representable");
  // Built from the folder's native form and the unconverted name, so a conversion that alters the
  // name, or cuts the path at a zero byte in the folder, shows up as a mismatch.
  std::string expected = *nativeFolder;
  if (expected.empty() || expected.back() != '/') expected.push_back('/');
  expected.append(name);
  if (*nativePath != expected) return Result<std::string>::Error("path leaves its folder");
  return path;
}

Result<std::string> UniqueFilePath(std::string_view folder, std::string_view name) {
  return UniqueFilePath(folder, name, nullptr);
}

Result<std::string> UniqueFilePath(std::string_view folder, std::string_view name,
                                   const std::function<bool(const std::string&)>& isTaken) {
  // The callback is asked only about paths not on disk, and gets the same backslash text that is
  // returned.
  auto taken = [&](const std::string& path) { return Exists(path) || (isTaken && isTaken(path)); };
  Result<std::string> path = SafeFilePath(folder, name);
  // Passes on a refusal as well as a free path.
  if (!path || !taken(*path)) return path;
  for (int n = 1; n < kMaxUniqueNameTries; ++n) {
    Result<std::string> next = SafeFilePath(folder, NumberedFileName(name, n));
    // A name at the length limit has no room for a number.
    if (!next) return next;
    if (!taken(*next)) return next;
  }
  return Result<std::string>::Error("no free file name");
}

std::string NumberedFileName(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  // Splits at the last dot: "a.tar.gz" with 2 gives "a.tar (2).gz".
  const size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  const bool hasExtension = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = hasExtension ? name.substr(0, dot) : name;
  const std::string_view extension = hasExtension ? name.substr(dot) : std::string_view();
  std::string numbered(stem);
  numbered += " (";
  numbered += std::to_string(n);
  numbered += ')';
  numbered.append(extension);
  return numbered;
}

}  // namespace velotrix
