// Framecraft's video codec objects: decoders for H.264, Motion-JPEG, MPEG-4, WMV9 and Xvid, and
// encoders for MPEG-4, WMV9 and Xvid, each made by an exported factory and freed by its Release.
//
// Every picture is planar YUV 4:2:0 of the opened size w x h, packed without gaps: the Y plane
// (w*h bytes, rows of w), then U and V ((w/2)*(h/2) bytes each, rows of w/2), U at offset w*h and
// V at w*h + (w*h)/4; w*h*3/2 bytes in all (176x144: Y at 0, U at 25344, V at 31680, 38016 bytes).
//
// No threads and no locks: one object is used by one thread at a time; distinct objects may be
// used on distinct threads. Nothing throws out of these calls; every failure is a false result.
#pragma once

#include "platform/export.h"

namespace velotrix {

// Decodes H.264 through libavcodec, deblocked by libpostproc. Both libraries are loaded by
// name at Open and unloaded at Close.
class IH264Decoder {
 public:
  // Loads the libraries and opens the decoder for pictures of width x height (both above 0).
  // Closes whatever an earlier Open left open first. False when a library or one of its entry
  // points is missing, post-processing cannot be set up, or the decoder does not open; the object
  // is then closed.
  virtual bool Open(int width, int height) = 0;
  // Decodes one packet of *length bytes at data into yuvOut, which holds w*h*3/2 bytes. On return
  // *length is 1 when a picture came out, else 0, and *outLen is w*h*3/2 or 0 likewise. A packet
  // that yields no picture yet (the decoder holds pictures back for reordering) is a success with
  // *outLen 0. A *length of 0 asks for the pictures held back, one per call, until none is left.
  // False, with *length and *outLen 0 and yuvOut untouched, when the object is not open, on a
  // negative *length, on a codec error, or when the picture is not planar 4:2:0 of the opened
  // size.
  virtual bool Decode(const unsigned char* data, int* length, unsigned char* yuvOut,
                      int* outLen) = 0;
  // Frees the codec state and unloads the libraries; the object may be opened again. True.
  virtual bool Close() = 0;
  // Closes and frees the object. True.
  virtual bool Release() = 0;

 protected:
  virtual ~IH264Decoder() = default;
};

// Decodes Motion-JPEG through libavcodec; made open by CreateMJPGDecoder.
class IMJPGDecoder {
 public:
  // As IH264Decoder::Decode, with the planes copied as decoded (no post-processing). A 4:2:2
  // picture is brought to 4:2:0, each pair of chroma rows averaged into one; any other layout (a
  // grey JPEG) is refused.
  virtual bool Decode(const unsigned char* data, int* length, unsigned char* yuvOut,
                      int* outLen) = 0;
  // Closes and frees the object. True.
  virtual bool Release() = 0;

 protected:
  virtual ~IMJPGDecoder() = default;
};

// Decodes MPEG-4 part 2 through libavcodec, deblocked by libpostproc; as IH264Decoder.
class IMpeg4Decoder {
 public:
  virtual bool Open(int width, int height) = 0;
  virtual bool Decode(const unsigned char* data, int* length, unsigned char* yuvOut,
                      int* outLen) = 0;
  virtual bool Close() = 0;
  virtual bool Release() = 0;

 protected:
  virtual ~IMpeg4Decoder() = default;
};

// Encodes MPEG-4 part 2 through libavcodec at a fixed quantiser.
class IMpeg4Encoder {
 public:
  // Loads libavcodec and opens the encoder: pictures of width x height, a key frame at least
  // every gopSize frames, frameRate frames per second (1 to 65535), every frame at `quantiser`
  // (held within 2, the finest, and 31).
  // Closes whatever an earlier Open left open first. False when libavcodec or an entry point is
  // missing or the encoder refuses the settings; the object is then closed.
  virtual bool Open(int width, int height, int gopSize, int frameRate, int quantiser) = 0;
  // Encodes the picture at yuvIn (w*h*3/2 bytes; `unused` is not read) into out, whose capacity is
  // *size on entry. *keyFrame on entry forces a key frame; on return it tells whether the frame
  // written is one. On success *size is the frame's length (0 if the encoder held the picture
  // back, which it does not without B-frames). False, with *size 0, when the object is not open,
  // on a codec error, or when the frame does not fit in the capacity (out is then not written).
  virtual bool Encode(const unsigned char* yuvIn, int unused, unsigned char* out, int* size,
                      bool* keyFrame) = 0;
  // Frees the codec state and unloads libavcodec; the object may be opened again. True.
  virtual bool Close() = 0;
  // Closes and frees the object. True.
  virtual bool Release() = 0;

 protected:
  virtual ~IMpeg4Encoder() = default;
};

// Decodes WMV through the ff_wmv9 library.
class IWMV9Decoder {
 public:
  // Opens a decoder of the FourCC "WMV1" for pictures of width x height; param3 and param4 are
  // handed to the library as they are. Closes whatever an earlier Open left open first. False when
  // the library cannot be set up or refuses the stream; the object is then closed.
  virtual bool Open(int width, int height, int param3, int param4) = 0;
  // Decodes one packet of *length bytes (left as it is) into yuvOut (w*h*3/2 bytes), setting
  // *outLen to w*h*3/2. False, with *outLen 0 and yuvOut untouched, when the object is not open,
  // on a length of 0 or less, when no picture came out, or when the library's picture is not of
  // the opened size. (WMV1 frames do not carry a size: the library decodes at the opened one.)
  virtual bool Decode(const unsigned char* data, int* length, unsigned char* yuvOut,
                      int* outLen) = 0;
  // Stops and frees the library's object; the decoder may be opened again. True.
  virtual bool Close() = 0;
  // Closes and frees the object. True.
  virtual bool Release() = 0;

