// The class registration of a control build: the keys and values of its registry script (AppID,
// the two ProgIDs, the control class and the component-registrar class), written below the
// classes root of the machine or of the user, and taken away again. One call at a time per
// RegistryKeys object.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "reg_helpers.h"
#include "webpeg/webpeg.h"

namespace velotrix::webpeg {

enum class RegistrationScope {
  kMachine,  // below HKEY_CLASSES_ROOT
  kUser,     // below HKEY_CURRENT_USER\Software\Classes
};

// Where the class registration of a scope lives: its hive, and the prefix of its key paths.
struct ClassesRoot {
  Hive hive;
  std::u16string prefix;  // u"" or u"Software\\Classes\\"
};
ClassesRoot RootOf(RegistrationScope scope);

// The keys of the script that are below no other key of it, with the root's prefix, in the
// script's order: everything RegisterModule writes or deletes lies in their trees.
//   kWebpegIdentity, kMachine -> u"AppID\\{FC7C96F6-...}", u"AppID\\Webpeg.DLL",
//   u"CLSID\\{65189374-...}", u"Webpeg.WebpegCtrl.1", u"Webpeg.WebpegCtrl",
//   u"CLSID\\{B4A3493F-...}"
std::vector<std::u16string> RegistrationKeyTops(const ControlIdentity& identity,
                                                RegistrationScope scope);
// The names of the values the script sets: u"", u"AppID", u"ThreadingModel".
std::vector<std::u16string> RegistrationValueNames(const ControlIdentity& identity);

// Writes the script's keys in order, each key marked as replaced whole (the two classes and
// "Programmable") deleted with everything under it first. `modulePath` is the control file's
// path text. False at the first key or value that cannot be written.
bool RegisterModule(RegistryKeys& registry, const ControlIdentity& identity,
                    std::u16string_view modulePath, RegistrationScope scope);

// Deletes the script's keys, deepest first: a key replaced whole with everything under it, any
// other one when no subkey of someone else's is left in it. "AppID" and "CLSID" stay. Keys that
// are missing already are no failure; false when one that is there cannot be deleted.
bool UnregisterModule(RegistryKeys& registry, const ControlIdentity& identity,
                      RegistrationScope scope);

}  // namespace velotrix::webpeg
