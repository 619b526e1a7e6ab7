// Webfetch: the HTTP download library's stand-in, on libcurl. A download object fetches one
// address at a time into a local file: Run returns only when the transfer has ended, and on
// success the whole body is at the local path; a failed transfer (an HTTP error status included)
// leaves no file there. Only HTTP and HTTPS are spoken, HTTPS with the peer's certificate and host
// name verified; what comes over plain HTTP is the caller's to check.
// The observer gets progress and completion events on the thread that runs the transfer.
// One object is used by one thread at a time, except Stop, which any thread may call.
#pragma once

#include <cstdint>
#include <string>

#define WEBFETCH_API __attribute__((visibility("default")))

namespace webfetch {

// Event kinds of IHttpAsyncObserver::OnHttpEvent.
inline constexpr int kHttpEventStarted = 6;   // the response's headers arrived
inline constexpr int kHttpEventProgress = 7;  // body bytes arrived
inline constexpr int kHttpEventFileDone = 9;  // the whole file is in place

// Proxy types of SetProxy.
inline constexpr int kProxyHttp = 1;

// A transfer's file information: the third field is the file's size.
struct HttpFileInfo {
  uint32_t statusCode = 0;     // the HTTP status of the response, 0 before it
  uint32_t redirectCount = 0;  // redirects followed
  uint32_t fileSize = 0;       // the announced length, else the bytes received so far
};

class WEBFETCH_API IHttpProgressInfo {
 public:
  // Body bytes received so far.
  virtual uint32_t GetReceivedBytes() = 0;

 protected:
  ~IHttpProgressInfo() = default;
};

// One transfer; valid during the observer's call only.
class WEBFETCH_API IHttpTask {
 public:
  virtual const HttpFileInfo* GetFileInfo() = 0;
  virtual IHttpProgressInfo* GetProgressInfo() = 0;

 protected:
  ~IHttpTask() = default;
};

class WEBFETCH_API IHttpAsyncObserver {
 public:
  // Called on the transfer's thread; `argument` is 0. The return value is not used.
  virtual int OnHttpEvent(IHttpTask* task, int kind, intptr_t argument) = 0;

 protected:
  ~IHttpAsyncObserver() = default;
};

class WEBFETCH_API IDownloadObject {
 public:
  // The observer of later transfers (null: none); it must outlive them.
  virtual void SetObserver(IHttpAsyncObserver* observer) = 0;
  // Later transfers go through the HTTP proxy `host`:`port` (type kProxyHttp; any other type
  // means no proxy), authenticating with `user` and `password` when `user` is not empty.
  // Without a proxy set, transfers connect directly (proxy variables of the environment are not
  // used).
  virtual void SetProxy(int type, const std::u16string& host, uint16_t port,
                        const std::u16string& user, const std::u16string& password) = 0;
  // The next transfer: `address` (an http:// or https:// address) into the file `localPath` (a
  // path text of the system, "\" separators), refusing a body longer than `maxBytes` (0: no
  // limit).
  virtual void SetRequest(const std::u16string& address, const std::u16string& localPath,
                          uint64_t maxBytes = 0) = 0;
  // Runs the transfer set by SetRequest; `flag` is 1. Non-zero on success: the body is complete
  // at the local path. 0 on any failure (address or redirect neither http:// nor https://,
  // certificate or host name not trusted, connection failure, HTTP status other than 2xx, body
  // over its limit, Stop, the file cannot be written), with nothing left at the local path.
  virtual int Run(int flag) = 0;
  // Forgets the request after a failed Run.
  virtual void CloseRequest() = 0;
  // Cancels the running transfer and every later one; safe from any thread.
  virtual void Stop() = 0;
  // Frees the object; no Run may be in progress.
  virtual void Destroy() = 0;

  // What the last Run failed on, for logs; empty after a success.
  virtual std::string LastError() = 0;
  // Trusts the certificate authorities of the PEM file `nativePath` in place of the system's
  // (for a private update service, and for tests).
  virtual void SetCaFile(const std::string& nativePath) = 0;

 protected:
  ~IDownloadObject() = default;
};

}  // namespace webfetch

// A new download object; free it with Destroy. Null when the library cannot start.
WEBFETCH_API webfetch::IDownloadObject* CreateDownloadObject();