 protected:
  virtual ~IWMV9Decoder() = default;
};

// Encodes WMV (FourCC "WMV1") through the ff_wmv9 library.
class IWMV9Encoder {
 public:
  // Opens the encoder: pictures of width x height, frameRate frames per second, a key frame at
  // least every keyFrameInterval frames, bitRate bits per second. Closes whatever an earlier Open
  // left open first. False when the library cannot be set up or refuses the settings.
  virtual bool Open(int width, int height, int frameRate, int keyFrameInterval, int bitRate) = 0;
  // Encodes the picture at yuvIn (w*h*3/2 bytes; `unused` and *keyFrame on entry are not read)
  // into out, which must hold w*h*3/2 bytes. On success *size is the frame's length and *keyFrame
  // tells whether it is a key frame. False, with *size 0 and *keyFrame false, when the object is
  // not open, when the library produced no frame, or when the frame is longer than w*h*3/2 (out
  // is then not written).
  virtual bool Encode(const unsigned char* yuvIn, int unused, unsigned char* out, int* size,
                      bool* keyFrame) = 0;
  // Hands a parameter to the library (id 1 with a non-zero value: the next frame is a key frame).
  // False when the object is not open or the library refuses it.
  virtual bool SetParam(int id, int value) = 0;
  // Stops and frees the library's object; the encoder may be opened again. True.
  virtual bool Close() = 0;
  // Closes and frees the object. True.
  virtual bool Release() = 0;

 protected:
  virtual ~IWMV9Encoder() = default;
};

// Decodes Xvid (MPEG-4 part 2) through xvidcore, deblocked and deringed by it.
class IXvidDecoder {
 public:
  // Opens the decoder for pictures of width x height, destroying the handle of an earlier Open
  // first. False when xvidcore refuses.
  virtual bool Open(int width, int height) = 0;
  // Decodes the length bytes at data into yuvOut (w*h*3/2 bytes), handing xvidcore what is left
  // until a picture comes out, fewer than 2 bytes remain, or a call consumes nothing. On success
  // *outLen is w*h*3/2 when a picture came out, else 0. False, with *outLen 0, when the object is
  // not open, on a negative length, or on a codec error. Pictures always have the opened size:
  // xvidcore ignores a stream header that names another.
  virtual bool Decode(const unsigned char* data, int length, unsigned char* yuvOut,
                      int* outLen) = 0;
  // Destroys the decoder handle and frees the object. True.
  virtual bool Release() = 0;

 protected:
  // Freed only by Release.
  ~IXvidDecoder() = default;
};

// Encodes Xvid (MPEG-4 part 2) through xvidcore at a quantiser that follows the library.
class IXvidEncoder {
 public:
  // Opens the encoder for pictures of width x height (both above 0) at quantiser (1 to 31),
  // destroying the handle of an earlier Open first. False when xvidcore refuses.
  virtual bool Open(unsigned short width, unsigned short height, int quantiser) = 0;
  // Encodes the picture at yuvIn (w*h*3/2 bytes; `unused` is not read) into out, whose capacity is
  // *size on entry; *keyFrame on entry forces a key frame and on return tells whether the frame
  // is one. On success *size is the frame's length and the next frame is coded at the quantiser
  // xvidcore reported for this one. False, with *size 0, when the object is not open, on a codec
  // error, or when the frame does not fit in the capacity (out is then not written).
  virtual bool Encode(const unsigned char* yuvIn, int unused, unsigned char* out, int* size,
                      bool* keyFrame) = 0;
  // Destroys the encoder handle and frees the object. True.
  virtual bool Release() = 0;

 protected:
  virtual ~IXvidEncoder() = default;
};

// New objects, not opened yet; the caller frees each with its Release. Null only when memory runs
// out. (The names are the library's exports as they have always been spelled.)
VELOTRIX_EXPORT IH264Decoder* CreateH264Deocder();
VELOTRIX_EXPORT IMpeg4Decoder* CreateMpeg4Decoder();
VELOTRIX_EXPORT IMpeg4Encoder* CreateMpeg4Encoder();
VELOTRIX_EXPORT IWMV9Decoder* CreateWMV9Deocder();
VELOTRIX_EXPORT IWMV9Encoder* CreateWMV9Encoder();
VELOTRIX_EXPORT IXvidDecoder* CreateXvidDecoder();
VELOTRIX_EXPORT IXvidEncoder* CreateXvidEncoder();

// A Motion-JPEG decoder opened for pictures of width x height (libavcodec loaded by name); null
// when it cannot be opened. The caller frees it with Release.
VELOTRIX_EXPORT IMJPGDecoder* CreateMJPGDecoder(unsigned width, unsigned height);

}  // namespace velotrix
