// What the messenger and the updater share: the updater's settings file "Renewdate.ini" (section
// "Renewdate") that the messenger writes and the updater reads once and deletes, the user's
// private settings folder that holds it, the staging folder, the names of the updater's
// single-instance lock, the messenger's lock and the "update ready" window property and message,
// and the update flags key. Safe from any thread; a RenewdateSettings object is read-only after it
// is made.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace velotrix::renewer {

// Names without the edition suffix; AppendProductSuffix completes them.
inline constexpr char16_t kRenewerInstanceName[] = u"F345614F-2916-4e46-8C38-734292E90602";
inline constexpr char16_t kMessengerInstanceName[] = u"BB5A674C-DDA3-4e78-9A0E-F2E1E6145270";
inline constexpr char16_t kUpdateReadyProperty[] = u"0C7BD6A2-F5CF-42ee-AF92-AE2F4CFBBC03";
inline constexpr char16_t kRenewdateFolderName[] = u"QZ2012Renewdate";
inline constexpr char16_t kUpdateFlagsKey[] = u"SOFTWARE\\Norvald Technology\\QZ2012\\Renewer";
// Posted (wParam 0, lParam 0) to every window carrying the update-ready property once an update
// is downloaded.
inline constexpr uint32_t kWmUpdateReady = 4768;
// The updater's exit status when the update failed or was refused, or the updater could not run
// at all (its reason on its standard error); the messenger tells it as a failure.
inline constexpr int kExitUpdateFailed = 1;

// Keys of section "Renewdate" ("CurrentVerison" is spelled so).
inline constexpr char16_t kKeyVersionListUrl[] = u"VersionListURL";
inline constexpr char16_t kKeyCurrentVersion[] = u"CurrentVerison";
inline constexpr char16_t kKeyVersionDownloadUrl[] = u"VersionDownloadUrl";
inline constexpr char16_t kKeyDownloadUrl[] = u"DownloadURL";
inline constexpr char16_t kKeyProxyType[] = u"ProxyType";
inline constexpr char16_t kKeyProxyHostAndPort[] = u"ProxyHostAndPort";
inline constexpr char16_t kKeyProxyLogin[] = u"ProxyLogin";
inline constexpr char16_t kKeyProxyPassword[] = u"ProxyPassword";

// Longest value read, in characters (the reader's buffer holds 200 with the terminating zero).
inline constexpr size_t kMaxRenewdateValueChars = 199;

// This user's settings folder of the updater, as path text without a trailing "\": the private
// folder of the run-time folder (platform Paths::PrivateUserFolder) named
// AppendProductSuffix("QZ2012Renewdate"), e.g.
// u"\\run\\user\\1000\\velotrix\\QZ2012Renewdate_chinese"; the messenger and the updater take it
// from here. Made and checked private; an error when it cannot be made or another user holds it.
Result<std::u16string> RenewdateFolder();
// This user's staging folder of the updater, "tem" in the private folder of the same name in the
// per-user data folder (platform Paths::PrivateDataFolder), not in the run-time folder, which is
// usually too small for a full installer: e.g.
// u"\\home\\a\\.local\\share\\velotrix\\QZ2012Renewdate_chinese\\tem"; the updater, a later
// install of what it staged and the assistant take it from here. Its parent is made and checked
// private (the updater makes "tem" itself); an error when that cannot be done.
Result<std::u16string> RenewerStagingFolder();

// `settingsFolder` + "\Renewdate.ini".
std::u16string RenewdateFilePath(std::u16string_view settingsFolder);

// Makes `folder` (a path text) private: created mode 0700 with its parents when missing; an error
// when it exists as anything but a folder of this user that no one else may enter, so no other
// user can plant a settings file or staged files there.
Status PreparePrivateFolder(std::u16string_view folder);

// Writes the settings file in `settingsFolder` (made private first): one
// "key=value" line per value in section "Renewdate", text in the ANSI code page, the file mode
// 0600, replacing an earlier file whole. Errors: the folder is not private, a value holds a line
// break, the file cannot be written.
Status WriteRenewdateFile(std::u16string_view settingsFolder,
                          const std::map<std::u16string, std::u16string>& values);

class RenewdateSettings {
 public:
  // No settings: every value reads "".
  RenewdateSettings() = default;

  // Reads every key of section "Renewdate" from the settings file in `settingsFolder` into memory
  // and deletes the file, so a proxy password does not stay on disk. The file is taken only from a
  // private settings folder (PreparePrivateFolder), where no one else can have put it; else, and
  // when it is missing or larger than 64 KiB, there are no settings and `*why` (may be null) says
  // why.
  static RenewdateSettings ReadOnceAndDelete(std::u16string_view settingsFolder,
                                             std::string* why = nullptr);
  // Takes the file's bytes (ANSI code page), read by the profile rules of platform/profile_text.h.
  static RenewdateSettings Parse(std::string_view bytes);

  // Whether a settings file was read.
  bool FileExisted() const { return fileExisted_; }
  // The value of `key` in section "Renewdate", cut to kMaxRenewdateValueChars; "" when missing.
  std::u16string Value(std::u16string_view key) const;

 private:
  bool fileExisted_ = false;
  std::u16string text_;  // the file as read
};

}  // namespace velotrix::renewer
