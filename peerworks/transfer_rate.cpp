/*
 * Counts bytes into the current window and averages them with the window before it, so the rate
 * does not start from nothing whenever a window begins.
 */
#include "transfer_rate.h"

#include "platform/clock.h"

namespace velotrix {

void TransferRateWindow::Count(uint32_t bytes) {
  if (startTick == 0) startTick = platform::TickCountMs();
  currentBytes += bytes;
}

double GetTransferRate(TransferRateWindow* window) {
  const uint32_t now = platform::TickCountMs();
  // Unsigned subtraction keeps the difference right when the tick count wraps past zero.
  const uint32_t elapsed = now - window->startTick;
  const uint32_t seconds = (static_cast<uint32_t>(window->previousMs) + elapsed) / 1000;
  const double rate =
      seconds == 0 ? 0.0 : (window->currentBytes + window->previousBytes) / 1024 / seconds;
  if (elapsed > static_cast<uint32_t>(window->windowSeconds) * 1000) {
    window->previousBytes = window->currentBytes;
    window->previousMs = static_cast<int>(elapsed);
    window->currentBytes = 0;
    window->startTick = platform::TickCountMs();
  }
  return rate;
}

}  // namespace velotrix
