// The text resources of libstowbase.so, the library's own module: files of resources/ embedded at
// build time and entered into the common utilities' resource table on first use, where
// LoadResourceText finds them. Safe from any thread.
#pragma once

#include <string_view>

namespace velotrix {

inline constexpr std::string_view kStowbaseModule = "libstowbase.so";
inline constexpr std::string_view kTextResourceType = "TXT";

// Registers every resource of the library once; later calls do nothing.
//   "TXT" 102: the sensitive words, UTF-16LE with a byte-order mark, one per CR LF ended line.
//   "TXT" 105: the byte-order mark alone (the internal edition has no sensitive word).
void RegisterStowbaseResources();

}  // namespace velotrix
