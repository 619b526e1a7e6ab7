#include "av_bitrate.h"

#include "platform/clock.h"

namespace velotrix {

AVBitrate::AVBitrate() : lastMs_(platform::TickCountMs()) {}

void AVBitrate::Reset() {
  bytes_.store(0);
  lastMs_.store(platform::TickCountMs());
}

double AVBitrate::GetRate() {
  const uint32_t now = platform::TickCountMs();
  const uint32_t last = lastMs_.load();
  if (now == last) return 0;
  const uint32_t bytes = bytes_.exchange(0);
  lastMs_.store(platform::TickCountMs());
  // Unsigned 32-bit difference: the reading stays right across the clock's wrap-around.
  return static_cast<double>(bytes) / static_cast<double>(now - last) * 8;
}

}  // namespace velotrix
