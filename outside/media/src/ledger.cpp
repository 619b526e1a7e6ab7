/*
 * Keeps the process-wide record of what captures made and players played, and runs the timer
 * threads that drive captures. NewStream opens a record, the capture side adds to it by stream
 * number, and RecordPlayed finds the record again from the bytes of the frame itself. One mutex
 * guards settings, records and numbering, while the live and start counts are separate atomics.
 * ScheduledThread has its own mutex and lets go of it around each tick, so a tick may call into
 * the ledger.
 */
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "media/sondrel.h"
#include "media/vocalis.h"
#include "media_internal.h"
#include "platform/clock.h"

namespace media {
namespace {

// Capture-to-play times kept per stream; enough for the percentiles of a long benchmark run.
constexpr size_t kLatencyLimit = 100000;

velotrix::platform::Mutex ledgerMutex;
CaptureSettings settings VELOTRIX_GUARDED_BY(ledgerMutex);
std::map<uint32_t, StreamRecord> streams VELOTRIX_GUARDED_BY(ledgerMutex);
uint32_t nextStream VELOTRIX_GUARDED_BY(ledgerMutex) = 0;  // 0: not chosen yet

std::atomic<int> liveObjects{0};
std::atomic<int> liveThreads{0};
std::atomic<int> vocalisStarts{0};
std::atomic<int> audioStarts{0};

// The bytes are read as unsigned because a plain char may be negative, and its sign would spread
// into the higher bits.
uint32_t U32BE(const char* p) {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

uint64_t U64BE(const char* p) { return uint64_t{U32BE(p)} << 32 | U32BE(p + 4); }

}  // namespace

void SetCaptureSettings(const CaptureSettings& value) {
  velotrix::platform::MutexLock lock(&ledgerMutex);
  settings = value;
}

CaptureSettings GetCaptureSettings() {
  velotrix::platform::MutexLock lock(&ledgerMutex);
  return settings;
}

StreamRecord GetStream(uint32_t stream) {
  velotrix::platform::MutexLock lock(&ledgerMutex);
  auto it = streams.find(stream);
  // Returns a copy, so the caller's record does not change as more frames are counted.
  return it != streams.end() ? it->second : StreamRecord();
}

std::vector<StreamRecord> GetStreams() {
  velotrix::platform::MutexLock lock(&ledgerMutex);
  std::vector<StreamRecord> all;
  // The map is ordered by stream number, so the records come out in that order.
  for (const auto& [id, record] : streams) all.push_back(record);
  return all;
}

void ResetLedger() {
  velotrix::platform::MutexLock lock(&ledgerMutex);
  // nextStream is left alone, so a capture still running cannot share its number with a new one.
  // Its later frames are no longer counted on the capture side.
  streams.clear();
}

int LiveMediaObjects() { return liveObjects.load(); }
int LiveMediaThreads() { return liveThreads.load(); }
int VocalisStarts() { return vocalisStarts.load(); }
int AudioIOStarts() { return audioStarts.load(); }

bool ReadAudioFrame(const char* frame, int length, uint32_t* stream, uint32_t* sequence) {
  if (frame == nullptr || length < kAudioHeaderLength + 1) return false;
  *stream = U32BE(frame);
  *sequence = U32BE(frame + 4);
  // Stream 0 is given to no capture, so it marks a frame as foreign.
  return *stream != 0;
}

bool ReadVideoFrame(const char* frame, int length, uint32_t* stream, uint32_t* sequence) {
  if (frame == nullptr || length < kVideoHeaderLength) return false;
  *stream = U32BE(frame + 3);
  *sequence = U32BE(frame + 7);
  return *stream != 0;
}

namespace detail {

uint32_t NewStream(StreamKind kind) {
  velotrix::platform::MutexLock lock(&ledgerMutex);
  // The process's own range, so that the streams of two processes in a call, each played by the
  // other, do not share numbers in either ledger.
  if (nextStream == 0) nextStream = (static_cast<uint32_t>(getpid()) & 0xFFFFu) << 16 | 1u;
  // The low 16 bits of the process id form the upper half: process 4660 (0x1234) starts at
  // 0x12340001.
  uint32_t id = nextStream++;
  if (id == 0) id = nextStream++;
  StreamRecord& record = streams[id];
  record.stream = id;
  record.kind = kind;
  return id;
}

void RecordCaptured(uint32_t stream, int length, bool isKey, bool isForced) {
  velotrix::platform::MutexLock lock(&ledgerMutex);
  auto it = streams.find(stream);
  if (it == streams.end()) return;  // forgotten by a reset
  ++it->second.captured;
  it->second.capturedBytes += static_cast<uint64_t>(length);
  if (isKey) ++it->second.keyFrames;
  if (isForced) ++it->second.forcedKeyFrames;
}

void RecordSkipped(uint32_t stream) {
  velotrix::platform::MutexLock lock(&ledgerMutex);
  auto it = streams.find(stream);
  if (it != streams.end()) ++it->second.skipped;
}

void RecordPlayed(StreamKind kind, const char* frame, int length) {
  uint32_t stream = 0;
  uint32_t sequence = 0;
  const bool isOurs = kind == StreamKind::kAudio
                          ? ReadAudioFrame(frame, length, &stream, &sequence)
                          : ReadVideoFrame(frame, length, &stream, &sequence);
  // Taken before the lock, so time spent waiting for the ledger does not count as latency.
  const uint64_t now = velotrix::platform::MonotonicMicros();
  velotrix::platform::MutexLock lock(&ledgerMutex);
  // A frame of another form is counted under stream 0, the record of what no capture made.
  StreamRecord& record = streams[isOurs ? stream : 0];
  // The record may have just been created, for a stream from another process or one forgotten by a
  // reset, so its number and kind are filled in here.
  record.stream = isOurs ? stream : 0;
  record.kind = kind;
  if (!isOurs) {
    ++record.badFrames;
    return;
  }
  if (record.played == 0) record.firstPlayed = sequence;
  ++record.played;
  record.playedBytes += static_cast<uint64_t>(length);
  if (kind == StreamKind::kVideo && frame[0] != 0) ++record.playedKeyFrames;
  // A repeated frame lands here as well as a late one. A late frame does not lower lost: sequences
  // 1, 3, 2 give one lost and one out of order.
  if (sequence <= record.lastPlayed) {
    ++record.outOfOrder;
  } else {
    // lastPlayed starts at 0, so a first frame with sequence 3 counts 2 as lost; 4 then adds none
    // and 6 adds 1.
    record.lost += sequence - record.lastPlayed - 1;
    record.lastPlayed = sequence;
  }
  // The capture time follows stream and sequence; video has 3 more bytes in front for the key flag
  // and counter.
  const uint64_t captured = U64BE(frame + (kind == StreamKind::kAudio ? 8 : 11));
  // The times are unsigned, so a capture time later than now would wrap to a huge latency; such a
  // frame is counted as played but not timed.
  if (record.latenciesMicros.size() < kLatencyLimit && now >= captured) {
    record.latenciesMicros.push_back(now - captured);
  }
}

void ObjectMade() { liveObjects.fetch_add(1); }
void ObjectGone() { liveObjects.fetch_sub(1); }

void PutU16BE(std::string& out, size_t offset, uint16_t value) {
  out[offset] = static_cast<char>(value >> 8);
  out[offset + 1] = static_cast<char>(value);
}

void PutU32BE(std::string& out, size_t offset, uint32_t value) {
  PutU16BE(out, offset, static_cast<uint16_t>(value >> 16));
  PutU16BE(out, offset + 2, static_cast<uint16_t>(value));
}

void PutU64BE(std::string& out, size_t offset, uint64_t value) {
  PutU32BE(out, offset, static_cast<uint32_t>(value >> 32));
  PutU32BE(out, offset + 4, static_cast<uint32_t>(value));
}

bool ScheduledThread::Start(uint64_t periodMicros, std::function<void()> tick) {
  // Stored before the thread exists, so Run can read it without the lock.
  tick_ = std::move(tick);
  try {
    thread_ = std::thread([this, periodMicros] { Run(periodMicros); });
  } catch (...) {
    return false;
  }
  liveThreads.fetch_add(1);
  return true;
}

void ScheduledThread::Stop() {
  // Makes a second call harmless, as when the destructor follows an explicit Stop, and keeps
  // liveThreads from being lowered for a thread that never started.
  if (!thread_.joinable()) return;
  {
    velotrix::platform::MutexLock lock(&mutex_);
    // Set under the mutex so that Run cannot check it, miss the notify and then sleep. It is never
    // cleared, so a stopped object cannot be used again.
    isStopping_ = true;
  }
  wakeCv_.notify_all();
  // The mutex is already released here; Run needs it to leave its loop, so joining while holding
  // it would hang.
  thread_.join();
  liveThreads.fetch_sub(1);
}

void ScheduledThread::Run(uint64_t periodMicros) {
  velotrix::platform::Clock& clock = velotrix::platform::CurrentClock();
  uint64_t due = clock.MonotonicMicros() + periodMicros;
  velotrix::platform::MutexLock lock(&mutex_);
  while (!isStopping_) {
    const bool stop = clock.WaitUntil(lock.Native(), wakeCv_, due, [this] {
      mutex_.AssertHeld();
      return isStopping_;
    });
    if (stop) break;
    // The tick calls into the user's notify, which may take its own locks: never under ours.
    lock.Unlock();
    tick_();
    lock.Lock();
    // Counts from the previous deadline, not from now, so a slow tick does not shift the schedule.
    // When the clock jumps several periods, the ticks due run one after another.
    due += periodMicros;
  }
}

}  // namespace detail
}  // namespace media

void InitVocalis() { media::vocalisStarts.fetch_add(1); }
void UnInitVocalis() { media::vocalisStarts.fetch_sub(1); }
void InitAudioIO(bool exclusive) { media::audioStarts.fetch_add(1); }
void UnInitAudioIO() { media::audioStarts.fetch_sub(1); }
