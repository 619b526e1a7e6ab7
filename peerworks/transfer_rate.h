// TransferRateWindow and GetTransferRate: the transfer rate in KB/s over a window of about five
// seconds, for the progress reports of file transfers. Not locked: one owner uses a window.
#pragma once

#include <cstdint>

namespace velotrix {

struct TransferRateWindow {
  double currentBytes = 0;
  double previousBytes = 0;
  int previousMs = 0;
  uint32_t startTick = 0;  // tick count of the window's start; 0 until the first count
  int windowSeconds = 5;

  // Takes the start tick at the first count, then adds `bytes`.
  void Count(uint32_t bytes);
};

// (current + previous bytes) / 1024 / whole seconds of (previous ms + elapsed); the window moves
// on once more than windowSeconds have passed. 0 while less than one whole second has passed.
double GetTransferRate(TransferRateWindow* window);

}  // namespace velotrix
