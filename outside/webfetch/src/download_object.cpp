// The download object on libcurl's easy interface: one transfer per Run on the calling thread,
// the body written to a temporary file beside the target and renamed into place once complete.
#include <curl/curl.h>
#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/text_encoding.h"
#include "webfetch/webfetch.h"

namespace webfetch {
namespace {

using velotrix::Result;
using velotrix::Status;
namespace platform = velotrix::platform;

// A stalled transfer fails after this long without a byte; connecting has its own limit.
constexpr long kStallSeconds = 60;
constexpr long kConnectSeconds = 30;
constexpr long kMaxRedirects = 5;

// Starts libcurl once per process and remembers the outcome: call_once makes concurrent first
// calls wait for one curl_global_init, and a failure is not retried. Both CreateDownloadObject and
// Run ask here, so no easy handle is made before the global start succeeded.
bool GlobalInit() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

std::string Utf8(const std::u16string& text) { return platform::Utf16ToUtf8(text).value_or(""); }

// libcurl's own sockets are inherited by the programs the updater starts.
curl_socket_t OpenCloseOnExecSocket(void* /*unused*/, curlsocktype /*purpose*/,
                                    curl_sockaddr* address) {
  // SOCK_CLOEXEC sets the flag as the socket is created; setting it afterwards would leave a gap
  // in which another thread's fork and exec could inherit the descriptor.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Whether `address` names its scheme, http or https (in any case); libcurl would guess one for an
// address without a scheme.
bool IsHttpAddress(std::string_view address) {
  const size_t colon = address.find("://");
  if (colon == std::string_view::npos) return false;
  std::string scheme(address.substr(0, colon));
  // The cast to unsigned char is required: tolower is undefined for negative values, which bytes
  // above 0x7F would be where char is signed.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https";
}

// The state of one Run, living on its stack. It is both the task and the progress info the
// observer sees, so those pointers dangle once Run returns.
class Transfer final : public IHttpTask, public IHttpProgressInfo {
 public:
  const HttpFileInfo* GetFileInfo() override { return &info_; }
  IHttpProgressInfo* GetProgressInfo() override { return this; }
  uint32_t GetReceivedBytes() override { return received_; }

  HttpFileInfo info_;
  uint32_t received_ = 0;  // saturates at 2^32 - 1
  // The 64-bit count behind received_: the limit check uses it, so limits above 4 GiB still work
  // after the 32-bit count has saturated.
  uint64_t receivedFull_ = 0;
  platform::File* file_ = nullptr;
  // Keeps the reason a write to the file failed; libcurl itself would report just a general write
  // error.
  Status writeStatus_;
  bool overLimit_ = false;
  bool started_ = false;
  CURL* curl_ = nullptr;
};

// The setters only store values; Run reads them when it starts, so one object can serve several
// requests in turn. Perform does the libcurl work and Run owns the clean-up and the final rename.
class DownloadObject final : public IDownloadObject {
 public:
  void SetObserver(IHttpAsyncObserver* observer) override { observer_ = observer; }
  void SetProxy(int type, const std::u16string& host, uint16_t port, const std::u16string& user,
                const std::u16string& password) override {
    if (type != kProxyHttp) {
      proxy_.reset();
      return;
    }
    proxy_ = Proxy{Utf8(host), port, Utf8(user), Utf8(password)};
  }
  void SetRequest(const std::u16string& address, const std::u16string& localPath,
                  uint64_t maxBytes) override {
    address_ = Utf8(address);
    localPath_ = localPath;
    maxBytes_ = maxBytes;
  }
  int Run(int flag) override;
  void CloseRequest() override {
    address_.clear();
    localPath_.clear();
    maxBytes_ = 0;
  }
  // The flag is never cleared, which is what makes a Stop cover later Runs too. An atomic store is
  // all it does, so it needs no lock against the thread inside Run.
  void Stop() override { stopped_.store(true, std::memory_order_release); }
  // Deleting itself requires that the object came from new, as CreateDownloadObject makes it.
  void Destroy() override { delete this; }
  std::string LastError() override { return lastError_; }
  void SetCaFile(const std::string& nativePath) override { caFile_ = nativePath; }

 private:
  struct Proxy {
    std::string host;
    uint16_t port = 0;
    std::string user;
    std::string password;
  };

  int Fail(std::string why) {
    lastError_ = std::move(why);
    return 0;
  }
  Status Perform(const std::string& temporaryNative, Transfer& transfer);
  void Notify(Transfer& transfer, int kind) {
    if (observer_ != nullptr) observer_->OnHttpEvent(&transfer, kind, 0);
  }

  // Static because libcurl takes plain function pointers; `self` is the object handed over with
  // the matching DATA option.
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static int OnProgress(void* self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t);

  // Borrowed, not owned.
  IHttpAsyncObserver* observer_ = nullptr;
  std::optional<Proxy> proxy_;
  std::string address_;
  std::u16string localPath_;
  uint64_t maxBytes_ = 0;
  std::string caFile_;
  std::string lastError_;
  std::atomic<bool> stopped_{false};
  Transfer* current_ = nullptr;  // the running transfer, for the callbacks
};

// Takes one piece of the body: announces the start on the first piece, enforces the limit, writes,
// then reports progress. Returning anything but the number of bytes offered makes libcurl abort,
// so each `return 0` ends the transfer, and overLimit_ or writeStatus_ tells Perform why.
size_t DownloadObject::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* object = static_cast<DownloadObject*>(self);
  Transfer& transfer = *object->current_;
  const size_t bytes = size * count;
  if (!transfer.started_) {
    // The headers are in once the first body bytes come.
    transfer.started_ = true;
    // libcurl gives -1 when the server announced no length; fileSize then stays 0 here and grows
    // with the received bytes below.
    curl_off_t length = -1;
    curl_easy_getinfo(transfer.curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0) {
      // An announced length over the limit is refused before a byte is written: 1000 announced
      // against a limit of 999 stops here. The running count further down catches bodies whose
      // length was not announced.
      if (object->maxBytes_ != 0 && static_cast<uint64_t>(length) > object->maxBytes_) {
        transfer.overLimit_ = true;
        return 0;
      }
      transfer.info_.fileSize = static_cast<uint32_t>(std::min<curl_off_t>(length, UINT32_MAX));
    }
    object->Notify(transfer, kHttpEventStarted);
  }
  // Counted before the write, so the piece that crosses the limit never reaches the file.
  transfer.receivedFull_ += bytes;
  if (object->maxBytes_ != 0 && transfer.receivedFull_ > object->maxBytes_) {
    transfer.overLimit_ = true;
    return 0;  // ends the transfer with a write error
  }
  transfer.writeStatus_ = transfer.file_->Write(data, bytes);
  if (!transfer.writeStatus_.ok()) return 0;
  transfer.received_ =
      static_cast<uint32_t>(std::min<uint64_t>(transfer.receivedFull_, UINT32_MAX));
  // With an announced 300000 the size stays put while received_ climbs to it; without an
  // announcement it follows received_ piece by piece.
  if (transfer.info_.fileSize < transfer.received_) transfer.info_.fileSize = transfer.received_;
  object->Notify(transfer, kHttpEventProgress);
  return bytes;
}

// Called often during the transfer, also while nothing arrives: where a Stop takes effect.
int DownloadObject::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* object = static_cast<DownloadObject*>(self);
  // A non-zero return makes libcurl abort the transfer, and curl_easy_perform then returns an
  // error.
  return object->stopped_.load(std::memory_order_acquire) ? 1 : 0;
}

// Fetches address_ into the temporary file and returns once that file is closed or something
// failed. It does not delete the file on failure: Run does that for each error path. The pointers
// it puts into `transfer` are valid only while it runs.
Status DownloadObject::Perform(const std::string& temporaryNative, Transfer& transfer) {
  // The downloads are the updater's, staged for it: nobody else may change them.
  Result<platform::File> file = platform::File::Create(
      platform::PathText::FromNative(temporaryNative), platform::File::Creation::kWriteCreateAlways,
      platform::NewEntries::kOwnerWritesOnly);
  if (!file.ok()) return file.status();
  transfer.file_ = &*file;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Status::Error("cannot start a transfer");
  transfer.curl_ = curl;
  // libcurl writes into this buffer until the handle is cleaned up, so it must outlive the handle.
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_URL, address_.c_str());
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &OpenCloseOnExecSocket);
  // HTTP and HTTPS only, redirects included (libcurl would follow FTP too); HTTPS with the peer
  // verified.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 asks that the certificate match the host name in the address; VERIFYPEER alone
  // checks only the chain up to a trusted authority.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_.c_str());
  // An error status is a failure, never a body to keep.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  // The two options work together: fewer than 1 byte per second for kStallSeconds fails the
  // transfer, so there is no limit on the total time of a slow but moving download.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  if (proxy_.has_value()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy_->host.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(proxy_->port));
    curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    if (!proxy_->user.empty()) {
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy_->user.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy_->password.c_str());
    }
  } else {
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // not the environment's proxy either
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DownloadObject::OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &DownloadObject::OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  // libcurl skips the progress callback by default; without this line a Stop would go unnoticed
  // during a transfer.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

  // Blocks until the transfer ends; OnBody and OnProgress run inside this call, on this thread.
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  long redirects = 0;
  // Read before the clean-up, which frees the handle these values come from.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
  curl_easy_cleanup(curl);
  transfer.info_.statusCode = static_cast<uint32_t>(status);
  transfer.info_.redirectCount = static_cast<uint32_t>(redirects);
  // The specific reasons come before libcurl's code: a refused piece and a Stop also make `code`
  // an error, but with a less telling text.
  if (transfer.overLimit_) return Status::Error("body longer than " + std::to_string(maxBytes_));
  if (!transfer.writeStatus_.ok()) return transfer.writeStatus_;
  if (stopped_.load(std::memory_order_acquire)) return Status::Error("stopped");
  if (code != CURLE_OK) {
    return Status::Error(std::string(curl_easy_strerror(code)) +
                         (errorText[0] != '\0' ? std::string(": ") + errorText : ""));
  }
  // FAILONERROR covers statuses from 400 up; this also refuses the rest outside 2xx, such as a 304
  // or a redirect status without a target.
  if (status < 200 || status > 299) return Status::Error("HTTP status " + std::to_string(status));
  // Flushing and closing can fail too, and both must succeed before Run moves the file into place.
  Status flushed = file->Flush();
  if (!flushed.ok()) return flushed;
  return file->Close();
}

