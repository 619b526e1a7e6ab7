// The class registration of a control build: the keys and values of its registry script (AppID,
// the two ProgIDs, the control class and the component-registrar class), written below the
// classes root of the machine or of the user, and taken away again. One call at a time per
// RegistryKeys object.
#pragma once

#include <string_view>

#include "reg_helpers.h"
#include "webpeg/webpeg.h"

namespace velotrix::webpeg {

enum class RegistrationScope {
  kMachine,  // below HKEY_CLASSES_ROOT
  kUser,     // below HKEY_CURRENT_USER\Software\Classes
};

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
