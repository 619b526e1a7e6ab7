/*
 * Builds the pipe names, reads the account list text and carries frames over pipes. A server calls
 * CreatePipeServer, WaitPipeClient and ReadPipeFrame in that order, while SendFrameToPipe opens a
 * connection for a single frame. The endpoint's lock guards its replacement by the server calls
 * against StopPipe, which another thread may call to end a wait. The stopped flag is not cleared
 * here, so a stopped endpoint cannot serve again.
 */
#include "hookline/platform_pipe.h"

#include "platform/clock.h"
#include "public/edition.h"
#include "public/text_helpers.h"

namespace velotrix::hookline {
namespace {

constexpr uint32_t kPipeWaitMs = 2000;
constexpr uint32_t kRetryPauseMs = 10;
constexpr std::u16string_view kSeparator = u"/:}";

// The offset just after separator number `n` (0-based); npos when there are fewer.
size_t AfterSeparator(std::u16string_view text, int n) {
  size_t at = 0;
  // Makes n + 1 searches: in "/:}a&A/:}b&B/:}" n = 0 gives 3 and n = 1 gives 9.
  for (int i = 0; i <= n; ++i) {
    at = text.find(kSeparator, at);
    if (at == std::u16string_view::npos) return at;
    at += kSeparator.size();
  }
  return at;
}

}  // namespace

std::u16string MessengerPipeName() { return AppendProductSuffix(u"\\\\.\\pipe\\Velotrix"); }

std::u16string ReplyPipeStem() { return AppendProductSuffix(u"\\\\.\\pipe\\QZ2012_Hooklnie"); }

std::u16string NewReplyPipeName() {
  const std::u16string guid = NewGuidText();
  // Without a GUID the bare stem is the name, which is then the same on every such call.
  return guid.empty() ? ReplyPipeStem() : ReplyPipeStem() + u"{" + guid + u"}";
}

std::u16string MessengerWindowProperty() {
  return AppendProductSuffix(u"BB5A674C-DDA3-4e78-9A0E-F2E1E6145270");
}

std::u16string MessengerInstanceLockName() { return MessengerWindowProperty(); }

// An entry needs a separator on both sides, so three separators hold two entries, and none or one
// holds none. Text before the first separator is not counted.
int CountAccountEntries(std::u16string_view text) {
  int separators = 0;
  for (size_t at = text.find(kSeparator); at != std::u16string_view::npos;
       at = text.find(kSeparator, at + kSeparator.size())) {
    ++separators;
  }
  return separators > 1 ? separators - 1 : 0;
}

bool GetAccountEntry(std::u16string_view text, int index, std::u16string* account,
                     std::u16string* displayName) {
  // This check guarantees the separators on both sides of the entry, so neither search below can
  // return npos. On false the outputs stay untouched.
  if (index < 0 || index >= CountAccountEntries(text)) return false;
  const size_t start = AfterSeparator(text, index);
  const size_t end = text.find(kSeparator, start);
  const std::u16string_view entry = text.substr(start, end - start);
  // The first "&" splits the entry: "a&b&c" is account "a" with display name "b&c". Without one,
  // the whole entry is the display name.
  const size_t amp = entry.find(u'&');
  if (amp == std::u16string_view::npos) {
    account->clear();
    *displayName = std::u16string(entry);
  } else {
    *account = std::u16string(entry.substr(0, amp));
    *displayName = std::u16string(entry.substr(amp + 1));
  }
  return true;
}

// Skips the type byte and stops at the first zero byte, or at the end if there is none. The result
// points into `frame` and must not outlive its bytes.
std::string_view FramePayloadText(std::string_view frame) {
  if (frame.empty()) return {};
  std::string_view payload = frame.substr(1);
  return payload.substr(0, payload.find('\0'));
}

bool ConnectPipe(PipeEndpoint& endpoint, std::u16string_view name) {
  endpoint.name = std::u16string(name);
  endpoint.connection = platform::PipeConnection();
  // Two waits at most: the pipe that never lets us in is given up, not retried for ever.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) platform::SleepMs(kRetryPauseMs);
    Result<platform::PipeConnection> connection =
        platform::ConnectPipeSocket(endpoint.name, kPipeWaitMs);
    if (connection.ok()) {
      endpoint.connection = std::move(connection).value();
      return true;
    }
  }
  return false;
}

bool CreatePipeServer(std::u16string_view name, PipeEndpoint& endpoint, int maxInstances) {
  // The listener is created before the lock is taken, so StopPipe need not wait for that; a stop
  // that comes meanwhile is caught by the check of `stopped` below.
  Result<platform::PipeListener> listener = platform::PipeListener::Create(name, maxInstances);
  platform::MutexLock guard(&endpoint.lock);
  endpoint.name = std::u16string(name);
  endpoint.connection = platform::PipeConnection();
  endpoint.listener = platform::PipeListener();
  if (!listener.ok() || endpoint.stopped) return false;
  endpoint.listener = std::move(listener).value();
  return true;
}

bool WaitPipeClient(PipeEndpoint& endpoint) {
  // Only the owner replaces the listener, so it is read here without the lock; StopPipe only
  // wakes it.
  Result<platform::PipeConnection> client = endpoint.listener.Accept();
  platform::MutexLock guard(&endpoint.lock);
  // A client may get in just as StopPipe runs; it is then dropped, and the wait still reports
  // failure.
  if (!client.ok() || endpoint.stopped) {
    endpoint.listener = platform::PipeListener();
    return false;
  }
  endpoint.connection = std::move(client).value();
  return true;
}

void StopPipe(PipeEndpoint& endpoint) {
  platform::MutexLock guard(&endpoint.lock);
  endpoint.stopped = true;
  // Shutdown leaves the listener object in place, because WaitPipeClient may be using it without
  // the lock.
  endpoint.listener.Shutdown();
  endpoint.connection.Shutdown();
}

// For the endpoint's owner only, since it replaces the listener that WaitPipeClient reads
// unlocked.
void ClosePipe(PipeEndpoint& endpoint) {
  platform::MutexLock guard(&endpoint.lock);
  endpoint.connection = platform::PipeConnection();
  endpoint.listener = platform::PipeListener();
}

bool ReadPipeFrame(PipeEndpoint& endpoint, std::string* frame) {
  // Reads without the lock, so StopPipe can shut the connection down during the read. On failure
  // `frame` keeps its old text.
  Result<std::string> read = endpoint.connection.ReadFrame(kReplyFrameBytes);
  if (!read.ok()) return false;
  *frame = std::move(read).value();
  return true;
}

bool SendFrameToPipe(std::u16string_view pipeName, std::string_view payload, uint8_t type) {
  // The type byte comes first, and the payload is appended by length, so its zero bytes are sent
  // too.
  std::string frame(1, static_cast<char>(type));
  frame.append(payload);
  PipeEndpoint endpoint;
  if (!ConnectPipe(endpoint, pipeName)) return false;
  return endpoint.connection.WriteFrame(frame).ok();
}

bool SendPlatformFrame(std::string_view payload, uint8_t type) {
  return SendFrameToPipe(MessengerPipeName(), payload, type);
}

}  // namespace velotrix::hookline
