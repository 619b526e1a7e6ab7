// The edition of the installation and its user-interface language: the number in "pro.dat" beside
// the executables (4 the inner edition, 5 the English edition, anything else the Chinese edition)
// and, for the English edition, the language its installer left in the registry; the names that
// must be unique per edition (suffix, executable tag, skin suffix) and the messenger's program.
// Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "public/name_collation.h"  // kLanguageChinese, kLanguageEnglish

namespace velotrix {

class CRegistry;

// The edition numbers: the number in "pro.dat" (the product type) and, as sys.db keeps it, the
// install type. Every other number reads as the Chinese edition where only 4 and 5 differ.
inline constexpr int32_t kEditionChinese = 0;
inline constexpr int32_t kEditionPexa = 1;
inline constexpr int32_t kEditionRindal = 2;  // the auto-parts edition
inline constexpr int32_t kEditionTeskora = 3;
inline constexpr int32_t kEditionInner = 4;
inline constexpr int32_t kEditionEnglish = 5;

// The edition's folder below a machine or user folder (data, documents), with both separators:
// u"\\Norvaldia\\NORVALDQZ\\" (4), u"\\Norvaldia\\ZELMAR\\" (5), u"\\Norvaldia\\QZ2012\\"
// otherwise. ASCII, so its UTF-8 and GBK forms are the same bytes.
std::u16string_view GetEditionFolderOf(int32_t productType);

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

// Reads the text value "Install Language" of the key that `registry` holds (at most 200 bytes with
// its terminating zero) into `out`. False, `out` unchanged, when it cannot be read or is longer.
bool ReadInstallLanguage(CRegistry& registry, std::u16string* out);

// The edition suffix: u"_norvaldQZ" (4), u"_zelmar" (5), u"_chinese" for every other number, -1
// included (the row is chosen as if the number were unsigned).
std::u16string GetProductSuffixOf(int32_t productType);
std::u16string GetProductSuffix();
// `base` followed by GetProductSuffix(): u"\\.\pipe\Velotrix" -> u"\\.\pipe\Velotrix_chinese".
std::u16string AppendProductSuffix(std::u16string_view base);

// The executable tag: u"-inner" (4), u"-en" (5), empty otherwise.
std::u16string GetProductTagOf(int32_t productType);
// `fileName` with the tag inserted before its last "."; a name without "." gets it at its front.
//   edition 4: u"Velotrix.exe" -> u"Velotrix-inner.exe";  other editions: unchanged
std::u16string AddProductTagToFileNameOf(int32_t productType, std::u16string_view fileName);
std::u16string AddProductTagToFileName(std::u16string_view fileName);

// The skin suffix: u"" (4), u"_en" (5, followed by u"_chs" when `language` is 2052), u"_chs"
// otherwise.
std::u16string GetLanguageSuffixOf(int32_t productType, int32_t language);
std::u16string GetLanguageSuffix(int32_t language);

// The messenger's program here is "velotrix-host"; a file name without an extension, so the
// edition's tag goes at its end: "velotrix-host-inner", "velotrix-host-en".
inline constexpr char16_t kMessengerProgramName[] = u"velotrix-host";
// GetExeDir() followed by the messenger's program name with the edition's tag; empty when the
// folder of the running program cannot be had.
std::u16string GetMessengerExePath();

}  // namespace velotrix