// Each failure after the path conversion goes through one `status`, so a single place removes the
// files and records the error.
int DownloadObject::Run(int) {
  lastError_.clear();
  Result<std::string> target = platform::NativePathFromWide(localPath_);
  if (!target.ok()) return Fail("local path: " + target.message());
  const std::string temporary = *target + ".download";
  Transfer transfer;
  Status status;
  if (!GlobalInit()) {
    status = Status::Error("libcurl cannot start");
  } else if (stopped_.load(std::memory_order_acquire)) {
    status = Status::Error("stopped");
  } else if (!IsHttpAddress(address_)) {
    status = Status::Error("not an http:// or https:// address: " + address_);
  } else {
    // OnBody reaches the transfer through current_, so it must be set before Perform and cleared
    // before `transfer` goes out of scope.
    current_ = &transfer;
    status = Perform(temporary, transfer);
    current_ = nullptr;
  }
  if (status.ok()) {
    status = platform::MoveFile(platform::PathText::FromNative(temporary),
                                platform::PathText::FromNative(*target), {.replaceExisting = true});
  }
  if (!status.ok()) {
    (void)platform::RemoveFile(platform::PathText::FromNative(temporary));
    // A file of an earlier transfer at the path would pass for this one's.
    (void)platform::RemoveFile(platform::PathText::FromNative(*target));
    return Fail(status.message());
  }
  // The final size is what really arrived, whatever was announced.
  transfer.info_.fileSize = transfer.received_;
  // Sent after the rename, so an observer can already open the file at its local path.
  Notify(transfer, kHttpEventFileDone);
  return 1;
}

}  // namespace
}  // namespace webfetch

webfetch::IDownloadObject* CreateDownloadObject() {
  if (!webfetch::GlobalInit()) return nullptr;
  return new webfetch::DownloadObject();
}
