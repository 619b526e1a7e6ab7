// The edition of the installation and its user-interface language: the number in "pro.dat" beside
// the executables (4 the inner edition, 5 the English edition, anything else the Chinese edition)
// and, for the English edition, the language its installer left in the registry. Safe from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "public/name_collation.h"  // kLanguageChinese, kLanguageEnglish

namespace velotrix {

inline constexpr int32_t kEditionInner = 4;
inline constexpr int32_t kEditionEnglish = 5;

// The leading decimal number of the first (at most) 100 bytes of "pro.dat" in the native folder
// `folderNative`, as a 32-bit atol reads it (0 for an empty file or one that does not start with a
// number). nullopt when the file cannot be opened for reading.
//   "5\r\n" -> 5;  "" -> 0;  "x7" -> 0
std::optional<int32_t> ReadEditionFile(const std::string& folderNative);

// The edition number of this installation: ReadEditionFile beside the running program, read once
// and kept for the process. -1 while the file cannot be read; the next call then looks again.
int32_t GetProductType();

// The user-interface language (a Windows LCID) of an installation of `productType`: 2052 unless the
// edition is 5; for edition 5 the text value "Install Language" of HKEY_CURRENT_USER
// "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velotrix-en" read as a decimal number, and
// 1033 when the key, the value or its text (at most 200 bytes) cannot be had.
int32_t GetUILanguageOf(int32_t productType);
// GetUILanguageOf(GetProductType()).
int32_t GetUILanguage();

}  // namespace velotrix
