// The packed planar YUV 4:2:0 picture that every codec object speaks: Y (w*h bytes, rows of w),
// then U and V ((w/2)*(h/2) bytes each, rows of w/2), U at w*h and V at w*h + (w*h)/4. Functions
// of their arguments only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Copies planes of width x height 4:2:0 samples at `source` (rows `stride` apart) row by row into
// the packed picture at `out`.
inline void CopyIntoPicture(const uint8_t* const source[3], const int stride[3], int width,
                            int height, uint8_t* out) {
  const PicturePlanes planes = PlanesOf(out, width, height);
  const int rows[3] = {height, height / 2, height / 2};
  for (int plane = 0; plane < 3; ++plane) {
    for (int row = 0; row < rows[plane]; ++row) {
      std::memcpy(planes.data[plane] + static_cast<ptrdiff_t>(row) * planes.stride[plane],
                  source[plane] + static_cast<ptrdiff_t>(row) * stride[plane],
                  static_cast<size_t>(planes.stride[plane]));
    }
  }
}

}  // namespace velotrix::framecraft
