// The folder of an account's files below the message folder, "<message folder>users\<name>",
// named by the account's user name (the inner edition) or its number. One function builds it for
// every caller (the data manager's databases, the account's pictures and files, the removal of a
// saved account, the user interface's checks), so that one name always names one folder and no
// two names name the same. Pure text functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace velotrix {

// The folder below the message folder that holds every account's folder.
inline constexpr char kAccountsFolderName[] = "users";

// The folder of the account `name` (UTF-8) below `messageFolder` (UTF-8 path text ending in "\"),
// as UTF-8 path text without a trailing "\". Errors: an empty message folder; a name that cannot
// be one folder, with platform::CheckFolderName's reason (a separator, "." or "..", too long, or
// a character that GBK, the code page of the paths, does not give back as it was).
//   "\\h\\docs\\Norvaldia\\QZ2012\\", "1001" -> "\\h\\docs\\Norvaldia\\QZ2012\\users\\1001"
//   "\\h\\docs\\...\\", "alice" U+E0001 -> error "the name holds U+E0001, a character that GBK,
//   the code page of the paths, cannot write"
Result<std::string> AccountFolderText(std::string_view messageFolder, std::string_view name);

// The same folder as GBK path text, the data manager's form. An error too when GBK cannot write
// the message folder exactly (it would name another folder).
Result<std::string> AccountFolderGbk(std::string_view messageFolder, std::string_view name);

// The folder that holds every account's folder, "<messageFolder>users", as UTF-8 path text; an
// error for an empty message folder.
Result<std::string> AccountsFolderText(std::string_view messageFolder);

}  // namespace velotrix
