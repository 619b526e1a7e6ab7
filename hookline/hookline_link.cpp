/*
 * One serving thread accepts a connection, reads a single frame from it and turns it into a
 * LinkRequest, which goes first to the callback and then into a queue that WaitRequest drains.
 * Answers travel over separate connections, opened at a get-user and kept by pipe name until a
 * process exit, a close after an open, or the end of serving. One mutex guards the queue, the stop
 * flag and the pointer to the client being read; the reply connections need none, as only the
 * serving thread touches them.
 */
#include "hookline/hookline_link.h"

#include "hookline/platform_pipe.h"
#include "platform/clock.h"
#include "platform/window_property.h"
#include "public/pbGenerated/msg.platform.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"
#include "public/text_helpers.h"

namespace velotrix::hookline {
namespace {

// The messenger reads its own pipe with a larger buffer than the handler's replies.
constexpr size_t kRequestFrameBytes = 64 * 1024;
constexpr uint32_t kReplyConnectMs = 2000;

// A value of the link (GBK) as UTF-8 for one line of text that maps back to it: controls, bytes
// that are no UTF-8 and the backslash escaped.
std::string Shown(const std::string& gbk) { return EscapeControlBytes(GbkOrBig5ToUtf8(gbk)); }

}  // namespace

std::string LinkRequest::Describe() const {
  switch (kind) {
    case Kind::kGetUser:
      return "get-user";
    case Kind::kOpenChat:
      return "open-chat account=" + Shown(account) + " domain=" + Shown(domain) +
             " domain_user_id=" + Shown(domainUserId) + " username=" + Shown(username) +
             " product_id=" + Shown(productId);
    case Kind::kOpenGroup:
      return "open-group account=" + Shown(account) + " groupid=" + Shown(groupId);
    case Kind::kProcessExit:
      return "process-exit";
  }
  // Reached only by a value outside the enum; without a default case the compiler can warn about
  // an unhandled kind.
  return "";
}

std::string AccountListText(const std::vector<LinkAccount>& accounts) {
  // Readers skip what precedes the first "/:}", so an empty list is this mark alone.
  std::string text = "/:}";
  for (const LinkAccount& account : accounts) {
    // Entries are split at the first "&": a display name may contain one, an account must not.
    text += account.account + "&" + account.displayName + "/:}";
  }
  return text;
}

Result<std::unique_ptr<HooklineLink>> HooklineLink::Start(Options options) {
  if (options.pipeName.empty()) options.pipeName = MessengerPipeName();
  Result<platform::PipeListener> listener = platform::PipeListener::Create(options.pipeName, 255);
  // g++ 12 at -O2 warns on the context text WithContext joins: a known false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
  if (!listener.ok()) return listener.status().WithContext("messenger pipe");
#pragma GCC diagnostic pop
  std::unique_ptr<HooklineLink> link(new HooklineLink(std::move(options)));
  link->listener_ = std::move(listener).value();
  // Started last, because Serve uses listener_ at once.
  link->thread_ = std::thread(&HooklineLink::Serve, link.get());
  return link;
}

HooklineLink::~HooklineLink() { Stop(); }

void HooklineLink::Stop() {
  {
    platform::MutexLock guard(&queueLock_);
    // Set under the lock that publishes client_: either Serve sees the flag before reading, or the
    // lines below find its client and end the read.
    stopped_ = true;
    queueCv_.notify_all();
    // A client that connected and never writes must not hold the stop up.
    if (client_ != nullptr) client_->Shutdown();
  }
  listener_.Shutdown();
  // Must not run on the serving thread, so neither callback may call Stop: the join would wait for
  // itself.
  if (thread_.joinable()) thread_.join();
  listener_ = platform::PipeListener();  // the pipe is free for the next messenger
}

std::optional<LinkRequest> HooklineLink::WaitRequest(uint32_t timeoutMs) {
  platform::MutexLock lock(&queueLock_);
  platform::Clock& clock = platform::CurrentClock();
  // Widened before multiplying: 5,000,000 ms is 5,000,000,000 µs, too large for 32 bits.
  clock.WaitUntil(lock.Native(), queueCv_, clock.MonotonicMicros() + uint64_t{timeoutMs} * 1000,
                  [&]() VELOTRIX_REQUIRES(queueLock_) { return !queue_.empty() || stopped_; });
  // Tests the queue, not stopped_, so requests queued before a stop are still handed out after it.
  if (queue_.empty()) return std::nullopt;
  LinkRequest request = std::move(queue_.front());
  queue_.pop_front();
  return request;
}

void HooklineLink::Serve() {
  for (;;) {
    Result<platform::PipeConnection> client = listener_.Accept();
    if (!client.ok()) break;
    {
      platform::MutexLock guard(&queueLock_);
      if (stopped_) break;
      client_ = &*client;
    }
    // One frame per connection.
    Result<std::string> frame = client->ReadFrame(kRequestFrameBytes);
    {
      // Cleared before `client` goes out of scope, so Stop never reaches a destroyed connection.
      platform::MutexLock guard(&queueLock_);
      client_ = nullptr;
    }
    // Handle reads the type from frame[0], so an empty frame must not get there.
    if (frame.ok() && !frame->empty()) Handle(*frame);
  }
  replies_.clear();
}

// Does nothing when no connection is kept under that name. A failed write is ignored, so a handler
// that has gone does not end serving.
void HooklineLink::Reply(const std::string& replyPipe, uint8_t type, const std::string& payload) {
  auto found = replies_.find(replyPipe);
  if (found == replies_.end()) return;
  (void)found->second.WriteFrame(std::string(1, static_cast<char>(type)) + payload);
}

// Inside the switch, `return` drops a request unreported, while `break` passes it on to the
// callback and the queue.
void HooklineLink::Handle(const std::string& frame) {
  const std::string_view payload = std::string_view(frame).substr(1);
  LinkRequest request;
  switch (static_cast<uint8_t>(frame[0])) {
    case PIPE_REQ_GET_USER: {
      msg::platform::GetUser message;
      if (!pb::Parse(payload, &message)) return;
      request.kind = LinkRequest::Kind::kGetUser;
      request.replyPipe = message.reply_pipe();
      // Only a handler's reply pipe is answered: the name comes from the peer.
      const std::u16string name = GbkOrBig5ToUnicode(request.replyPipe);
      // A name shorter than the stem also compares unequal.
      if (name.compare(0, ReplyPipeStem().size(), ReplyPipeStem()) != 0) return;
      Result<platform::PipeConnection> reply = platform::ConnectPipeSocket(name, kReplyConnectMs);
      if (reply.ok() && !options_.dropReply) {
        // Keyed by the name's bytes as sent; later requests must repeat them exactly to find this
        // connection.
        replies_[request.replyPipe] = std::move(reply).value();
        const std::vector<LinkAccount> accounts =
            options_.accounts ? options_.accounts() : std::vector<LinkAccount>();
        Reply(request.replyPipe, PIPE_REPLY_ACCOUNTS, AccountListText(accounts));
      }
      break;
    }
    case PIPE_REQ_OPEN_CHAT: {
      msg::platform::OpenChatWindow message;
      if (!pb::Parse(payload, &message)) return;
      request.kind = LinkRequest::Kind::kOpenChat;
      request.replyPipe = message.reply_pipe();
      request.account = message.account();
      request.domain = message.domain();
      request.domainUserId = message.domain_user_id();
      request.username = message.username();
      request.productId = message.product_id();
      break;
    }
    case PIPE_REQ_OPEN_GROUP: {
      msg::platform::OpenGroupWindow message;
      if (!pb::Parse(payload, &message)) return;
      request.kind = LinkRequest::Kind::kOpenGroup;
      request.replyPipe = message.reply_pipe();
      request.account = message.account();
      request.groupId = message.groupid();
      break;
    }
    case PIPE_REQ_PROCESS_EXIT: {
      msg::platform::ProcessExit message;
      if (!pb::Parse(payload, &message)) return;
      request.kind = LinkRequest::Kind::kProcessExit;
      request.replyPipe = message.reply_pipe();
      replies_.erase(request.replyPipe);
      break;
    }
    default:
      return;
  }
  // Runs without queueLock_ held, and before the handler is told to close.
  if (options_.onRequest) options_.onRequest(request);
  if ((request.kind == LinkRequest::Kind::kOpenChat ||
       request.kind == LinkRequest::Kind::kOpenGroup) &&
      options_.closeAfterOpen) {
    Reply(request.replyPipe, PIPE_REPLY_CLOSE, "");
    replies_.erase(request.replyPipe);
  }
  platform::MutexLock guard(&queueLock_);
  // Last, because the move empties `request`; whoever takes an open request knows the close was
  // already attempted.
  queue_.push_back(std::move(request));
  queueCv_.notify_all();
}

Status CarryMessengerWindowProperty(platform::Hwnd window) {
  return platform::SetWindowProperty(window, MessengerWindowProperty());
}

}  // namespace velotrix::hookline
