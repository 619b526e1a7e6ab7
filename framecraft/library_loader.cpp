#include "library_loader.h"

#include <dlfcn.h>

namespace velotrix::framecraft {
namespace {

class DlopenLoader final : public LibraryLoader {
 public:
  constexpr DlopenLoader() = default;

  Result<std::unique_ptr<SharedLibrary>> Load(const std::string& soname) const override {
    // RTLD_LOCAL keeps the codec libraries' symbols out of the host's global scope; RTLD_NOW makes
    // an unresolvable dependency an error here rather than a crash at the first call.
    void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* error = ::dlerror();
      return Result<std::unique_ptr<SharedLibrary>>::Error(error != nullptr ? error : soname);
    }
    return std::make_unique<SharedLibrary>(handle);
  }
};

constinit const DlopenLoader kDlopenLoader;

}  // namespace

SharedLibrary::~SharedLibrary() { ::dlclose(handle_); }

void* SharedLibrary::Find(const char* symbol) const { return ::dlsym(handle_, symbol); }

const LibraryLoader& SystemLibraryLoader() { return kDlopenLoader; }

}  // namespace velotrix::framecraft
