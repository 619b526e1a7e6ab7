// CRegistry: a registry key holder on the RegistryStore (platform/registry_store.h). It starts on a
// root key and, after a successful open or create, holds that subkey; values are read and written
// in the held key. One object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry_store.h"

namespace velotrix {

class CRegistry {
 public:
  // The held key starts as the root of `root` (always the current user's hive in this system).
  explicit CRegistry(platform::Hive root) : root_(root) {}
  // Closes the held key (nothing else to release here).
  virtual ~CRegistry() { Close(); }
  CRegistry(const CRegistry&) = delete;
  CRegistry& operator=(const CRegistry&) = delete;

  // Opens the existing subkey `path` of the root (full access) and holds it. False, holding
  // nothing, when the key is missing or the registry cannot be read.
  bool Open(std::u16string_view path);
  // Creates the subkey `path` of the root as a volatile key (gone after a restart) and holds it;
  // an existing key is opened. False when it cannot be created.
  bool CreateVolatile(std::u16string_view path);
  // Forgets the held key.
  void Close() {
    path_.clear();
    isOpen_ = false;
  }
  bool IsOpen() const { return isOpen_; }

  // Reads the text value `name` of the held key into `buffer` of `bufferBytes` bytes as UTF-16
  // with its terminating zero, and stores the bytes written (the zero included) in `*bytesRead`.
  // False, with `*bytesRead` 0, when no key is held, the value is missing or not a text, or the
  // text and its zero do not fit.
  bool QueryValue(std::u16string_view name, char16_t* buffer, uint32_t bufferBytes,
                  uint32_t* bytesRead);
  // Sets the text value `name` of the held key. False when no key is held or it cannot be written.
  bool SetStringValue(std::u16string_view name, std::u16string_view text);

 private:
  const platform::Hive root_;
  // The held subkey, while isOpen_. Not an optional: g++ 12 at -O3 takes a never-set optional
  // string for uninitialized where a failed Open is followed by the destructor (a known false
  // positive).
  std::u16string path_;
  bool isOpen_ = false;
};

}  // namespace velotrix
