// The two ends of an audio/video call: ILocalAVChannel captures and offers the local streams,
// IRemoteAVChannel pulls and plays the peer's (peerworks/peerworks.h makes them). The Switch
// creates, starts, enables and releases them; the user-interface program opens the camera and
// starts the remote channel with its windows, on its own thread. Release waits for a call of
// another thread under way; a pointer kept after the release stays callable until the hub's own
// release, and such a call does nothing (false, or 0).
#pragma once

#include <cstdint>
#include <string>

namespace velotrix {

struct McuCallInfo;

// A window of the user-interface program, as its window layer names it.
using WindowHandle = void*;

class ILocalAVChannel {
 public:
  virtual bool OpenAudioCapture() = 0;
  virtual bool OpenVideoCapture(WindowHandle previewWindow) = 0;
  // The two channel ids and the relay addresses the senders reached; the call type is untouched.
  virtual void GetRunInfo(McuCallInfo* out) = 0;
  virtual bool Start() = 0;
  virtual void EnableAudio(bool enable) = 0;
  virtual void EnableVideo(bool enable) = 0;
  virtual void Release() = 0;

 protected:
  virtual ~ILocalAVChannel() = default;
};

class IRemoteAVChannel {
 public:
  virtual int GetAudioBitrate() = 0;
  virtual int GetAudioBitrate2() = 0;
  virtual int GetVideoBitrate() = 0;
  virtual int GetVideoBitrate2() = 0;
  virtual void SetVideoRect(int left, int top, int right, int bottom) = 0;
  virtual bool Snapshot(const std::string& path) = 0;
  virtual void SetVideoOption(int option, int value) = 0;
  virtual bool Start(WindowHandle videoWindow) = 0;
  virtual void UpdateVideoMcu() = 0;
  virtual void UpdateAudioMcu() = 0;
  virtual bool IsVideoCall() = 0;
  virtual bool IsAudioCall() = 0;
  virtual void EnableAudio(bool enable) = 0;
  virtual void EnableVideo(bool enable) = 0;
  virtual void Release() = 0;

 protected:
  virtual ~IRemoteAVChannel() = default;
};

}  // namespace velotrix
