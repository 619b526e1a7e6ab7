/*
 * Sets up what database tests share: a scratch directory, paths and connection text in backslash
 * form, environment variables changed for one scope, and a listing of schema names. Each scoped
 * type saves the old value in its constructor and restores it in its destructor, so nested ones
 * must end in reverse order. The environment is process-wide, so every thread sees the change.
 */
#include "litesql/testing/test_support.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/deploy_settings.h"

namespace litesql::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/litesql-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so native_ is copied only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  native_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(native_, ignored);
}

std::string PathText(std::string_view native) {
  std::string text(native);
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

std::string ConnectionText(std::string_view nativeFile) {
  return "database=" + PathText(nativeFile) + ";transaction=immediate";
}

ScopedPassphrase::ScopedPassphrase(const TempDir& dir, std::optional<std::string_view> passphrase) {
  if (const char* previous = std::getenv("VELOTRIX_CONF")) {
    hadPrevious_ = true;
    previous_ = previous;
  }
  const std::string conf = dir.File("passphrase.conf");
  std::ofstream out(conf);
  if (passphrase) {
    out << "db_passphrase = " << *passphrase << "\n";
  } else {
    out << "frame_key = 0123456789abcdef0123456789abcdef\n";
  }
  // Flushes the line to the file before the variable points at it and the settings are reloaded.
  out.close();
  setenv("VELOTRIX_CONF", conf.c_str(), 1);
  velotrix::platform::ReloadDeploySettingsForTesting();
}

ScopedPassphrase::~ScopedPassphrase() {
  if (hadPrevious_) {
    setenv("VELOTRIX_CONF", previous_.c_str(), 1);
  } else {
    unsetenv("VELOTRIX_CONF");
  }
  // Comes after the variable is put back, or the reload would still see the temporary file's path.
  velotrix::platform::ReloadDeploySettingsForTesting();
}

ScopedDebugOutput::ScopedDebugOutput(bool on) {
  if (const char* previous = std::getenv("VELOTRIX_DEBUG")) previous_ = previous;
  if (on) {
    setenv("VELOTRIX_DEBUG", "1", 1);
  } else {
    unsetenv("VELOTRIX_DEBUG");
  }
}

ScopedDebugOutput::~ScopedDebugOutput() {
  if (previous_) {
    setenv("VELOTRIX_DEBUG", previous_->c_str(), 1);
  } else {
    unsetenv("VELOTRIX_DEBUG");
  }
}

std::vector<std::string> SchemaObjects(const Database& db) {
  std::vector<std::string> names;
  for (const Record& row :
       db.query("SELECT name FROM sqlite_master WHERE type IN ('table','index') AND name NOT LIKE "
                "'sqlite_%' ORDER BY name")) {
    names.push_back(row[0]);
  }
  return names;
}

}  // namespace litesql::testing
