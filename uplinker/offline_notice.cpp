/*
 * Picks the offline notice and net status due at a given time since the loss. What was already
 * posted comes in with the check, so nothing is remembered between calls.
 */
#include "offline_notice.h"

#include <initializer_list>

#include "stowbase/net_status_cache.h"

namespace velotrix {
namespace {

constexpr uint32_t kOneHourMs = 3600000;

}  // namespace

OfflineAction DecideOfflineNotice(const OfflineCheck& check) {
  OfflineAction action;
  const uint32_t d = check.elapsedMs;
  if (check.offlineState == kOfflineNetworkDown) {
    if (d < kOneHourMs) {
      action.postShort = !check.shortPosted;
    } else {
      action.postLong = !check.longPosted;
    }
  } else if (check.offlineState == kOfflineServerUnreachable) {
    if (d < 30000) {
      if (check.netStatus == kNetStatusConnected) action.newNetStatus = kNetStatusReconnecting;
    } else if (d > 30000 && d < 90000) {
      action.postShort = !check.shortPosted;
    } else if (d > kOneHourMs) {
      action.postLong = !check.longPosted;
    }
  }
  if (action.postShort) action.newNetStatus = kNetStatusOfflineReported;
  return action;
}

uint32_t NextOfflineThresholdMs(uint32_t elapsedMs) {
  // Ascending order makes the first match the nearest. The values repeat the bounds in
  // DecideOfflineNotice and must change with them; 30001 and kOneHourMs + 1 stand for its strict
  // comparisons.
  for (uint32_t threshold : {30000u, 30001u, 90000u, kOneHourMs, kOneHourMs + 1}) {
    if (threshold > elapsedMs) return threshold;
  }
  return 0;
}

}  // namespace velotrix
