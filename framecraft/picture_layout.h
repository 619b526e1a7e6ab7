// The packed planar YUV 4:2:0 picture that every codec object speaks: Y (w*h bytes, rows of w),
// then U and V ((w/2)*(h/2) bytes each, rows of w/2), U at w*h and V at w*h + (w*h)/4. Pure
// functions.
#pragma once

#include <cstdint>

namespace velotrix::framecraft {

// Pictures larger than this on either side are refused, so that every size and offset fits in
// the int that the interfaces carry (16384 x 16384 x 3 / 2 is below 2^31).
constexpr int kMaxPictureSide = 16384;

inline bool IsPictureSize(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide;
}

// w*h*3/2: 38016 for 176x144. Only for sizes that IsPictureSize accepts.
inline int PictureBytes(int width, int height) { return width * height * 3 / 2; }

struct PicturePlanes {
  uint8_t* data[3];
  int stride[3];
};

// The three planes of the packed picture at `picture` (176x144: offsets 0, 25344, 31680; strides
// 176, 88, 88).
inline PicturePlanes PlanesOf(uint8_t* picture, int width, int height) {
  const int luma = width * height;
  return {{picture, picture + luma, picture + luma + luma / 4}, {width, width / 2, width / 2}};
}

}  // namespace velotrix::framecraft
