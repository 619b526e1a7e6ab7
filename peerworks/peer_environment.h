// PeerEnvironment: everything a hub and its channels ask of the world outside the library: the
// networking library, the peer-to-peer blackboard and the other caches, the message bus, the
// outside media engines and the folder of the voice engine's start-up guard. The process's own
// (ProcessEnvironment) goes to Sockyard, the data manager's exports and the per-user data folder,
// looking each cache up at each use (the per-account caches are replaced at a log-out); tests
// hand in their own, so that two peers run in one process. Implementations are safe from any
// thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"
#include "sockyard/sockyard.h"
#include "stowbase/proxy_info.h"
#include "stowbase/sys_db_records.h"

class IAudioPlayerChannel;
class IAudioPlayerChannelNotify;
class IVideoCap;
class IVideoCapNotify;
class IVideoPlayMgr;
class IVideoPlayMgrNotify;
class IVoiceCaptureChannel;
class IVoiceCaptureChannelNotify;
class IVoicePlayerChannel;

namespace velotrix {
class ICacheP2P;
class IMessagePump;
}  // namespace velotrix

namespace velotrix::peerworks {

// The networking library's factories (the exported functions of Sockyard, with their rules).
class NetworkFactory {
 public:
  virtual ~NetworkFactory() = default;
  virtual IUdpClient* CreateUdpClient(IUdpClientNotify* notify, uint16_t port) = 0;
  virtual ITcpServer* CreateTcpServer(ITcpServerNotify* notify, uint16_t port) = 0;
  virtual ITcpClient* CreateTcpClient(ITcpClientNotify* notify, const std::string& host,
                                      uint16_t port, int proxyType, const std::string& proxyHost,
                                      uint16_t proxyPort, const std::string& proxyUser,
                                      const std::string& proxyPassword) = 0;

  // Sockyard itself; lives as long as the process.
  static NetworkFactory& Sockyard();
};

// The outside media libraries: the voice engine and the audio device library, which the hub
// starts and stops, and the factories of captures and players that the call channels use (the
// libraries' own unless a test overrides them).
class MediaEngines {
 public:
  virtual ~MediaEngines() = default;
  virtual void InitVocalis() = 0;
  virtual void UnInitVocalis() = 0;
  virtual void InitAudioIO(bool flag) = 0;
  virtual void UnInitAudioIO() = 0;

  virtual IVoiceCaptureChannel* CreateVoiceCaptureChannel(IVoiceCaptureChannelNotify* notify);
  virtual IVoicePlayerChannel* CreateVoicePlayerChannel();
  virtual IAudioPlayerChannel* CreateAudioPlayerChannel(IAudioPlayerChannelNotify* notify);
  virtual IVideoCap* CreateVideoCaptureMgr(void* previewWindow, int device, int codec, int size,
                                           int frameRate, int quality, bool preview, bool encode,
                                           IVideoCapNotify* notify);
  virtual IVideoPlayMgr* CreateVideoPlayMgr(IVideoPlayMgrNotify* notify, void* window);

  // The libraries themselves; lives as long as the process.
  static MediaEngines& Library();
};

class PeerEnvironment {
 public:
  virtual ~PeerEnvironment() = default;

  virtual NetworkFactory& Network() = 0;
  // The blackboard; a reference valid for the current call only.
  virtual ICacheP2P& P2P() = 0;
  // The logged-in user's id (ILoginUserCache::GetUserID); 0 before a login.
  virtual uint32_t OwnUserId() = 0;
  // The saved proxy setting (IProxyInfo::GetProxy); type 0 when none.
  virtual ProxyRecord Proxy() = 0;
  // The system settings row (ICacheSys::GetSystemSetting).
  virtual SystemSettingRecord SystemSetting() = 0;
  virtual IMessagePump& Bus() = 0;
  virtual MediaEngines& Media() = 0;
  // The native folder that holds "gips.ini"; an error when there is none.
  virtual Result<std::string> GuardFolder() = 0;
  // How long a call's peer may bring nothing on any of the call's routes before the call ends
  // (ms). The process's: the deployment setting "call_stall_limit_seconds" (1 to 3600), else
  // kDefaultCallStallLimitMs.
  virtual uint32_t CallStallLimitMs() { return kDefaultCallStallLimitMs; }

  static constexpr uint32_t kDefaultCallStallLimitMs = 60000;
};

// The process's environment; lives as long as the process.
PeerEnvironment& ProcessEnvironment();

}  // namespace velotrix::peerworks
