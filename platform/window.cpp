/*
 * Keeps windows in a process-wide registry and gives a thread a message queue when it first needs
 * one. A window belongs to the thread that created it: posts, and sends from other threads, go
 * into that thread's queue, where GetMessage runs sent calls itself and hands posted messages to
 * its caller for DispatchMessage. registryLock guards the registry and window attributes, a
 * queue's mutex its messages, timers and focus; the code never holds both at once. Window
 * procedures and destroy listeners run with neither held, so they can call back into these
 * functions.
 */
#include "platform/window.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/work_signal.h"

namespace velotrix::platform {
namespace {

// A SendMessage from another thread, waiting for the window's thread to take it.
struct SentCall {
  Hwnd window;
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  Mutex mutex;
  std::condition_variable doneCv;
  bool done VELOTRIX_GUARDED_BY(mutex) = false;
  intptr_t result VELOTRIX_GUARDED_BY(mutex) = 0;
};

// Stores the result and done under one lock, so the sender sees both or neither. The caller must
// hold a reference to the call, since the woken sender may drop its own at once.
void Complete(SentCall& call, intptr_t result) {
  MutexLock guard(&call.mutex);
  call.result = result;
  call.done = true;
  call.doneCv.notify_all();
}

struct Timer {
  Hwnd window;
  uintptr_t id = 0;
  uint64_t periodMicros = 0;
  uint64_t dueMicros = 0;  // on the clock current when it was set or last fired
};

// The message queue of one thread.
struct ThreadQueue {
  Mutex mutex;
  std::condition_variable cv;  // anything queued
  std::deque<Message> posted VELOTRIX_GUARDED_BY(mutex);
  std::deque<std::shared_ptr<SentCall>> sent VELOTRIX_GUARDED_BY(mutex);
  std::vector<Timer> timers VELOTRIX_GUARDED_BY(mutex);
  // Kept apart from posted, so that queued messages come out first; a later PostQuitMessage
  // replaces the code.
  std::optional<int> quitCode VELOTRIX_GUARDED_BY(mutex);
  bool alive VELOTRIX_GUARDED_BY(mutex) = true;  // false once the thread ends
  Hwnd focus VELOTRIX_GUARDED_BY(mutex);
};

// Marks the queue dead when its thread ends, so that waiting senders are released.
struct ThreadQueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~ThreadQueueHolder() {
    if (!queue) return;
    std::deque<std::shared_ptr<SentCall>> pending;
    {
      MutexLock guard(&queue->mutex);
      // Done under the lock that senders take to check alive: a call is either in sent before the
      // swap and gets completed below, or is refused.
      queue->alive = false;
      pending.swap(queue->sent);
      queue->posted.clear();
    }
    for (auto& call : pending) Complete(*call, 0);
  }
};

thread_local ThreadQueueHolder currentQueue;

std::shared_ptr<ThreadQueue> CurrentQueue() {
  if (!currentQueue.queue) currentQueue.queue = std::make_shared<ThreadQueue>();
  return currentQueue.queue;
}

Mutex registryLock;

struct WindowRecord {
  // The handle, proc and queue are set before the record enters the map and stay fixed, so they
  // are read without registryLock.
  Hwnd window;
  WindowProc proc = nullptr;
  std::shared_ptr<ThreadQueue> queue;  // of the owning thread
  std::u16string title VELOTRIX_GUARDED_BY(registryLock);
  uint32_t style VELOTRIX_GUARDED_BY(registryLock) = 0;
  WindowRect rect VELOTRIX_GUARDED_BY(registryLock);
  bool visible VELOTRIX_GUARDED_BY(registryLock) = false;
  bool enabled VELOTRIX_GUARDED_BY(registryLock) = true;
  bool destroying VELOTRIX_GUARDED_BY(registryLock) = false;
  Hwnd owner VELOTRIX_GUARDED_BY(registryLock);
  intptr_t userData VELOTRIX_GUARDED_BY(registryLock) = 0;
  int redraws VELOTRIX_GUARDED_BY(registryLock) = 0;
};

// Shared, so that a record returned by Find stays usable after DestroyWindow has erased it here.
std::unordered_map<uint64_t, std::shared_ptr<WindowRecord>> windows
    VELOTRIX_GUARDED_BY(registryLock);
std::map<std::u16string, WindowProc, std::less<>> classes VELOTRIX_GUARDED_BY(registryLock);
// Counts up and is not reused, so the handle of a destroyed window does not come to mean a newer
// one.
uint64_t nextWindowId VELOTRIX_GUARDED_BY(registryLock) = 1;
std::vector<std::function<void(Hwnd)>> destroyListeners VELOTRIX_GUARDED_BY(registryLock);

std::shared_ptr<WindowRecord> Find(Hwnd window) {
  MutexLock guard(&registryLock);
  auto found = windows.find(window.id);
  return found == windows.end() ? nullptr : found->second;
}

bool IsOwnThread(const WindowRecord& record) {
  return currentQueue.queue && currentQueue.queue == record.queue;
}

// The change runs under registryLock and must not call functions that take it, such as Find. The
// result tells whether the window exists.
template <typename F>
bool Update(Hwnd window, F change) {
  MutexLock guard(&registryLock);
  auto found = windows.find(window.id);
  if (found == windows.end()) return false;
  change(*found->second);
  return true;
}

// A missing window gives the fallback, which the caller cannot tell from an equal stored value.
template <typename T, typename F>
T Read(Hwnd window, T fallback, F read) {
  MutexLock guard(&registryLock);
  auto found = windows.find(window.id);
  return found == windows.end() ? fallback : read(*found->second);
}

// Callers must hold no lock here, since the procedure may send, post or destroy windows.
intptr_t CallProc(const WindowRecord& record, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return record.proc(record.window, message, wParam, lParam);
}

// Takes the message by value, so on failure data attached to it is destroyed and does not return
// to the caller.
bool Enqueue(Hwnd window, Message message) {
  std::shared_ptr<WindowRecord> record = Find(window);
  if (!record) return false;
  MutexLock guard(&record->queue->mutex);
  if (!record->queue->alive) return false;
  record->queue->posted.push_back(std::move(message));
  record->queue->cv.notify_all();
  return true;
}

// Runs a sent call on the window's own thread.
void RunSent(SentCall& call) {
  // The window may have been destroyed since the call was queued; the call is still completed,
  // with 0, or its sender would wait on.
  std::shared_ptr<WindowRecord> record = Find(call.window);
  Complete(call, record ? CallProc(*record, call.message, call.wParam, call.lParam) : 0);
}

}  // namespace

