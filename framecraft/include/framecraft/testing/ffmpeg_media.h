// Test support that runs the ffmpeg program: a test pattern as raw pictures, streams of each codec
// made from it and split into one packet per frame, and streams of ours decoded back. Files live
// in a temporary folder removed at the end. Used by one thread at a time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "framecraft/testing/test_video.h"
#include "platform/status.h"

namespace velotrix::framecraft::testing {

using Packets = std::vector<std::vector<uint8_t>>;

// The full path of the ffmpeg program found in PATH; empty when none.
std::string FindFfmpeg();

class FfmpegMedia {
 public:
  // Creates the temporary folder; `ffmpeg` is the program's path.
  explicit FfmpegMedia(std::string ffmpeg);
  ~FfmpegMedia();
  FfmpegMedia(const FfmpegMedia&) = delete;
  FfmpegMedia& operator=(const FfmpegMedia&) = delete;

  // `frames` pictures of ffmpeg's "testsrc" pattern (colour bars, a gradient and a frame counter)
  // scrolling sideways, 15 frames a second.
  Result<Video> MakeSource(int width, int height, int frames);

  // `source` coded by ffmpeg as each of `codecs` (H.264 by libx264 with B-frames, MPEG-4 by its
  // mpeg4 encoder, Xvid by libxvid, Motion-JPEG, WMV by its wmv1 encoder), one packet per frame:
  // split by libavcodec's parser of the codec, or, for WMV, which has none, written one file per
  // frame.
  Result<std::map<Codec, Packets>> Encode(const Video& source, const std::vector<Codec>& codecs);

  // A Motion-JPEG stream of `source` in ffmpeg's pixel format `pixelFormat` ("gray": 4:0:0,
  // "yuv422p": limited-range 4:2:2), one packet per frame.
  Result<Packets> EncodeJpeg(const Video& source, const std::string& pixelFormat);

  // Our streams of MPEG-4, Xvid or WMV, width x height, decoded by ffmpeg into pictures.
  Result<std::map<Codec, Video>> Decode(const std::map<Codec, Packets>& streams, int width,
                                        int height);

 private:
  Status Run(std::vector<std::string> arguments);
  std::string PathOf(const std::string& name) const { return folder_ + "/" + name; }
  Result<std::vector<uint8_t>> ReadFile(const std::string& name) const;
  Status WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const;
  std::vector<std::string> RawInput(const std::string& file, int width, int height) const;
  Result<Packets> ReadFrameFiles(const std::string& prefix) const;

  const std::string ffmpeg_;
  std::string folder_;
  int sequence_ = 0;  // numbers the files of one object
};

// Splits an elementary stream of `codec` (H.264, MPEG-4 part 2 or Motion-JPEG) into one packet per
// frame with libavcodec's parser.
Result<Packets> SplitWithParser(Codec codec, const std::vector<uint8_t>& stream);

// A fixture whose tests share one temporary folder and the streams made in it, for the life of
// the test program (a repeated test makes them once). Without the ffmpeg program its tests are
// skipped, except under CI (scripts/install-deps.sh installs it there), where they fail so that a
// missing install shows.
class FfmpegTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 176;
  static constexpr int kHeight = 144;
  static constexpr int kFrames = 10;

  void SetUp() override;

  static FfmpegMedia& Media();
  // ffmpeg's test pattern, kFrames pictures of width x height.
  static const Video& Source(int width = kWidth, int height = kHeight);
  // Source(width, height) coded as `codec` by ffmpeg.
  static const Packets& Stream(Codec codec, int width = kWidth, int height = kHeight);
  // Source(width, height) as a Motion-JPEG stream in `pixelFormat` (EncodeJpeg).
  static const Packets& Jpeg(const std::string& pixelFormat, int width = kWidth,
                             int height = kHeight);

 private:
  static std::unique_ptr<FfmpegMedia> media_;
  static std::map<std::pair<int, int>, Video> sources_;
  static std::map<std::pair<int, int>, std::map<Codec, Packets>> streams_;
  static std::map<std::tuple<std::string, int, int>, Packets> jpegs_;
};

}  // namespace velotrix::framecraft::testing
