// ICacheP2P: the peer-to-peer blackboard (addresses, relay servers, file transfer records). Each
// table is guarded by its own lock; any thread may call it.
#pragma once

#include <cstdint>
#include <string>

namespace velotrix {

// The local side's record of an audio/video call with a peer: channel ids and relay addresses
// (IPv4 numbers). All 0 for a peer without a call.
struct McuCallInfo {
  uint16_t callType = 0;
  uint32_t audioChannelId = 0;
  uint32_t videoChannelId = 0;
  uint32_t audioMcuIp0 = 0;
  uint32_t audioMcuIp1 = 0;
  uint32_t audioMcuIp2 = 0;
  uint16_t audioMcuPort = 0;
  uint32_t videoMcuIp0 = 0;
  uint32_t videoMcuIp1 = 0;
  uint32_t videoMcuIp2 = 0;
  uint16_t videoMcuPort = 0;
};

// A relay of a file channel: three IPv4 numbers and a port.
struct PeerAddress {
  uint32_t ip0 = 0;
  uint32_t ip1 = 0;
  uint32_t ip2 = 0;
  uint16_t port = 0;
};

// One file transfer, peer to peer or through the file server. Constructed all zero or empty.
struct FileChannelRecord {
  uint32_t channelId = 0;
  PeerAddress peerAddress;
  std::string fileName;  // without folder
  uint32_t fileLength = 0;
  std::string localPath;
  uint32_t type = 0;  // 1 file, 2 chat picture
  uint8_t ready = 0;
  std::string fileMd5;
  float rate = 0;         // KB/s
  uint32_t position = 0;  // bytes done
  uint32_t remainTime = 0;
  std::string localFileName;  // the file server's name of the file
  uint32_t modifyTime = 0;
  uint8_t isExe = 0;
};

// The process's own addresses as peers see them.
struct NatInfo {
  uint32_t localIp = 0;
  uint32_t natIp = 0;
  uint16_t localUdpPort = 0;
  uint16_t natUdpPort = 0;
  uint16_t natType = 0;
  uint8_t upnp = 0;  // 0 or 1
};

// The state of the direct link to a peer.
struct P2PLinkState {
  uint32_t publicIp = 0;
  uint16_t publicPort = 0;
  uint32_t privateIp = 0;
  uint16_t privatePort = 0;
  uint8_t state = 0;  // 0 pending, 1 reached, 2 failed
  uint8_t probeCount = 0;
};

class ICacheP2P {
 public:
  virtual ~ICacheP2P() = default;

  // The local address of the server connection (first dotted component in the most significant
  // byte), reported back as the local address of the NAT information.
  virtual void SetLocalIp(int ip) = 0;
  // Stores the file server's name of an uploaded file (`localFileName`) in the upload record of
  // (kind, id, channelId); kind 3 is a user's offline file, 4 a group file.
  virtual void SetServerUploadText(short kind, int id, int channelId, const std::string& name) = 0;

  // The defaults of the operations below answer as a blackboard that holds nothing, so that roots
  // and fakes written before them still build.
  //
  // Copies the local side's call record of `peer` into *info; a peer without one gets a record
  // of zeros, which the cache keeps from then on.
  virtual void GetLocalMcuInfo(int peer, McuCallInfo* info) { *info = McuCallInfo(); }
  // Copies the download record of (kind, id, channelId) into *record; an absent record is created
  // empty and copied. RemoveServerDownload forgets it.
  virtual void GetServerDownload(short kind, int id, int channelId, FileChannelRecord* record) {
    *record = FileChannelRecord();
  }
  virtual void RemoveServerDownload(short kind, int id, int channelId) {}
  // The NAT information (a copy).
  virtual NatInfo GetNatInfo() { return NatInfo(); }
  // True with a copy of the peer's link state in *state when the cache holds one; false (and
  // *state untouched) when not. `state` may be null to ask only whether one exists.
  virtual bool GetLinkState(int peer, P2PLinkState* state) { return false; }
  // The peer's link state goes back to pending with probe count 0.
  virtual void ResetLinkState(int peer) {}
};

}  // namespace velotrix