// A name already registered keeps its first procedure, and the result is false.
bool RegisterWindowClass(std::u16string_view className, WindowProc proc) {
  MutexLock guard(&registryLock);
  return classes.emplace(std::u16string(className), proc).second;
}

Hwnd CreateWindow(std::u16string_view className, std::u16string_view title, uint32_t style, int x,
                  int y, int width, int height, Hwnd owner, void* createParam) {
  auto record = std::make_shared<WindowRecord>();
  {
    MutexLock guard(&registryLock);
    auto found = classes.find(className);
    if (found == classes.end()) return Hwnd{};
    record->proc = found->second;
    record->window = Hwnd{nextWindowId++};
    record->queue = CurrentQueue();
    record->title = std::u16string(title);
    record->style = style;
    record->owner = owner;
    record->rect = {x == kUseDefault ? kDefaultX : x, y == kUseDefault ? kDefaultY : y,
                    width == kUseDefault ? kDefaultWidth : width,
                    height == kUseDefault ? kDefaultHeight : height};
    // Registered before the first message, so that the procedure can already use the handle while
    // it handles kWmNcCreate.
    windows[record->window.id] = record;
  }
  // Lives on this stack frame, so the procedure must not keep the pointer beyond the two creation
  // messages.
  CreateParams params{createParam, owner, className, title, style};
  const intptr_t paramsPointer = reinterpret_cast<intptr_t>(&params);
  // A refusal here drops the window with no destroy messages, whereas -1 from kWmCreate below goes
  // through DestroyWindow and sends both.
  if (CallProc(*record, kWmNcCreate, 0, paramsPointer) == 0) {
    MutexLock guard(&registryLock);
    windows.erase(record->window.id);
    return Hwnd{};
  }
  if (CallProc(*record, kWmCreate, 0, paramsPointer) == -1) {
    DestroyWindow(record->window);
    return Hwnd{};
  }
  if (style & kWsVisible) ShowWindow(record->window, true);
  return record->window;
}

