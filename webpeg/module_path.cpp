#include "module_path.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "platform/path_text.h"

namespace velotrix::webpeg {

std::u16string GetModulePath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&GetModulePath), &info) == 0 ||
      info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
    return u"";
  }
  std::string native = info.dli_fname;
  // The loader keeps the name it was given; a relative one is relative to the current folder,
  // which the loading program has not changed since.
  if (native.front() != '/') {
    std::error_code error;
    native = std::filesystem::absolute(native, error).string();
    if (error) return u"";
  }
  return platform::WideFromNativePath(native).value_or(u"");
}

std::u16string GetModuleDir() {
  const std::u16string path = GetModulePath();
  const size_t cut = path.rfind(u'\\');
  if (cut == std::u16string::npos) return u"";
  return path.substr(0, cut + 1);
}

}  // namespace velotrix::webpeg
