// What the offline file sessions share: their collaborators (FileSessionLinks), the key/value
// packets of the file server's commands with the keys every one of them carries, and the
// transfer-rate window with GetTransferRate. Transfer kinds are those of stowbase/cache_p2p.h:
// 3 a user's file (id1 the peer), 4 a group's file (id1 the group). Used on the Switch's
// dispatch thread only; nothing here locks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "uplinker/wire/c2s_packet.h"

namespace velotrix {

class IC2SConnection;
class ICacheData;
class ICacheP2P;
class IMessagePump;

// The MD5 of the file at `utf8Path` (a path text) as GetFileMD5 gives it, UTF-8; nullopt once
// `stop` is requested. Runs on an upload's digest thread.
using FileDigest =
    std::function<std::optional<std::string>(const std::string& utf8Path, std::stop_token stop)>;

// The collaborators of the registry and its sessions, all borrowed: they outlive the registry.
struct FileSessionLinks {
  IMessagePump* bus = nullptr;   // not null
  ICacheData* caches = nullptr;  // not null
  // The server connection as it is now (the process's is GetC2SConnection); may give null, and
  // then nothing is sent.
  std::function<IC2SConnection*()> connection;
  // How an upload takes its file's digest; empty: GetFileMD5 (tests hold it here).
  FileDigest digest;
};

namespace detail {

// The blackboard of the cache root; null when the root cannot make one.
ICacheP2P* P2POf(const FileSessionLinks& links);
// ILoginUserCache::GetUserID as an unsigned id; 0 without a login.
uint32_t OwnIdOf(const FileSessionLinks& links);
// Queues `packet` on the connection; dropped when there is none.
void SendToFileServer(const FileSessionLinks& links, const C2SPacket& packet);

// Which of the file server's commands a packet carries: "dstid" is the peer in the upload
// commands and the own id in the download commands.
enum class Direction { kUpload, kDownload };

// A file-server request: "cmd", "fromuid" and "touid" the own id, and the keys of the kind:
//   kind 3: "src" "FS_UF", "userid" id1, "dstid" (id1 uploading, own id downloading);
//   kind 4: "src" "FS", "groupid" id1; any other kind: no "src" and no id keys.
// (3, 1002, own 1001, "UPLOAD_REQ", kUpload) ->
//   <cmd=UPLOAD_REQ><dstid=1002><fromuid=1001><src=FS_UF><touid=1001><userid=1002>
C2SPacket FileServerPacket(int16_t kind, uint32_t id1, uint32_t ownId, std::string_view cmd,
                           Direction direction);

}  // namespace detail

// The bytes of a transfer over a sliding window: the rate covers the current window and the one
// before it. windowSeconds is 5 in both sessions.
struct TransferRateWindow {
  double currentBytes = 0;   // counted since startTick
  double previousBytes = 0;  // counted in the window before
  int previousMs = 0;        // that window's length
  uint32_t startTick = 0;    // tick count (ms) when the current window began; 0 before any count
  int windowSeconds = 5;
};

// Starts the window at the first count and adds `bytes` to it.
void CountTransferBytes(TransferRateWindow* window, double bytes);

// KB/s over both windows: (current + previous bytes) / 1024 / whole seconds, the seconds being
// the previous window's length plus the time since startTick. 0 while less than one second has
// passed, and before anything was counted. When the current window is older than windowSeconds it
// becomes the previous one and a new one starts now. Reads the process clock
// (platform::TickCountMs).
//   4096 bytes counted 2.5 s ago -> 2.0 (two whole seconds); 4096 bytes 0.5 s ago -> 0.
double GetTransferRate(TransferRateWindow* window);

}  // namespace velotrix
