/*
 * Wraps two byte arrays embedded at build time in views and registers them under the library's
 * module name, behind a once flag.
 */
#include "db/stowbase_resources.h"

#include <cstddef>
#include <mutex>

#include "public/path_helpers.h"

// Generated from resources/ at build time (embed_resource.cmake).
namespace velotrix::resources {
// The arrays have no bound here, so sizeof cannot work and each needs its size symbol.
extern const unsigned char kSensitiveWords102[];
extern const size_t kSensitiveWords102Size;
extern const unsigned char kSensitiveWords105[];
extern const size_t kSensitiveWords105Size;
}  // namespace velotrix::resources

namespace velotrix {
namespace {

// The explicit size keeps the zero bytes of UTF-16 text from ending the view early.
std::string_view Bytes(const unsigned char* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace

void RegisterStowbaseResources() {
  static std::once_flag registered;
  // Concurrent callers wait here until the first finishes, so both entries are registered on
  // return.
  std::call_once(registered, [] {
    RegisterResource(kStowbaseModule, 102, kTextResourceType,
                     Bytes(resources::kSensitiveWords102, resources::kSensitiveWords102Size));
    RegisterResource(kStowbaseModule, 105, kTextResourceType,
                     Bytes(resources::kSensitiveWords105, resources::kSensitiveWords105Size));
  });
}

}  // namespace velotrix
