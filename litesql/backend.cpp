/*
 * Converts zero-terminated text between code pages, reading a null source as empty text; a
 * destination that is not null must have room for kConvertBufferBytes.
 */
#include "litesql/backend.h"

#include <string_view>

#include "public/string_conversion.h"

namespace litesql {

int Backend::convertCodePage(unsigned int sourceCodePage, unsigned int targetCodePage,
                             const char* source, char* destination) const {
  const std::string_view text = source != nullptr ? std::string_view(source) : std::string_view();
  return velotrix::ConvertCodePageBuf(sourceCodePage, targetCodePage, text, destination,
                                      destination != nullptr ? kConvertBufferBytes : 0);
}

}  // namespace litesql
