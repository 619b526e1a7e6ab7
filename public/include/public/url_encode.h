// Percent-encoding of values placed into web links (ids, names, keys, web tokens). Pure function;
// safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace velotrix {

// `value` with every byte outside RFC 3986's unreserved set (A-Z a-z 0-9 - . _ ~) written as "%XX"
// in upper-case hexadecimal; the bytes are taken as they are (UTF-8 text stays UTF-8 underneath).
//   UrlEncode("a b/\xE4\xBD\xA0") -> "a%20b%2F%E4%BD%A0"
std::string UrlEncode(std::string_view value);

}  // namespace velotrix
