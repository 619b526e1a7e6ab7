// The pipes between the URL handler and the running messenger: the frame types, the pipe names,
// the account list the messenger answers with, and the pipe endpoint with its client and server
// operations on the local pipes of the platform layer (platform/local_pipe.h). Each frame is one
// type byte and a msg.platform message (to the messenger) or GBK text (to the handler).
// Functions are safe from any thread; one endpoint belongs to one owner.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/local_pipe.h"
#include "platform/mutex.h"

namespace velotrix::hookline {

// Frames to the messenger.
inline constexpr uint8_t PIPE_REQ_GET_USER = 4;
inline constexpr uint8_t PIPE_REQ_OPEN_CHAT = 5;
inline constexpr uint8_t PIPE_REQ_PROCESS_EXIT = 6;
inline constexpr uint8_t PIPE_REQ_OPEN_GROUP = 11;
// Frames to the handler, on its reply pipe.
inline constexpr uint8_t PIPE_REPLY_ACCOUNTS = 2;
inline constexpr uint8_t PIPE_REPLY_DECIDE = 3;
inline constexpr uint8_t PIPE_REPLY_CLOSE = 5;

// Every read on the reply pipe takes at most this many bytes, and is one frame.
inline constexpr size_t kReplyFrameBytes = 1024;

// The messenger's pipe: AppendProductSuffix(u"\\\\.\\pipe\\Velotrix").
std::u16string MessengerPipeName();
// The stem of the handler's reply pipes: AppendProductSuffix(u"\\\\.\\pipe\\QZ2012_Hooklnie").
std::u16string ReplyPipeStem();
// A new reply pipe name: the stem and a new GUID "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; the
// stem alone when no GUID can be made.
std::u16string NewReplyPipeName();
// The messenger's main-window property: AppendProductSuffix of
// u"BB5A674C-DDA3-4e78-9A0E-F2E1E6145270".
std::u16string MessengerWindowProperty();
// The messenger's single-instance lock (platform::LockFile), held while it runs: the same name as
// its window property.
std::u16string MessengerInstanceLockName();

// The account list text: an ignored leading part, then entries each closed by "/:}"; an entry is
// the account, "&" and the display name (split at the first "&"; without "&" all display name).
//   u"/:}a&A/:}b&B/:}" -> 2 entries: (a, A), (b, B)
int CountAccountEntries(std::u16string_view text);
// Entry `index` (0-based) into `account` and `displayName`; false when there is no such entry.
bool GetAccountEntry(std::u16string_view text, int index, std::u16string* account,
                     std::u16string* displayName);

// The text a frame on the reply pipe carries: the bytes after the type byte, up to the first zero
// byte or the end.
std::string_view FramePayloadText(std::string_view frame);

// One end of a pipe. A client holds its connection; a server holds its listening instance and,
// once a client came, that client's connection. The owner thread uses it; StopPipe may be called
// from any other thread.
struct PipeEndpoint {
  std::u16string name;
  // Never held while blocking. The owner replaces `listener` and `connection` under it and uses
  // them without it; StopPipe, the one other thread, shuts them down under it.
  platform::Mutex lock;
  platform::PipeListener listener;
  platform::PipeConnection connection;
  bool stopped VELOTRIX_GUARDED_BY(lock) = false;  // set by StopPipe: every later operation fails
};

// Client side: stores the name, then connects, waiting at most 2000 ms for a free instance; when
// that fails, waits 10 ms and tries once more. False when neither try connects.
bool ConnectPipe(PipeEndpoint& endpoint, std::u16string_view name);
// Server side: creates the pipe's listening instance with room for `maxInstances` waiting
// clients. False, without a listener, when it cannot be made.
bool CreatePipeServer(std::u16string_view name, PipeEndpoint& endpoint, int maxInstances);
// Server side: blocks until a client of the same user connects; false (the instance closed) when
// the wait fails or was stopped.
bool WaitPipeClient(PipeEndpoint& endpoint);
// Stops the endpoint from another thread: a blocked WaitPipeClient or read on its connection
// returns, and every later operation fails.
void StopPipe(PipeEndpoint& endpoint);
// Closes the endpoint's instance and connection (the owner's disconnect).
void ClosePipe(PipeEndpoint& endpoint);
// Reads one frame of at most kReplyFrameBytes from the endpoint's connection; false when the
// read fails (the peer closed, or the endpoint was stopped).
bool ReadPipeFrame(PipeEndpoint& endpoint, std::string* frame);

// Sends the type byte and every byte of `payload` (zero bytes included) as one frame to the
// messenger's pipe over a connection of its own. True only when the whole frame was written.
bool SendPlatformFrame(std::string_view payload, uint8_t type);
// The same to the pipe `pipeName`.
bool SendFrameToPipe(std::u16string_view pipeName, std::string_view payload, uint8_t type);

}  // namespace velotrix::hookline
