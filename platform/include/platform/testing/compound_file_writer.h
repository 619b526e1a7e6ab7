// Builds small compound files for tests: a version 3 file (512-byte sectors) with one FAT sector
// and one directory sector whose root storage holds empty streams of the given names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velotrix::testing {

// The file's bytes; at most three stream names (one directory sector), each at most 31
// characters.
std::string MakeCompoundFile(const std::vector<std::u16string>& streamNames);

}  // namespace velotrix::testing
