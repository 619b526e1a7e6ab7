// Shared libraries loaded by soname at run time, and the seam through which a test makes one of
// them missing. A SharedLibrary is used by one thread at a time; SystemLibraryLoader() is safe from
// any thread.
#pragma once

#include <memory>
#include <string>

#include "platform/status.h"

namespace velotrix::framecraft {

// One reference to a loaded library, dropped when the object is destroyed.
class SharedLibrary {
 public:
  // Takes over `handle`, a reference that dlopen returned.
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of `symbol` in the library or the libraries it depends on; null when none has it.
  void* Find(const char* symbol) const;

 private:
  void* const handle_;
};

class LibraryLoader {
 public:
  virtual ~LibraryLoader() = default;
  // Loads the library of `soname` ("libavcodec.so.59"), or adds a reference to it when it is
  // loaded already. Error: the loader's message ("libpostproc.so.56: cannot open shared object
  // file: No such file or directory").
  virtual Result<std::unique_ptr<SharedLibrary>> Load(const std::string& soname) const = 0;
};

// The loader of the process: dlopen with every symbol bound at once and kept local to the
// library. Lives as long as the process.
const LibraryLoader& SystemLibraryLoader();

}  // namespace velotrix::framecraft
