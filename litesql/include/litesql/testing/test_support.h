// Helpers for tests of databases built on litesql: a fresh temporary folder, path texts in the
// system's form, connection texts and a scoped pass phrase. For tests only; one thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "litesql/database.h"

namespace litesql::testing {

// A fresh folder under the temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& native() const { return native_; }  // "/tmp/litesql-ab12cd"
  // The native path of a file in the folder.
  std::string File(std::string_view name) const { return native_ + "/" + std::string(name); }

 private:
  std::string native_;
};

// A native path as the system's path text: "/tmp/x/a.db" -> "\tmp\x\a.db".
std::string PathText(std::string_view native);

// "database=<path text>;transaction=immediate", as the access objects build it.
std::string ConnectionText(std::string_view nativeFile);

// Points the deployment settings at a file holding only `db_passphrase = <passphrase>` (nullopt:
// a file without that setting) for its lifetime, then restores the previous VELOTRIX_CONF.
class ScopedPassphrase {
 public:
  ScopedPassphrase(const TempDir& dir, std::optional<std::string_view> passphrase);
  ~ScopedPassphrase();
  ScopedPassphrase(const ScopedPassphrase&) = delete;
  ScopedPassphrase& operator=(const ScopedPassphrase&) = delete;

 private:
  bool hadPrevious_ = false;
  std::string previous_;
};

// Sets VELOTRIX_DEBUG ("1") or unsets it for its lifetime, so the debug output (the statement echo
// among it) reaches stderr or goes nowhere; then restores the previous value.
class ScopedDebugOutput {
 public:
  explicit ScopedDebugOutput(bool on = true);
  ~ScopedDebugOutput();
  ScopedDebugOutput(const ScopedDebugOutput&) = delete;
  ScopedDebugOutput& operator=(const ScopedDebugOutput&) = delete;

 private:
  std::optional<std::string> previous_;
};

// Names of the tables and indexes that the file holds ("sqlite_master"), sorted.
std::vector<std::string> SchemaObjects(const Database& db);

}  // namespace litesql::testing
