/*
 * Connects the peer code to the running process: account data and the message bus come from the
 * data manager, sockets and media objects from global factory functions. Each cache or bus lookup
 * has an answer for the case that nothing is there, be it an empty object, a default record or 0,
 * so callers need no null checks. The environment, the network factory and the media engines are
 * single objects made on first use and shared by the whole process.
 */
#include "peer_environment.h"

#include "media/camtrove.h"
#include "media/sondrel.h"
#include "media/vocalis.h"
#include "platform/deploy_settings.h"
#include "platform/paths.h"
#include "public/number_text.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/cache_sys.h"
#include "stowbase/entry_points.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_pump.h"
#include "stowbase/null_cache_p2p.h"

namespace velotrix::peerworks {
namespace {

// Holds no state and passes each request on. The leading :: is essential: without it the name
// would find the member itself, which would call itself without end.
class SockyardNetwork final : public NetworkFactory {
 public:
  IUdpClient* CreateUdpClient(IUdpClientNotify* notify, uint16_t port) override {
    return ::CreateUdpClient(notify, port);
  }
  ITcpServer* CreateTcpServer(ITcpServerNotify* notify, uint16_t port) override {
    return ::CreateTcpServer(notify, port);
  }
  ITcpClient* CreateTcpClient(ITcpClientNotify* notify, const std::string& host, uint16_t port,
                              int proxyType, const std::string& proxyHost, uint16_t proxyPort,
                              const std::string& proxyUser,
                              const std::string& proxyPassword) override {
    return ::CreateTcpClient(notify, host, port, proxyType, proxyHost, proxyPort, proxyUser,
                             proxyPassword);
  }
};

// Overrides only the start and stop calls; the functions that create channels and video managers
// are defined on the base class further down.
class LibraryMedia final : public MediaEngines {
 public:
  void InitVocalis() override { ::InitVocalis(); }
  void UnInitVocalis() override { ::UnInitVocalis(); }
  void InitAudioIO(bool flag) override { ::InitAudioIO(flag); }
  void UnInitAudioIO() override { ::UnInitAudioIO(); }
};

// What a cache root without a bus answers with: nothing posted.
class NoBus final : public IMessagePump {
 public:
  void PostToUI(int type, const std::string& data) override {}
  void PostNumber(int type, uint32_t value) override {}
  void Post(int type, const std::string& data) override {}
  // False leaves the output string as it was, and a loop that pops until nothing is left ends at
  // once.
  bool PopUI(std::string* out) override { return false; }
  bool Pop(std::string* out) override { return false; }
  // Nothing to free, since the object is a member of the environment and is handed out again at
  // the next lookup.
  void Release() override {}
};

// The data manager's caches and bus, looked up at each use: the per-account caches are replaced
// at a log-out.
class ProcessPeerEnvironment final : public PeerEnvironment {
 public:
  NetworkFactory& Network() override { return NetworkFactory::Sockyard(); }

  // Fetch the reference for each use instead of keeping it: after a log-out a kept one may refer
  // to a cache that has been replaced.
  ICacheP2P& P2P() override {
    ICacheData* root = GetCacheDataInstance();
    ICacheP2P* p2p = root != nullptr ? root->GetCacheP2P() : nullptr;
    return p2p != nullptr ? *p2p : empty_;
  }

  uint32_t OwnUserId() override {
    ICacheData* root = GetCacheDataInstance();
    ILoginUserCache* user = root != nullptr ? root->GetLoginUserCache() : nullptr;
    // 0 stands for no known user, whether the cache root or the login cache is absent.
    return user != nullptr ? static_cast<uint32_t>(user->GetUserID()) : 0;
  }

  ProxyRecord Proxy() override {
    ProxyRecord proxy;
    ICacheData* root = GetCacheDataInstance();
    // Without proxy data the record goes back as constructed. The caller gets its own copy, so a
    // later change shows only at the next call.
    if (IProxyInfo* info = root != nullptr ? root->GetProxyInfo() : nullptr) info->GetProxy(proxy);
    return proxy;
  }

  SystemSettingRecord SystemSetting() override {
    SystemSettingRecord setting;
    ICacheData* root = GetCacheDataInstance();
    if (ICacheSys* sys = root != nullptr ? root->GetCacheSys() : nullptr) {
      sys->GetSystemSetting(setting);
    }
    return setting;
  }

  IMessagePump& Bus() override {
    IMessagePump* bus = GetMessagePumpInstance();
    return bus != nullptr ? *bus : noBus_;
  }

  MediaEngines& Media() override { return MediaEngines::Library(); }

  // Worked out again at each call, and a failure is handed to the caller in the Result.
  Result<std::string> GuardFolder() override {
    return platform::Paths::FromEnvironment().Native(platform::Folder::kUserData);
  }

  uint32_t CallStallLimitMs() override {
    const std::string text = platform::DeploySetting("call_stall_limit_seconds");
    // An absent setting becomes 0 and so falls into the range check below, like any other unusable
    // value.
    const int32_t seconds = text.empty() ? 0 : Atol32(text);
    // Out of range (or not a number) is the default: a call that never ends, or one that ends at
    // once, is never what a deployment means.
    if (seconds < 1 || seconds > 3600) return kDefaultCallStallLimitMs;
    // A setting of 90 gives 90000 ms. The check above leaves 1 to 3600, so the cast never sees a
    // negative number and the product is at most 3600000, well within 32 bits.
    return static_cast<uint32_t>(seconds) * 1000;
  }

 private:
  // Members, not locals, because P2P and Bus return references to them that must outlive the call.
  NullCacheP2P empty_;
  NoBus noBus_;
};

}  // namespace

NetworkFactory& NetworkFactory::Sockyard() {
  // A function-local static is built on the first call, and the language makes that safe when
  // several threads arrive together.
  static SockyardNetwork network;
  return network;
}

IVoiceCaptureChannel* MediaEngines::CreateVoiceCaptureChannel(IVoiceCaptureChannelNotify* notify) {
  return ::CreateVoiceCaptureChannel(notify);
}

IVoicePlayerChannel* MediaEngines::CreateVoicePlayerChannel() {
  return ::CreateVoicePlayerChannel();
}

IAudioPlayerChannel* MediaEngines::CreateAudioPlayerChannel(IAudioPlayerChannelNotify* notify) {
  return ::CreateAudioPlayerChannel(notify);
}

IVideoCap* MediaEngines::CreateVideoCaptureMgr(void* previewWindow, int device, int codec, int size,
                                               int frameRate, int quality, bool preview,
                                               bool encode, IVideoCapNotify* notify) {
  return ::CreateVideoCaptureMgr(previewWindow, device, codec, size, frameRate, quality, preview,
                                 encode, notify);
}

IVideoPlayMgr* MediaEngines::CreateVideoPlayMgr(IVideoPlayMgrNotify* notify, void* window) {
  return ::CreateVideoPlayMgr(notify, window);
}

MediaEngines& MediaEngines::Library() {
  static LibraryMedia media;
  return media;
}

PeerEnvironment& ProcessEnvironment() {
  // Callers borrow this object and must not delete it; its two fallback members live as long as it
  // does.
  static ProcessPeerEnvironment environment;
  return environment;
}

}  // namespace velotrix::peerworks