// Only the owning thread may destroy a window. The record stays registered during both destroy
// messages, so the procedure can still read its title or user data, and is gone when the listeners
// run.
bool DestroyWindow(Hwnd window) {
  std::shared_ptr<WindowRecord> record = Find(window);
  if (!record || !IsOwnThread(*record)) return false;
  std::vector<Hwnd> owned;
  {
    MutexLock guard(&registryLock);
    // A procedure that destroys its window again from kWmDestroy ends here, so the messages are
    // not sent twice.
    if (record->destroying) return true;
    record->destroying = true;
    // Collects handles first, because the recursive calls take registryLock and erase from this
    // map.
    for (const auto& [id, other] : windows) {
      if (other->owner == window && !other->destroying) owned.push_back(other->window);
    }
  }
  for (Hwnd child : owned) DestroyWindow(child);
  CallProc(*record, kWmDestroy, 0, 0);
  CallProc(*record, kWmNcDestroy, 0, 0);
  std::vector<std::function<void(Hwnd)>> listeners;
  {
    MutexLock guard(&registryLock);
    windows.erase(window.id);
    // Copied so that the listeners run without the lock; one added meanwhile is first called for a
    // later window.
    listeners = destroyListeners;
  }
  {
    MutexLock guard(&record->queue->mutex);
    // Without this, GetMessage would keep producing kWmTimer for a window that no longer exists.
    auto& timers = record->queue->timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&](const Timer& t) { return t.window == window; }),
                 timers.end());
    if (record->queue->focus == window) record->queue->focus = Hwnd{};
  }
  for (auto& listener : listeners) listener(window);
  return true;
}

bool IsWindow(Hwnd window) { return Find(window) != nullptr; }

// Lets creation go on: 1 passes the kWmNcCreate check in CreateWindow, and 0 passes the -1 check
// for kWmCreate.
intptr_t DefWindowProc(Hwnd, uint32_t message, uintptr_t, intptr_t) {
  return message == kWmNcCreate ? 1 : 0;
}

bool PostMessage(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return Enqueue(window, Message{window, message, wParam, lParam, nullptr});
}

bool PostMessageWithData(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                         std::unique_ptr<MessageData> data) {
  return Enqueue(window, Message{window, message, wParam, lParam, std::move(data)});
}

intptr_t SendMessage(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::shared_ptr<WindowRecord> record = Find(window);
  if (!record) return 0;
  // On its own thread the procedure runs at once: a queued call would wait for the very thread
  // that is waiting.
  if (IsOwnThread(*record)) return CallProc(*record, message, wParam, lParam);
  auto call = std::make_shared<SentCall>();
  call->window = window;
  call->message = message;
  call->wParam = wParam;
  call->lParam = lParam;
  {
    MutexLock guard(&record->queue->mutex);
    if (!record->queue->alive) return 0;
    record->queue->sent.push_back(call);
    record->queue->cv.notify_all();
  }
  MutexLock lock(&call->mutex);
  // The flag is set either by RunSent in the owner's GetMessage or, with result 0, when the owning
  // thread ends.
  lock.Wait(call->doneCv, [&]() VELOTRIX_REQUIRES(call->mutex) { return call->done; });
  return call->result;
}

