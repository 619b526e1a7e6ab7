// ISwitch and CreateSwitchInstance, the export of libswitch.so: the hub through which the
// user-interface program drives the whole client. The hub's thread takes every element of the
// bus's request queue and answers on the result queue; the user interface posts requests and
// polls results (stowbase/message_pump.h), never calling the hub directly.
#pragma once

#include "platform/export.h"

namespace velotrix {

class ISwitch {
 public:
  // Stops the hub's thread (waiting for the element being handled), then releases the server
  // connection and, when one was built, the peer-to-peer media hub, and destroys the Switch. It
  // neither logs out nor releases the caches. Not from the hub's own thread.
  virtual void Release() = 0;

 protected:
  virtual ~ISwitch() = default;
};

// A new Switch over the process's bus, caches and server connection, its thread started. Each
// call makes another Switch with a thread of its own; the connection is the process-wide one.
// Null when it cannot be made.
VELOTRIX_EXPORT ISwitch* CreateSwitchInstance();

}  // namespace velotrix
