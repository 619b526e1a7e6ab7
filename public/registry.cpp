/*
 * Reads and writes text values under one key of the platform's registry store. Open and
 * CreateVolatile call Close first and record the path and the open flag only once the key is known
 * to exist or has been created, so after a failure neither is set anew. QueryValue and
 * SetStringValue refuse to work until the flag is set. No store is kept between calls: each opens
 * the default one again and finds the key by root_ and path_.
 */
#include "public/registry.h"

#include <cstring>

namespace velotrix {

bool CRegistry::Open(std::u16string_view path) {
  Close();
  Result<platform::RegistryStore> store = platform::RegistryStore::OpenDefault();
  if (!store.ok()) return false;
  Result<bool> exists = store->KeyExists(root_, path);
  if (!exists.ok() || !*exists) return false;
  path_ = std::u16string(path);
  isOpen_ = true;
  return true;
}

bool CRegistry::CreateVolatile(std::u16string_view path) {
  Close();
  Result<platform::RegistryStore> store = platform::RegistryStore::OpenDefault();
  if (!store.ok()) return false;
  if (!store->CreateKey(root_, path, platform::KeyLifetime::kVolatile).ok()) return false;
  path_ = std::u16string(path);
  isOpen_ = true;
  return true;
}

bool CRegistry::QueryValue(std::u16string_view name, char16_t* buffer, uint32_t bufferBytes,
                           uint32_t* bytesRead) {
  *bytesRead = 0;
  if (!isOpen_) return false;
  Result<platform::RegistryStore> store = platform::RegistryStore::OpenDefault();
  if (!store.ok()) return false;
  Result<platform::RegistryValue> value = store->GetValue(root_, path_, name);
  if (!value.ok() || value->type == platform::RegistryType::kNumber) return false;
  // The ending null counts: "ab" needs (2 + 1) * 2 = 6 bytes. A smaller buffer is left untouched
  // and *bytesRead stays 0, so text is not cut short.
  const size_t bytes = (value->text.size() + 1) * sizeof(char16_t);
  if (bytes > bufferBytes) return false;
  std::memcpy(buffer, value->text.c_str(), bytes);
  *bytesRead = static_cast<uint32_t>(bytes);
  return true;
}

bool CRegistry::SetStringValue(std::u16string_view name, std::u16string_view text) {
  if (!isOpen_) return false;
  Result<platform::RegistryStore> store = platform::RegistryStore::OpenDefault();
  if (!store.ok()) return false;
  return store->SetValue(root_, path_, name, platform::RegistryValue::String(std::u16string(text)))
      .ok();
}

}  // namespace velotrix
