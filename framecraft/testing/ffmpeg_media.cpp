/*
 * Produces test pictures and encoded streams by running the ffmpeg program, and decodes streams
 * with it for comparison. An FfmpegMedia owns a temporary folder; its operations write input files
 * there, build one argument list, pass it to Run and read the output files back, with sequence_
 * keeping the file names of different operations apart. SplitWithParser, which calls libavcodec
 * directly, cuts a continuous stream into packets. FfmpegTest shares one FfmpegMedia between tests
 * and caches what it made by picture size, so ffmpeg runs once for a given request.
 */
#include "framecraft/testing/ffmpeg_media.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/shell.h"

namespace velotrix::framecraft::testing {
namespace {

namespace fs = std::filesystem;

std::string Size(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

// Tries the folders of PATH in order, then /usr/bin, and returns the first executable "ffmpeg", or
// an empty string when there is none. With PATH "/opt/bin" the candidates are /opt/bin/ffmpeg and
// /usr/bin/ffmpeg. Empty entries are skipped, including the one that an unset PATH leaves before
// the first colon.
std::string FindFfmpeg() {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  folders += ":/usr/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    const size_t end = folders.find(':', start);
    const std::string folder =
        folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = folder + "/ffmpeg";
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

// A TMPDIR that is not an absolute path is passed over for /tmp. mkdtemp replaces the X's in
// pattern with a unique suffix, so folder_ is taken from it after the call; on failure folder_
// stays empty, which Run reports as an error.
FfmpegMedia::FfmpegMedia(std::string ffmpeg) : ffmpeg_(std::move(ffmpeg)) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/framecraft-media-XXXXXX";
  if (::mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
}

FfmpegMedia::~FfmpegMedia() {
  std::error_code ignored;
  // An empty folder_ means nothing was created and nothing may be removed. The error_code overload
  // keeps a failed removal from throwing out of the destructor.
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

// Runs ffmpeg with the caller's arguments placed after the common ones. A program that could not
// be run and one that ran but exited with a non-zero code both come back as errors.
Status FfmpegMedia::Run(std::vector<std::string> arguments) {
  if (folder_.empty()) return Status::Error("no temporary folder");
  // One encoder thread per output: with several, the encoders cut pictures into slices by the
  // machine's core count, and the streams the tests corrupt would differ from machine to machine.
  for (auto at = arguments.begin(); at != arguments.end(); ++at) {
    // insert may move the vector's storage, so the loop continues from the iterator it returns.
    // That one points at "-threads"; adding 2 lands on the same "-c:v" again and ++at steps past
    // it, without which the loop would match it forever.
    if (*at == "-c:v") at = arguments.insert(at, {"-threads", "1"}) + 2;
  }
  arguments.insert(arguments.begin(),
                   {ffmpeg_, "-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
  auto exit = platform::SpawnAndWait(arguments);
  if (!exit.ok()) return exit.status();
  if (*exit != 0) return Status::Error("ffmpeg exited with " + std::to_string(*exit));
  return Status::Ok();
}

Result<std::vector<uint8_t>> FfmpegMedia::ReadFile(const std::string& name) const {
  std::ifstream in(PathOf(name), std::ios::binary);
  if (!in) return Status::Error("cannot read " + name);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

Status FfmpegMedia::WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::ofstream out(PathOf(name), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return out ? Status::Ok() : Status::Error("cannot write " + name);
}

// Raw video has no header, so format, size and rate must be stated, and they must precede the "-i"
// they describe.
std::vector<std::string> FfmpegMedia::RawInput(const std::string& file, int width,
                                               int height) const {
  return {"-f",         "rawvideo", "-pix_fmt", "yuv420p",   "-video_size", Size(width, height),
          "-framerate", "15",       "-i",       PathOf(file)};
}

Result<Video> FfmpegMedia::MakeSource(int width, int height, int frames) {
  const std::string name = "source" + std::to_string(++sequence_) + ".yuv";
  // The pattern scrolls by 2% of its width a frame, so that no picture looks like the next.
  Status made = Run(
      {"-f", "lavfi", "-i", "testsrc=size=" + Size(width, height) + ":rate=15,scroll=h=0.02",
       "-frames:v", std::to_string(frames), "-pix_fmt", "yuv420p", "-f", "rawvideo", PathOf(name)});
  if (!made.ok()) return made;
  auto bytes = ReadFile(name);
  if (!bytes.ok()) return bytes.status();
  Video video;
  video.width = width;
  video.height = height;
  video.bytes = std::move(bytes).value();
  // The byte total must match exactly: at 176x144 a picture is 38016 bytes, so 10 frames must give
  // 380160. A short or partial output thus fails here and not later in a test's comparison.
  if (video.FrameCount() != frames || video.bytes.size() != video.FrameBytes() * frames) {
    return Status::Error("ffmpeg made " + std::to_string(video.bytes.size()) + " bytes");
  }
  return video;
}

// Collects prefix0001.bin, prefix0002.bin and so on, one packet per file, up to the first number
// that does not exist. Counting starts at 1 because ffmpeg's image2 output does. No files at all
// gives an empty list, not an error.
Result<Packets> FfmpegMedia::ReadFrameFiles(const std::string& prefix) const {
  Packets packets;
  for (int index = 1;; ++index) {
    char name[64];
    std::snprintf(name, sizeof(name), "%s%04d.bin", prefix.c_str(), index);
    if (!fs::exists(PathOf(name))) break;
    auto bytes = ReadFile(name);
    if (!bytes.ok()) return bytes.status();
    packets.push_back(std::move(bytes).value());
  }
  return packets;
}

Result<std::map<Codec, Packets>> FfmpegMedia::Encode(const Video& source,
                                                     const std::vector<Codec>& codecs) {
  const std::string id = std::to_string(++sequence_);
  const std::string raw = "raw" + id + ".yuv";
  Status written = WriteFile(raw, source.bytes);
  if (!written.ok()) return written;
  // One ffmpeg run writes every stream: its start-up is most of the time a stream takes.
  std::vector<std::string> arguments = RawInput(raw, source.width, source.height);
  // Names a codec's output once for both the writing and the reading loop; the codec's number
  // keeps the outputs of one run apart.
  const auto streamOf = [&id](Codec codec) {
    return "stream" + id + "-" + std::to_string(static_cast<int>(codec));
  };
  for (Codec codec : codecs) {
    const std::string stream = PathOf(streamOf(codec));
    switch (codec) {
      case Codec::kH264:
        // Two B-frames in a row make the coded order differ from the display order, so a decoder
        // of this stream has to hold pictures back.
        arguments.insert(arguments.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20",
                                           "-bf", "2", "-f", "h264", stream});
        break;
      case Codec::kMpeg4:
        arguments.insert(arguments.end(), {"-c:v", "mpeg4", "-q:v", "3", "-f", "m4v", stream});
        break;
      case Codec::kXvid:
        arguments.insert(arguments.end(),
                         {"-c:v", "libxvid", "-q:v", "3", "-bf", "0", "-f", "m4v", stream});
        break;
      case Codec::kMjpeg:
        // Limited-range 4:2:0 as the source is, which the JPEG standard calls unofficial.
        arguments.insert(arguments.end(), {"-c:v", "mjpeg", "-strict", "unofficial", "-q:v", "3",
                                           "-pix_fmt", "yuv420p", "-f", "mjpeg", stream});
        break;
      case Codec::kWmv:
        // SplitWithParser cannot cut WMV, so the packet boundaries are kept by writing every frame
        // to a file of its own, numbered by image2.
        arguments.insert(arguments.end(),
                         {"-c:v", "wmv1", "-b:v", "600k", "-f", "image2", stream + "-%04d.bin"});
        break;
    }
  }
  Status made = Run(arguments);
  if (!made.ok()) return made;
  std::map<Codec, Packets> streams;
  for (Codec codec : codecs) {
    // Holds an error only until one of the two branches below assigns the real result.
    Result<Packets> packets = Status::Error("");
    if (codec == Codec::kWmv) {
      packets = ReadFrameFiles(streamOf(codec) + "-");
    } else {
      auto bytes = ReadFile(streamOf(codec));
      if (!bytes.ok()) return bytes.status();
      packets = SplitWithParser(codec, bytes.value());
    }
    if (!packets.ok()) return packets.status();
    streams.emplace(codec, std::move(packets).value());
  }
  return streams;
}

// The source is handed over as yuv420p and ffmpeg converts it to pixelFormat, so the same pictures
// can yield, for example, a 4:2:2 JPEG stream with "yuv422p".
Result<Packets> FfmpegMedia::EncodeJpeg(const Video& source, const std::string& pixelFormat) {
  const std::string id = std::to_string(++sequence_);
  const std::string raw = "raw" + id + ".yuv";
  Status written = WriteFile(raw, source.bytes);
  if (!written.ok()) return written;
  std::vector<std::string> arguments = RawInput(raw, source.width, source.height);
  const std::string stream = "jpeg" + id + ".mjpeg";
  // Limited-range formats are what the JPEG standard calls unofficial.
  arguments.insert(arguments.end(), {"-c:v", "mjpeg", "-strict", "unofficial", "-q:v", "3",
                                     "-pix_fmt", pixelFormat, "-f", "mjpeg", PathOf(stream)});
  Status made = Run(arguments);
  if (!made.ok()) return made;
  auto bytes = ReadFile(stream);
  if (!bytes.ok()) return bytes.status();
  return SplitWithParser(Codec::kMjpeg, bytes.value());
}

// Returns the decoded pictures by codec. Everything but WMV is read as an MPEG-4 elementary
// stream, so streams may hold kMpeg4, kXvid and kWmv but not H.264 or JPEG packets.
Result<std::map<Codec, Video>> FfmpegMedia::Decode(const std::map<Codec, Packets>& streams,
                                                   int width, int height) {
  const std::string id = std::to_string(++sequence_);
  // One ffmpeg run reads every stream, each an input of its own mapped to an output of its own.
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  int index = 0;
  for (const auto& [codec, packets] : streams) {
    const std::string name = "ours" + id + "-" + std::to_string(index);
    if (codec == Codec::kWmv) {
      // WMV frames have no stream of their own: one file per frame, the size given.
      for (size_t i = 0; i < packets.size(); ++i) {
        char file[96];
        std::snprintf(file, sizeof(file), "%s-%04zu.bin", name.c_str(), i + 1);
        Status written = WriteFile(file, packets[i]);
        if (!written.ok()) return written;
      }
      inputs.insert(inputs.end(),
                    {"-f", "image2", "-c:v", "wmv1", "-video_size", Size(width, height),
                     "-framerate", "15", "-i", PathOf(name + "-%04d.bin")});
    } else {
      std::vector<uint8_t> stream;
      // Joining the packets loses no boundaries that matter: ffmpeg finds the frames again by the
      // start codes in the stream.
      for (const auto& packet : packets) stream.insert(stream.end(), packet.begin(), packet.end());
      Status written = WriteFile(name + ".m4v", stream);
      if (!written.ok()) return written;
      inputs.insert(inputs.end(), {"-f", "m4v", "-i", PathOf(name + ".m4v")});
    }
    // index is both the input's position on the command line and part of the file name: the second
    // stream is mapped as "1:v" and written to a name ending in "-1.yuv".
    outputs.insert(outputs.end(), {"-map", std::to_string(index) + ":v", "-f", "rawvideo",
                                   "-pix_fmt", "yuv420p", PathOf(name + ".yuv")});
    ++index;
  }
  // All inputs go before all outputs, since ffmpeg applies options to the file that follows them
  // and "-map" counts inputs in the order given.
  inputs.insert(inputs.end(), outputs.begin(), outputs.end());
  Status made = Run(inputs);
  if (!made.ok()) return made;
  std::map<Codec, Video> decoded;
  index = 0;
  // Walks the same map in the same key order as the first loop, so counting again from 0 pairs
  // each codec with its own output file.
  for (const auto& entry : streams) {
    auto bytes = ReadFile("ours" + id + "-" + std::to_string(index++) + ".yuv");
    if (!bytes.ok()) return bytes.status();
    Video video;
    video.width = width;
    video.height = height;
    video.bytes = std::move(bytes).value();
    decoded.emplace(entry.first, std::move(video));
  }
  return decoded;
}

// Cuts a continuous stream into the packets a decoder takes one at a time. Nothing is decoded: the
// context is never opened and is there because the parser requires one. An empty stream gives an
// empty list.
Result<Packets> SplitWithParser(Codec codec, const std::vector<uint8_t>& stream) {
  AVCodecID id = AV_CODEC_ID_NONE;
  switch (codec) {
    case Codec::kH264:
      id = AV_CODEC_ID_H264;
      break;
    case Codec::kMjpeg:
      id = AV_CODEC_ID_MJPEG;
      break;
    case Codec::kMpeg4:
    case Codec::kXvid:
      id = AV_CODEC_ID_MPEG4;
      break;
    case Codec::kWmv:
      return Status::Error("WMV has no parser");
  }
  AVCodecParserContext* parser = av_parser_init(id);
  const AVCodec* decoder = avcodec_find_decoder(id);
  AVCodecContext* context = avcodec_alloc_context3(decoder);
  if (parser == nullptr || context == nullptr) {
    // Either of the two may be the one that is null; both clean-up calls accept that.
    av_parser_close(parser);
    avcodec_free_context(&context);
    return Status::Error("no parser");
  }
  // The parser reads past its input like a decoder: the stream gets zeroed padding.
  std::vector<uint8_t> padded(stream);
  padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  Packets packets;
  const uint8_t* cursor = padded.data();
  // Counts the stream without its padding, so the added zeros never end up in a packet.
  int remaining = static_cast<int>(stream.size());
  // A last call with no input hands over the frame the parser still holds.
  for (bool flushed = false; !flushed;) {
    // Set before the call, so the call made with nothing remaining is the last one and still has
    // its packet collected below.
    flushed = remaining == 0;
    uint8_t* packet = nullptr;
    int packetBytes = 0;
    const int used = av_parser_parse2(parser, context, &packet, &packetBytes, cursor, remaining,
                                      AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    cursor += used;
    remaining -= used;
    // The bytes are copied at once because packet points into memory that belongs to the parser or
    // to padded, and the next call may overwrite the parser's.
    if (packetBytes > 0) packets.emplace_back(packet, packet + packetBytes);
  }
  av_parser_close(parser);
  avcodec_free_context(&context);
  return packets;
}

// These last for the whole test process, and the temporary folder is deleted when media_ is
// destroyed at exit. The caches are std::maps, whose entries do not move on insertion, so the
// references handed out below stay valid as other sizes are added.
std::unique_ptr<FfmpegMedia> FfmpegTest::media_;
std::map<std::pair<int, int>, Video> FfmpegTest::sources_;
std::map<std::pair<int, int>, std::map<Codec, Packets>> FfmpegTest::streams_;
std::map<std::tuple<std::string, int, int>, Packets> FfmpegTest::jpegs_;

void FfmpegTest::SetUp() {
  if (media_ != nullptr) return;
  const std::string ffmpeg = FindFfmpeg();
  if (ffmpeg.empty()) {
    // Where CI is set, a missing ffmpeg is a failure, so the tests cannot drop out unnoticed;
    // elsewhere they are skipped. Either way media_ stays null and googletest does not run the
    // test body.
    if (std::getenv("CI") != nullptr) FAIL() << "the ffmpeg program is not installed";
    GTEST_SKIP() << "the ffmpeg program is not installed";
  }
  media_ = std::make_unique<FfmpegMedia>(ffmpeg);
}

FfmpegMedia& FfmpegTest::Media() { return *media_; }

// Makes the pictures on the first request for a size. A failure is reported in the test that asked
// first, and an empty Video is cached, so later tests get that without another ffmpeg run.
const Video& FfmpegTest::Source(int width, int height) {
  auto found = sources_.find({width, height});
  if (found == sources_.end()) {
    auto made = media_->MakeSource(width, height, kFrames);
    EXPECT_TRUE(made.ok()) << made.message();
    found =
        sources_
            .emplace(std::make_pair(width, height), made.ok() ? std::move(made).value() : Video{})
            .first;
  }
  return found->second;
}

const Packets& FfmpegTest::Stream(Codec codec, int width, int height) {
  auto found = streams_.find({width, height});
  if (found == streams_.end()) {
    // Encodes for all five codecs whichever one was asked for, so later requests at this size are
    // answered from the cache.
    auto made = media_->Encode(Source(width, height), {Codec::kH264, Codec::kMjpeg, Codec::kMpeg4,
                                                       Codec::kWmv, Codec::kXvid});
    EXPECT_TRUE(made.ok()) << made.message();
    found = streams_
                .emplace(std::make_pair(width, height),
                         made.ok() ? std::move(made).value() : std::map<Codec, Packets>{})
                .first;
  }
  // Where encoding failed the map has no such codec, and operator[] then adds an empty packet list
  // to refer to.
  return found->second[codec];
}

// Kept apart from streams_ because the pixel format is part of the key: the same size in two
// formats makes two entries, both encoded from the one cached source.
const Packets& FfmpegTest::Jpeg(const std::string& pixelFormat, int width, int height) {
  const auto key = std::make_tuple(pixelFormat, width, height);
  auto found = jpegs_.find(key);
  if (found == jpegs_.end()) {
    auto made = media_->EncodeJpeg(Source(width, height), pixelFormat);
    EXPECT_TRUE(made.ok()) << made.message();
    found = jpegs_.emplace(key, made.ok() ? std::move(made).value() : Packets{}).first;
  }
  return found->second;
}

}  // namespace velotrix::framecraft::testing