void PostQuitMessage(int exitCode) {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  MutexLock guard(&queue->mutex);
  queue->quitCode = exitCode;
  queue->cv.notify_all();
}

// Serves sent calls first, then posted messages, the quit code and last the timers, so a timer
// fires only when nothing else is queued. Sent calls run in here without returning to the caller.
// False means quit, with the exit code in wParam.
bool GetMessage(Message* out) {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  MutexLock lock(&queue->mutex);
  for (;;) {
    if (!queue->sent.empty()) {
      std::shared_ptr<SentCall> call = std::move(queue->sent.front());
      queue->sent.pop_front();
      lock.Unlock();
      RunSent(*call);
      lock.Lock();
      continue;
    }
    if (!queue->posted.empty()) {
      *out = std::move(queue->posted.front());
      queue->posted.pop_front();
      return true;
    }
    if (queue->quitCode.has_value()) {
      *out = Message{Hwnd{}, kWmQuit, static_cast<uintptr_t>(*queue->quitCode), 0, nullptr};
      // Cleared, so quitting is reported once and a later GetMessage waits again.
      queue->quitCode.reset();
      return false;
    }
    Clock& clock = CurrentClock();
    const uint64_t now = clock.MonotonicMicros();
    uint64_t earliest = kNoDeadline;
    for (Timer& timer : queue->timers) {
      if (timer.dueMicros <= now) {
        // Counts from now, so missed periods merge: a 100 ms timer due at 100 and seen at 350
        // fires once and is next due at 450.
        timer.dueMicros = now + timer.periodMicros;
        *out = Message{timer.window, kWmTimer, timer.id, 0, nullptr};
        return true;
      }
      earliest = std::min(earliest, timer.dueMicros);
    }
    clock.WaitUntil(lock.Native(), queue->cv, earliest, [&]() VELOTRIX_REQUIRES(queue->mutex) {
      return !queue->sent.empty() || !queue->posted.empty() || queue->quitCode.has_value();
    });
  }
}

// Messages for a destroyed window stay in the queue and end here with 0, as does kWmQuit, which
// has no window.
intptr_t DispatchMessage(const Message& message) {
  if (!message.window) return 0;
  std::shared_ptr<WindowRecord> record = Find(message.window);
  if (!record) return 0;
  return CallProc(*record, message.message, message.wParam, message.lParam);
}

bool SetTimer(Hwnd window, uintptr_t timerId, uint32_t elapseMs) {
  std::shared_ptr<WindowRecord> record = Find(window);
  if (!record) return false;
  // At least 1 ms, so 0 becomes 1000 microseconds: with a period of 0 the timer would be due at
  // each GetMessage, which would then never wait.
  const uint64_t period = uint64_t{std::max<uint32_t>(elapseMs, 1)} * 1000;
  MutexLock guard(&record->queue->mutex);
  auto& timers = record->queue->timers;
  auto found = std::find_if(timers.begin(), timers.end(),
                            [&](const Timer& t) { return t.window == window && t.id == timerId; });
  Timer timer{window, timerId, period, MonotonicMicros() + period};
  // Setting an existing pair of window and id again replaces its period and restarts the wait.
  if (found == timers.end()) {
    timers.push_back(timer);
  } else {
    *found = timer;
  }
  record->queue->cv.notify_all();  // a waiting loop takes the new deadline
  return true;
}

// GetMessage makes timer messages on the spot and does not queue them, so no pending one has to be
// removed from posted.
bool KillTimer(Hwnd window, uintptr_t timerId) {
  std::shared_ptr<WindowRecord> record = Find(window);
  if (!record) return false;
  MutexLock guard(&record->queue->mutex);
  auto& timers = record->queue->timers;
  const size_t before = timers.size();
  timers.erase(
      std::remove_if(timers.begin(), timers.end(),
                     [&](const Timer& t) { return t.window == window && t.id == timerId; }),
      timers.end());
  return timers.size() != before;
}

