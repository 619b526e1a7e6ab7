/*
 * Derives a 127.x.y.z address from the process id, so that test processes running at once get
 * different ones.
 */
#include "platform/testing/loopback_address.h"

#include <unistd.h>

#include <cstdint>

namespace velotrix::testing {

std::string OwnLoopbackAddress() {
  // Pid 1000 gives 0x0103E8, so 127.1.3.232.
  const uint32_t host = 0x010000 + (static_cast<uint32_t>(::getpid()) & 0x3FFFFF);
  return "127." + std::to_string(host >> 16) + "." + std::to_string((host >> 8) & 0xFF) + "." +
         std::to_string(host & 0xFF);
}

}  // namespace velotrix::testing
