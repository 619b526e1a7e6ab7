/*
 * Helpers for paths written with backslashes in UTF-16: cutting out names and extensions, finding
 * the system's folders, and creating or probing entries on disk. Folder lookups go through
 * FolderText, which asks the platform anew at each call. Failures come back as empty text or
 * false, not as an error value. Separately, a table of resource bytes lives for the whole process:
 * RegisterResource fills it and LoadResourceText decodes from it, both under one lock.
 */
#include "public/path_helpers.h"

#include <map>
#include <tuple>

#include "platform/file_system.h"
#include "platform/mutex.h"
#include "platform/paths.h"

namespace velotrix {
namespace {

// Only A-Z change, independent of any locale; other letters, such as U+00C4, keep their case.
char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// An error from the platform becomes empty text, which callers must test before appending to it.
std::u16string FolderText(platform::Folder folder) {
  Result<std::u16string> text = platform::Paths::FromEnvironment().Wide(folder);
  return text.ok() ? std::move(text).value() : std::u16string();
}

using ResourceKey = std::tuple<std::string, uint32_t, std::string>;  // module, id, type
platform::Mutex resourceLock;
std::map<ResourceKey, std::string>* resources VELOTRIX_GUARDED_BY(resourceLock) =
    nullptr;  // never freed

}  // namespace

// Slashes count as separators and trailing ones are dropped first, so "a\b/c\\" gives "c" and text
// made of separators gives an empty name.
std::u16string GetFileNameFromPath(std::u16string_view path) {
  std::u16string cleaned(path);
  for (char16_t& c : cleaned) {
    if (c == u'/') c = u'\\';
  }
  while (!cleaned.empty() && cleaned.back() == u'\\') cleaned.pop_back();
  size_t lastSeparator = cleaned.rfind(u'\\');
  // A lone separator at the very start is kept with the name: "\name" comes back whole.
  if (lastSeparator == std::u16string::npos || lastSeparator == 0) return cleaned;
  return cleaned.substr(lastSeparator + 1);
}

// Stricter than the wide version: just the backslash separates, nothing is trimmed, and text
// without a backslash gives an empty result instead of the text itself.
std::string GetFileNameFromPathA(std::string_view path) {
  size_t lastSeparator = path.rfind('\\');
  if (lastSeparator == std::string_view::npos) return std::string();
  return std::string(path.substr(lastSeparator + 1));
}

std::u16string GetFileExtension(std::u16string_view path, bool withDot) {
  size_t dot = path.rfind(u'.');
  if (dot == std::u16string_view::npos) return std::u16string();
  std::u16string extension(path.substr(withDot ? dot : dot + 1));
  for (char16_t& c : extension) c = AsciiLower(c);
  return extension;
}

// Text without a dot is taken as the extension itself, so both "png" and "x.png" give "PNG". An
// unlisted extension gives empty text.
std::u16string GetImageTypeByExtension(std::u16string_view path) {
  size_t dot = path.rfind(u'.');
  std::u16string_view extension = dot == std::u16string_view::npos ? path : path.substr(dot + 1);
  static constexpr struct {
    std::u16string_view extension;
    std::u16string_view type;
  } kTypes[] = {{u"bmp", u"BMP"}, {u"jpg", u"JPG"}, {u"jpeg", u"JPG"},
                {u"gif", u"GIF"}, {u"ico", u"ICO"}, {u"png", u"PNG"}};
  for (const auto& known : kTypes) {
    if (EqualsIgnoringAsciiCase(extension, known.extension)) return std::u16string(known.type);
  }
  return std::u16string();
}

std::u16string FindFileInDir(std::u16string_view folder, std::u16string_view fileName) {
  if (folder.empty() || fileName.empty()) return std::u16string();
  std::u16string joined(folder);
  // Adds a separator unless the folder already ends in one, so "\a" and "\a\" lead to the same
  // joined path.
  if (joined.back() != u'\\') joined += u'\\';
  joined += fileName;
  return platform::PathExists(joined) ? joined : std::u16string();
}

bool EnsureDirectory(std::u16string_view path) {
  // The programs' own folders: nobody else may write them, whatever the umask.
  return !path.empty() &&
         platform::CreateDirectories(path, platform::NewEntries::kOwnerWritesOnly).ok();
}

std::u16string GetAppDataDir() {
  std::u16string folder = FolderText(platform::Folder::kUserData);
  // Unlike GetSpecialFolder, the result ends in a separator, ready for a file name. An empty
  // folder stays empty, since a lone backslash would look like a path from the root.
  return folder.empty() ? folder : folder + u'\\';
}

std::u16string GetSpecialFolder(SpecialFolder folder) {
  switch (folder) {
    case SpecialFolder::kDocuments:
      return FolderText(platform::Folder::kDocuments);
    case SpecialFolder::kPictures:
      return FolderText(platform::Folder::kPictures);
    case SpecialFolder::kCommonAppData:
      return FolderText(platform::Folder::kMachineData);
    case SpecialFolder::kAppData:
      return FolderText(platform::Folder::kUserData);
  }
  // Reached only with a value that is none of the enumerators above.
  return std::u16string();
}

std::u16string GetTempDir() { return FolderText(platform::Folder::kTemp); }

std::u16string GetExeDir() {
  std::u16string folder = FolderText(platform::Folder::kExecutable);
  return folder.empty() ? folder : folder + u'\\';
}

void RegisterResource(std::string_view moduleName, uint32_t resourceId,
                      std::string_view resourceType, std::string_view bytes) {
  platform::MutexLock guard(&resourceLock);
  // Created on first use under the lock. Registering the same module, id and type again replaces
  // the earlier bytes.
  if (resources == nullptr) resources = new std::map<ResourceKey, std::string>();
  (*resources)[ResourceKey(moduleName, resourceId, resourceType)] = std::string(bytes);
}

std::u16string LoadResourceText(std::string_view moduleName, uint32_t resourceId,
                                std::string_view resourceType) {
  // Held to the end, because `bytes` refers into the map and a registration could replace it while
  // it is being decoded.
  platform::MutexLock guard(&resourceLock);
  if (resources == nullptr) return std::u16string();
  auto found = resources->find(ResourceKey(moduleName, resourceId, resourceType));
  if (found == resources->end()) return std::u16string();
  const std::string& bytes = found->second;
  std::u16string text;
  text.reserve(bytes.size() / 2);
  // Two bytes make one unit, low byte first: 60 4F gives U+4F60. The bound i + 1 leaves out a
  // single byte at an odd end.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // The casts to unsigned char keep bytes of 80 and above from being sign-extended and setting
    // the upper bits.
    char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (unit == 0) break;
    text += unit;
  }
  return text;
}

}  // namespace velotrix
