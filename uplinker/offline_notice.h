// When the server connection reports an offline period: the thresholds of the short (185) and
// the long (187) offline notices and of the reconnecting net status, as one pure decision that
// the worker takes on each reconnect pass, and when that decision may next change. No state; safe
// from any thread.
#pragma once

#include <cstdint>

namespace velotrix {

// How the connection was lost.
inline constexpr int kOfflineNetworkDown = 1;        // no network
inline constexpr int kOfflineServerUnreachable = 2;  // network up, server not reachable

struct OfflineCheck {
  int offlineState = 0;    // 0 (no loss watched), kOfflineNetworkDown or kOfflineServerUnreachable
  uint32_t elapsedMs = 0;  // since the loss was noticed
  bool shortPosted = false;
  bool longPosted = false;
  int netStatus = 0;  // the network-status cache's value now (a kNetStatus value)
};

struct OfflineAction {
  bool postShort = false;  // SRVNOTE_OFFLINE_SHORT
  bool postLong = false;   // SRVNOTE_OFFLINE_LONG
  int newNetStatus = -1;   // a kNetStatus value to set; -1: unchanged
};

// Network down: the short notice below one hour, the long one from 3 600 000 ms. Server
// unreachable: kNetStatusReconnecting below 30 000 ms when it was kNetStatusConnected; the short
// notice from 30 001 to 89 999 ms; the long one from 3 600 001 ms; nothing at 30 000 ms exactly
// and from 90 000 to 3 600 000 ms. Each notice at most once per loss; the short one sets
// kNetStatusOfflineReported.
OfflineAction DecideOfflineNotice(const OfflineCheck& check);

// The first time since the loss, after `elapsedMs`, at which DecideOfflineNotice may decide
// otherwise (a threshold above); 0 when none follows. 0 -> 30000, 30000 -> 30001, 40000 -> 90000,
// 90000 -> 3600000, 3600001 -> 0.
uint32_t NextOfflineThresholdMs(uint32_t elapsedMs);

}  // namespace velotrix
