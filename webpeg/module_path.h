// Where the control file lies: the path of the shared object that holds this code (a program
// that compiles the code in gets its own path). Safe from any thread.
#pragma once

#include <string>

namespace velotrix::webpeg {

// The module's path as UTF-16 path text ("/" read as "\"): u"\\opt\\v\\webpeg.so"; empty when it
// cannot be had or cannot be written as path text.
std::u16string GetModulePath();

// The module's folder with its trailing "\": u"\\opt\\v\\"; empty when the path is empty.
std::u16string GetModuleDir();

}  // namespace velotrix::webpeg
