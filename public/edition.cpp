#include "public/edition.h"

#include <atomic>

#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/registry_store.h"
#include "public/number_text.h"
#include "public/string_conversion.h"

namespace velotrix {
namespace {

constexpr size_t kEditionBytes = 100;
// The installer's value is read into a buffer of this many bytes; a longer text is unreadable.
constexpr size_t kLanguageTextBytes = 200;
constexpr char16_t kUninstallKey[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velotrix-en";

std::atomic<int32_t> cachedProductType{-1};

}  // namespace

std::optional<int32_t> ReadEditionFile(const std::string& folderNative) {
  Result<platform::File> file =
      platform::File::Open(platform::PathText::FromNative(folderNative + "/pro.dat"),
                           platform::File::Mode::kReadExisting);
  if (!file.ok()) return std::nullopt;
  char buffer[kEditionBytes];
  size_t filled = 0;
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
  if (!read.has_value()) return -1;
  cachedProductType.store(*read, std::memory_order_release);
  return *read;
}

int32_t GetUILanguageOf(int32_t productType) {
  if (productType != kEditionEnglish) return kLanguageChinese;
  Result<platform::RegistryStore> registry = platform::RegistryStore::OpenDefault();
  if (!registry.ok()) return kLanguageEnglish;
  Result<platform::RegistryValue> value =
      registry->GetValue(platform::Hive::kCurrentUser, kUninstallKey, u"Install Language");
  if (!value.ok() || value->type == platform::RegistryType::kNumber) return kLanguageEnglish;
  // The text and its terminating zero must fit the buffer.
  if ((value->text.size() + 1) * sizeof(char16_t) > kLanguageTextBytes) return kLanguageEnglish;
  return Atol32(UnicodeToAnsi(value->text));
}

int32_t GetUILanguage() { return GetUILanguageOf(GetProductType()); }

}  // namespace velotrix
