/*
 * Builds request packets for the file server, sends them over the current connection, and measures
 * transfer speed. The packet helpers keep no state and look up the connection and caches through
 * the links at each call. The rate half keeps its state in the caller's TransferRateWindow:
 * CountTransferBytes only adds to it, while GetTransferRate also rolls it over, so asking for the
 * rate can change later results.
 */
#include "file_server_link.h"

#include "platform/clock.h"
#include "public/text_helpers.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/login_user_cache.h"
#include "uplinker/c2s_connection.h"

namespace velotrix {
namespace detail {

ICacheP2P* P2POf(const FileSessionLinks& links) { return links.caches->GetCacheP2P(); }

uint32_t OwnIdOf(const FileSessionLinks& links) {
  ILoginUserCache* loginUser = links.caches->GetLoginUserCache();
  return loginUser == nullptr ? 0 : static_cast<uint32_t>(loginUser->GetUserID());
}

void SendToFileServer(const FileSessionLinks& links, const C2SPacket& packet) {
  // Calling an empty std::function would throw, so it is tested before the call.
  IC2SConnection* connection = links.connection ? links.connection() : nullptr;
  if (connection != nullptr) connection->SendPacket(packet);
}

C2SPacket FileServerPacket(int16_t kind, uint32_t id1, uint32_t ownId, std::string_view cmd,
                           Direction direction) {
  C2SPacket packet;
  packet.SetCmd(cmd);
  packet.SetFromUid(ownId);
  packet.SetToUid(ownId);
  if (kind == kTransferOfflineFile) {
    packet.SetSrc("FS_UF");
    packet.SetUInt("userid", id1);
    packet.SetUInt("dstid", direction == Direction::kUpload ? id1 : ownId);
  } else if (kind == kTransferGroupFile) {
    packet.SetSrc("FS");
    packet.SetUInt("groupid", id1);
  }
  return packet;
}

}  // namespace detail

void CountTransferBytes(TransferRateWindow* window, double bytes) {
  // Starting at the first count keeps idle time before it out of the rate.
  if (window->startTick == 0) window->startTick = platform::TickCountMs();
  window->currentBytes += bytes;
}

double GetTransferRate(TransferRateWindow* window) {
  if (window->startTick == 0) return 0;                                    // nothing counted yet
  const uint32_t elapsedMs = platform::TickCountMs() - window->startTick;  // wraps as the tick does
  const uint64_t seconds = (static_cast<uint64_t>(window->previousMs) + elapsedMs) / 1000;
  // Within the first second there is no whole second to divide by.
  const double rate = seconds == 0 ? 0.0
                                   : (window->currentBytes + window->previousBytes) / 1024 /
                                         static_cast<double>(seconds);
  // Rolls over after the rate is taken, so this call still reports both windows. 4096 bytes
  // counted 6 s ago give 4 / 6 KB/s now, then become previousBytes with previousMs 6000.
  if (elapsedMs > static_cast<uint64_t>(window->windowSeconds) * 1000) {
    window->previousBytes = window->currentBytes;
    window->previousMs = static_cast<int>(elapsedMs);
    window->currentBytes = 0;
    window->startTick = platform::TickCountMs();
  }
  return rate;
}

}  // namespace velotrix
