// File-name and folder helpers on the system's path texts (UTF-16 or GBK, "\" separators), the
// known folders, and the text resources that a library carries. Pure text functions are safe from
// any thread; the folder functions read the environment (platform/paths.h) on each call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velotrix {

// "/" read as "\", trailing "\" removed, then the text after the last "\"; the whole cleaned text
// when no "\" remains or only one at its very start.
//   u"C:/dir/file.txt" -> u"file.txt";  u"C:\\dir\\" -> u"dir";  u"name" -> u"name"
std::u16string GetFileNameFromPath(std::u16string_view path);

// The text after the last "\"; empty when there is none.  "a\\b.txt" -> "b.txt", "b.txt" -> "".
std::string GetFileNameFromPathA(std::string_view path);

// The text after the last ".", in lower case (A-Z only), with the dot in front when `withDot`;
// empty when there is no ".".  u"A.JPG" -> u"jpg" or u".jpg".
std::u16string GetFileExtension(std::u16string_view path, bool withDot);

// The image type named by the text after the last "." (the whole path when there is none),
// compared without case: "bmp" -> u"BMP", "jpg"/"jpeg" -> u"JPG", "gif" -> u"GIF",
// "ico" -> u"ICO", "png" -> u"PNG"; anything else -> empty.
std::u16string GetImageTypeByExtension(std::u16string_view path);

// `folder` and `fileName` joined with one "\" when both are non-empty and something exists at
// the joined path; empty otherwise.
std::u16string FindFileInDir(std::u16string_view folder, std::u16string_view fileName);

// True when the folder exists or was created with every missing parent; false for an empty path,
// a path text that cannot be converted, or a file in the way.
bool EnsureDirectory(std::u16string_view path);

// The user's application-data folder followed by "\"; empty when it cannot be had.
std::u16string GetAppDataDir();

enum class SpecialFolder {
  kDocuments,      // the user's documents
  kPictures,       // the user's pictures
  kCommonAppData,  // application data shared by every user of the machine
  kAppData,        // the user's application data
};
// The folder without a trailing "\" (not created); empty when it cannot be had.
std::u16string GetSpecialFolder(SpecialFolder folder);

// The temporary folder without a trailing "\"; empty when it cannot be had.
std::u16string GetTempDir();

// The folder of the running program with its trailing "\"; empty when it cannot be had.
std::u16string GetExeDir();

// Resources stand in for the ones a Windows module carries: a library registers its resources
// (once, before they are read) under its module name, and LoadResourceText finds them by module,
// id and type. The content is UTF-16LE bytes; the table lives in each library that compiles
// these utilities in, as resources live in their module. Safe from any thread.
void RegisterResource(std::string_view moduleName, uint32_t resourceId,
                      std::string_view resourceType, std::string_view bytes);

// The resource's content as UTF-16 text, ending at its first zero character or at its end (an odd
// last byte is dropped); empty when the module has no such resource.
std::u16string LoadResourceText(std::string_view moduleName, uint32_t resourceId,
                                std::string_view resourceType);

}  // namespace velotrix
