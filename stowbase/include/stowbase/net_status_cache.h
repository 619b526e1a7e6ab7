// INetStatusCache: the connection status shown to the user, kept in memory; 0 at start. The Switch
// stores 0 (logged out) and 2 (online); the server connection stores 1 (an offline period was
// reported), 3 (the user went offline) and 4 (reconnecting shortly after a loss while online).
// Guarded by its own lock; any thread may call it.
#pragma once

namespace velotrix {

// The values of the net status.
inline constexpr int kNetStatusLoggedOut = 0;
inline constexpr int kNetStatusOfflineReported = 1;
inline constexpr int kNetStatusConnected = 2;
inline constexpr int kNetStatusUserOffline = 3;
inline constexpr int kNetStatusReconnecting = 4;

class INetStatusCache {
 public:
  virtual ~INetStatusCache() = default;

  virtual int GetNetStatus() = 0;
  virtual void SetNetStatus(const int& status) = 0;
};

}  // namespace velotrix
