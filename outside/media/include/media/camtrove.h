// Camtrove: the video library's stand-in (camera capture with encoding and preview, decoding and
// display). A capture makes frames at its frame rate on the process clock on a thread of its own,
// asking IsReadyForFrame before each (a frame not wanted is not made); Release stops that thread
// before it returns. Players record what they show (media/media_ledger.h). Window handles are
// passed on and never touched. Safe from any thread; nothing throws out of the library.
#pragma once

#include "media/media_api.h"

// Codec, picture size, frame rate and quality of a capture (the values the channels pass).
enum EMVIDEO_CODEC_TYPE { EMVIDEO_CODEC_H264 = 1 };
// 0: 160x120 ... 4: 640x480; the size of an encoded frame grows with it.
enum EMVIDEO_SIZE_TYPE {
  EMVIDEO_SIZE_0 = 0,
  EMVIDEO_SIZE_1,
  EMVIDEO_SIZE_2,
  EMVIDEO_SIZE_3,
  EMVIDEO_SIZE_4
};
// 0: 5, 1: 10, 2: 15, 3: 25, 4: 30 frames per second.
enum FRAME_RATE_TYPE {
  FRAME_RATE_5 = 0,
  FRAME_RATE_10,
  FRAME_RATE_15,
  FRAME_RATE_25,
  FRAME_RATE_30
};
enum EMVIDEO_QUALITY_TYPE { EMVIDEO_QUALITY_LOW = 0, EMVIDEO_QUALITY_MEDIUM, EMVIDEO_QUALITY_HIGH };

// Implemented by the user of a capture; called on the capture's thread.
class MEDIA_API IVideoCapNotify {
 public:
  // One encoded frame: byte 0 the key-frame flag, bytes 1-2 the frame counter (big-endian).
  virtual void OnFrame(const char* frame, int length) = 0;
  virtual void OnCaptureError(int error) = 0;
  // Asked before each frame is encoded; false skips that frame.
  virtual bool IsReadyForFrame() = 0;

 protected:
  ~IVideoCapNotify() = default;
};

class MEDIA_API IVideoCap {
 public:
  // Where the preview shows inside its window.
  virtual void SetPreviewRect(int left, int top, int right, int bottom) = 0;
  // The next frame made is a key frame.
  virtual void ForceKeyFrame() = 0;
  // Takes the current picture for the file (UTF-8 path); false before the first frame. The
  // stand-in records the request and writes no file.
  virtual bool Snapshot(const char* path) = 0;
  virtual void SetVideoOption(int option, int value) = 0;
  // Stops the capture thread (waiting for a running callback) and frees the capture. Not from
  // inside a callback, and not while holding a lock that a callback takes.
  virtual void Release() = 0;

 protected:
  virtual ~IVideoCap() = default;
};

class MEDIA_API IVideoPlayMgrNotify {
 public:
  virtual void OnEvent(int event, int value) = 0;

 protected:
  ~IVideoPlayMgrNotify() = default;
};

class MEDIA_API IVideoPlayMgr {
 public:
  // Decodes and shows one received frame; the stand-in records it.
  virtual void Play(const char* frame, int length) = 0;
  virtual void SetVideoRect(int left, int top, int right, int bottom) = 0;
  // As IVideoCap::Snapshot, for the last frame shown.
  virtual bool Snapshot(const char* path) = 0;
  virtual void SetVideoOption(int option, int value) = 0;
  virtual void Release() = 0;

 protected:
  virtual ~IVideoPlayMgr() = default;
};

// A capture into `notify` (which outlives it) showing its preview in `previewWindow`; null when
// `notify` is null, a value is out of range or no thread can be started.
MEDIA_API IVideoCap* CreateVideoCaptureMgr(void* previewWindow, int device, int codec, int size,
                                           int frameRate, int quality, bool preview, bool encode,
                                           IVideoCapNotify* notify);
// A player showing in `window`; `notify` may be null and outlives the player.
MEDIA_API IVideoPlayMgr* CreateVideoPlayMgr(IVideoPlayMgrNotify* notify, void* window);
