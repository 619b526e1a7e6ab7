// ScopedCrossDeviceMoves: for one scope, MoveFile takes every move as one across file systems (as
// if its rename failed with EXDEV), so tests reach the copy through a temporary file where the
// machine has no second file system. Process-wide; one scope at a time.
#pragma once

#include "platform/fault_seams.h"

namespace velotrix::testing {

class ScopedCrossDeviceMoves {
 public:
  ScopedCrossDeviceMoves() : previous_(platform::SetMovesCrossDevices(true)) {}
  ~ScopedCrossDeviceMoves() { platform::SetMovesCrossDevices(previous_); }
  ScopedCrossDeviceMoves(const ScopedCrossDeviceMoves&) = delete;
  ScopedCrossDeviceMoves& operator=(const ScopedCrossDeviceMoves&) = delete;

 private:
  bool previous_;
};

}  // namespace velotrix::testing
