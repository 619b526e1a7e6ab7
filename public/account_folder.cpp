#include "public/account_folder.h"

#include "platform/path_text.h"
#include "platform/text_encoding.h"

namespace velotrix {

Result<std::string> AccountsFolderText(std::string_view messageFolder) {
  if (messageFolder.empty()) return Status::Error("no message folder is set");
  return std::string(messageFolder) + kAccountsFolderName;
}

Result<std::string> AccountFolderText(std::string_view messageFolder, std::string_view name) {
  Result<std::string> accounts = AccountsFolderText(messageFolder);
  if (!accounts.ok()) return accounts;
  // A name that fails would name the folder of every account, one outside it, or, changed on its
  // way into GBK, the folder of another name.
  if (Status plain = platform::CheckFolderName(name); !plain.ok()) return plain;
  return *accounts + "\\" + std::string(name);
}

Result<std::string> AccountFolderGbk(std::string_view messageFolder, std::string_view name) {
  Result<std::string> text = AccountFolderText(messageFolder, name);
  if (!text.ok()) return text;
  // Strict: the lenient conversions write "?" for what GBK lacks, which names another folder.
  Result<std::string> gbk =
      platform::ConvertEncoding(*text, platform::kCodeUtf8, platform::kCodeGbk);
  if (!gbk.ok()) return Status::Error("the message folder holds a character GBK cannot write");
  return gbk;
}

}  // namespace velotrix
