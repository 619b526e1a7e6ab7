/*
 * Works out which product edition is installed from the number in "pro.dat" beside the program,
 * and derives the interface language, folder, suffixes and file names from it. The functions
 * ending in Of take the edition as an argument and are pure lookups, except the language one,
 * which may read the registry. Their counterparts without Of pass in GetProductType, whose first
 * successful read is kept for the whole process.
 */
#include "public/edition.h"

#include <atomic>

#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/registry_store.h"
#include "public/number_text.h"
#include "public/path_helpers.h"
#include "public/registry.h"
#include "public/string_conversion.h"

namespace velotrix {
namespace {

constexpr size_t kEditionBytes = 100;
// The installer's value is read into a buffer of this many bytes; a longer text is unreadable.
constexpr size_t kLanguageTextBytes = 200;
constexpr char16_t kUninstallKey[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velotrix-en";

// -1 means no edition has been read yet. Threads that race on the first read may each read the
// file and store what they found.
std::atomic<int32_t> cachedProductType{-1};

}  // namespace

std::optional<int32_t> ReadEditionFile(const std::string& folderNative) {
  Result<platform::File> file =
      platform::File::Open(platform::PathText::FromNative(folderNative + "/pro.dat"),
                           platform::File::Mode::kReadExisting);
  if (!file.ok()) return std::nullopt;
  char buffer[kEditionBytes];
  size_t filled = 0;
  // One read may return fewer bytes than asked, so reading goes on until the buffer is full. End
  // of file and a read error both end the loop, and the number is parsed from the bytes gathered
  // so far.
  while (filled < sizeof(buffer)) {
    Result<size_t> got = file->Read(buffer + filled, sizeof(buffer) - filled);
    if (!got.ok() || *got == 0) break;
    filled += *got;
  }
  return Atol32(std::string_view(buffer, filled));
}

int32_t GetProductType() {
  const int32_t cached = cachedProductType.load(std::memory_order_acquire);
  if (cached != -1) return cached;
  Result<std::string> folder = platform::ExecutableDirNative();
  if (!folder.ok()) return -1;
  const std::optional<int32_t> read = ReadEditionFile(*folder);
  // A failure is not cached, so the next call tries the file again. Callers get -1, which the
  // lookups below treat as the Chinese edition through their default rows.
  if (!read.has_value()) return -1;
  cachedProductType.store(*read, std::memory_order_release);
  return *read;
}

int32_t GetUILanguageOf(int32_t productType) {
  if (productType != kEditionEnglish) return kLanguageChinese;
  CRegistry registry(platform::Hive::kCurrentUser);
  if (!registry.Open(kUninstallKey)) return kLanguageEnglish;
  std::u16string text;
  if (!ReadInstallLanguage(registry, &text)) return kLanguageEnglish;
  // Text that does not start with a number gives 0, which is neither language constant.
  return Atol32(UnicodeToAnsi(text));
}

int32_t GetUILanguage() { return GetUILanguageOf(GetProductType()); }

bool ReadInstallLanguage(CRegistry& registry, std::u16string* out) {
  // 200 bytes hold 100 UTF-16 units: at most 99 characters and the terminating zero.
  char16_t buffer[kLanguageTextBytes / sizeof(char16_t)];
  uint32_t bytesRead = 0;
  if (!registry.QueryValue(u"Install Language", buffer, sizeof(buffer), &bytesRead)) return false;
  // The bytes read end with the text's terminating zero.
  out->assign(buffer, bytesRead / sizeof(char16_t) - 1);
  return true;
}

std::u16string_view GetEditionFolderOf(int32_t productType) {
  switch (productType) {
    case kEditionInner:
      return u"\\Norvaldia\\NORVALDQZ\\";
    case kEditionEnglish:
      return u"\\Norvaldia\\ZELMAR\\";
    default:
      return u"\\Norvaldia\\QZ2012\\";
  }
}

std::u16string GetProductSuffixOf(int32_t productType) {
  switch (productType) {
    case kEditionInner:
      return u"_norvaldQZ";
    case kEditionEnglish:
      return u"_zelmar";
    default:
      return u"_chinese";
  }
}

std::u16string GetProductSuffix() { return GetProductSuffixOf(GetProductType()); }

std::u16string AppendProductSuffix(std::u16string_view base) {
  return std::u16string(base) + GetProductSuffix();
}

std::u16string GetProductTagOf(int32_t productType) {
  switch (productType) {
    case kEditionInner:
      return u"-inner";
    case kEditionEnglish:
      return u"-en";
    default:
      return u"";
  }
}

std::u16string AddProductTagToFileNameOf(int32_t productType, std::u16string_view fileName) {
  const std::u16string tag = GetProductTagOf(productType);
  std::u16string name(fileName);
  const size_t dot = name.rfind(u'.');
  // The tag goes before the last dot, so "a.b.exe" becomes "a.b-inner.exe" for the inner edition.
  // Without a dot it goes in front: "noext" becomes "-ennoext" for the English one.
  name.insert(dot == std::u16string::npos ? 0 : dot, tag);
  return name;
}

std::u16string AddProductTagToFileName(std::u16string_view fileName) {
  return AddProductTagToFileNameOf(GetProductType(), fileName);
}

std::u16string GetLanguageSuffixOf(int32_t productType, int32_t language) {
  switch (productType) {
    case kEditionInner:
      return u"";
    case kEditionEnglish:
      // Only the English edition looks at the language; any value other than Chinese, 0 included,
      // gives "_en".
      return language == static_cast<int32_t>(kLanguageChinese) ? u"_en_chs" : u"_en";
    default:
      return u"_chs";
  }
}

std::u16string GetLanguageSuffix(int32_t language) {
  return GetLanguageSuffixOf(GetProductType(), language);
}

std::u16string GetMessengerExePath() {
  const std::u16string folder = GetExeDir();
  // Without this check an unknown program folder would yield a bare relative name.
  if (folder.empty()) return u"";
  return folder + kMessengerProgramName + GetProductTagOf(GetProductType());
}

}  // namespace velotrix
