// Window properties that other processes look for. A property set on a window is kept with the
// window and, while any window of this process carries it, is a datagram socket
// "<run>/props/<property>/<pid>"; a process that ends leaves a file that nobody serves, which the
// next look-up removes. Posting to "every window with property P" sends one datagram to each live
// socket, whose process posts the message to its windows carrying P. Only datagrams from the same
// user are taken. Safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/export.h"
#include "platform/status.h"
#include "platform/window.h"

namespace velotrix::platform {

// Sets property `name` (RuntimeFileName rules) on the window; setting it twice is harmless.
// Errors: no window, a bad name, the socket cannot be made.
VELOTRIX_EXPORT Status SetWindowProperty(Hwnd window, std::u16string_view name);
// Removes the property from the window; destroying the window removes all of its properties.
VELOTRIX_EXPORT bool RemoveWindowProperty(Hwnd window, std::u16string_view name);
// Whether the window (of this process) carries the property.
VELOTRIX_EXPORT bool HasWindowProperty(Hwnd window, std::u16string_view name);

// Whether a window of any live process of this user (this one included) carries the property.
VELOTRIX_EXPORT bool AnyWindowHasProperty(std::u16string_view name);

// Posts the message to every window of every live process that carries the property; lParam
// and wParam travel as numbers (no pointers). Returns the number of processes reached.
VELOTRIX_EXPORT int PostMessageToPropertyHolders(std::u16string_view name, uint32_t message,
                                                 uintptr_t wParam, intptr_t lParam);

}  // namespace velotrix::platform
