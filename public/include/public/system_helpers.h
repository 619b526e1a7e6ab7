// The machine and the shell: network adapter addresses, the volume serial number, the user name,
// the system version codes, the size of a bitmap's colour table, and opening files and folders
// with the desktop's programs. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velotrix {

// Appends one text per network adapter (loopback excluded), in the system's order: the first six
// address bytes as u"%02X-%02X-%02X-%02X-%02X-%02X" (u"00-1A-2B-3C-4D-5E"). Appends nothing when
// the adapter list cannot be read.
void GetMacAddressText(std::vector<std::u16string>& out);
// The same, only for adapters whose description contains "PCI" (adapters on the PCI bus).
void GetPciMacAddressText(std::vector<std::u16string>& out);

// The serial number of the volume that holds the user's application-data folder (the file system
// of that folder, or of its nearest existing parent); 0 when it cannot be read.
uint32_t GetVolumeSerial();

// The name of the user of the process (at most 255 characters); `out` is left as it was when the
// name cannot be read or is longer.
void GetWindowsUserName(std::u16string& out);

// The platform a version code is computed for.
enum class WindowsPlatform { kWin9x, kNt, kOther };
// The version code of a system: NT 5.0 -> 6, NT 5.x (x > 0) -> 7, NT 6.0 -> 9, NT 6.1 and any
// later -> 10, NT below 5 -> 0; 9x 4.x -> 3 (x < 90) or 4 (x >= 90), other 9x -> 0; other -> 0.
int VersionCodeOf(WindowsPlatform platform, uint32_t major, uint32_t minor);
// This system ranks with NT 6.1 and later: GetWindowsVersionCode() is 10 and IsVistaOrLater()
// true, so callers take the road of current systems.
int GetWindowsVersionCode();
bool IsVistaOrLater();

// A bitmap information header as bitmap files and clipboard data store it (40 bytes, the fields
// little-endian in this order).
struct BitmapInfoHeader {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
// The size in bytes of the bitmap's colour table: 4 x biClrUsed when that is not 0 (64 bits wide,
// so a hostile count cannot wrap); else 8, 64 or 1024 for 1, 4 or 8 bits per pixel; else 0.
uint64_t GetPaletteSize(const BitmapInfoHeader& header);

// Opens the file with the desktop's associated program (platform ShellOpen: the path is one
// argument of a spawned opener, never a command line). False for an empty path, a path text that
// cannot be converted, a path where nothing exists, or an opener that cannot be started. The
// opener runs detached, so what it does with an existing file is not reported.
bool OpenWithShell(std::u16string_view path);

// Shows the folder of `path` (ANSI code page text, "\" separators) in the file manager. False for
// null, a path without "\", text the code page cannot read, or a folder or item that does not
// exist; else whether the file manager could be started.
//   "\\home\\a\\doc.txt" opens "\\home\\a"
bool OpenFolderAndSelect(const char* path);

}  // namespace velotrix