// Returns whether the window exists, not whether it was visible before, and sends no message.
bool ShowWindow(Hwnd window, bool visible) {
  return Update(window,
                [&](WindowRecord& r) VELOTRIX_REQUIRES(registryLock) { r.visible = visible; });
}
bool IsWindowVisible(Hwnd window) {
  return Read(window, false,
              [](const WindowRecord& r) VELOTRIX_REQUIRES(registryLock) { return r.visible; });
}
bool EnableWindow(Hwnd window, bool enabled) {
  return Update(window,
                [&](WindowRecord& r) VELOTRIX_REQUIRES(registryLock) { r.enabled = enabled; });
}
bool IsWindowEnabled(Hwnd window) {
  return Read(window, false,
              [](const WindowRecord& r) VELOTRIX_REQUIRES(registryLock) { return r.enabled; });
}
Hwnd GetOwner(Hwnd window) {
  return Read(window, Hwnd{},
              [](const WindowRecord& r) VELOTRIX_REQUIRES(registryLock) { return r.owner; });
}
bool SetWindowText(Hwnd window, std::u16string_view text) {
  return Update(window, [&](WindowRecord& r)
                            VELOTRIX_REQUIRES(registryLock) { r.title = std::u16string(text); });
}
std::u16string GetWindowText(Hwnd window) {
  return Read(window, std::u16string(),
              [](const WindowRecord& r) VELOTRIX_REQUIRES(registryLock) { return r.title; });
}
WindowRect GetWindowRect(Hwnd window) {
  return Read(window, WindowRect{},
              [](const WindowRecord& r) VELOTRIX_REQUIRES(registryLock) { return r.rect; });
}
bool MoveWindow(Hwnd window, const WindowRect& rect) {
  return Update(window, [&](WindowRecord& r) VELOTRIX_REQUIRES(registryLock) { r.rect = rect; });
}
bool SetWindowUserData(Hwnd window, intptr_t value) {
  return Update(window,
                [&](WindowRecord& r) VELOTRIX_REQUIRES(registryLock) { r.userData = value; });
}
intptr_t GetWindowUserData(Hwnd window) {
  return Read(window, intptr_t{0},
              [](const WindowRecord& r) VELOTRIX_REQUIRES(registryLock) { return r.userData; });
}
bool RedrawWindow(Hwnd window) {
  return Update(window, [](WindowRecord& r) VELOTRIX_REQUIRES(registryLock) { ++r.redraws; });
}
int RedrawCount(Hwnd window) {
  return Read(window, 0,
              [](const WindowRecord& r) VELOTRIX_REQUIRES(registryLock) { return r.redraws; });
}

// Focus belongs to the calling thread's queue, so threads do not see each other's. No message is
// sent.
Hwnd SetFocus(Hwnd window) {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  MutexLock guard(&queue->mutex);
  Hwnd previous = queue->focus;
  queue->focus = window;
  return previous;
}

Hwnd GetFocus() {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  MutexLock guard(&queue->mutex);
  return queue->focus;
}

// Listeners are not removed again, so whatever they capture must last as long as windows can be
// destroyed. They run on the thread that destroys the window.
void AddWindowDestroyListener(std::function<void(Hwnd)> listener) {
  MutexLock guard(&registryLock);
  destroyListeners.push_back(std::move(listener));
}

namespace {

// Attachments alive; relaxed: it orders nothing else.
std::atomic<int> userInterfaces{0};

}  // namespace

bool IsUserInterfaceAttached() { return userInterfaces.load(std::memory_order_relaxed) > 0; }

// Adds to a count rather than setting a flag, so that with several attachments alive the end of
// one does not report the interface gone.
UserInterfaceAttachment::UserInterfaceAttachment() {
  userInterfaces.fetch_add(1, std::memory_order_relaxed);
}

UserInterfaceAttachment::~UserInterfaceAttachment() {
  userInterfaces.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace velotrix::platform
