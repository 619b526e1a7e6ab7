// OfflineFileSessions: the offline file transfers through the file server as the Switch's hub
// drives them: the session registry (CC2SFileManager) with its upload sessions (CFileUploadSession)
// and download sessions (CFileDownloadSession). A transfer is named by (kind, id1, id2): kind 3 a
// user's file (id1 the peer), kind 4 a group's file (id1 the group); id2 is the channel id. Called
// from the Switch's dispatch thread only. NullOfflineFileSessions stands in until the sessions
// are built: every operation does nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velotrix {

class OfflineFileSessions {
 public:
  virtual ~OfflineFileSessions() = default;

  // CreateUploadSession (kind, id1, id2), then Start (utf8Path) on it. *fileName (not null):
  // the session's file name without folder, UTF-8 (CFileReader::GetFileName); empty when the
  // file could not be opened. A user's upload stays registered either way, until the user
  // interface cancels it; a group's upload that could not start is removed again.
  virtual void StartUpload(int16_t kind, uint32_t id1, uint32_t id2, const std::string& utf8Path,
                           std::string* fileName) = 0;
  // RemoveUploadSession (kind, id1, id2, finished): stops and deletes a registered session.
  virtual void RemoveUpload(int16_t kind, uint32_t id1, uint32_t id2, bool finished) = 0;
  // FindUploadSession, then OnRequest with the file server's block request; nothing when the
  // session is not registered.
  virtual void OnUploadRequest(int16_t kind, uint32_t id1, uint32_t id2,
                               const std::string& request) = 0;
  // The user upload registered under [peerId][channelId] (kind 3), when present:
  // CFileReader::Resume, which serves the block request kept while it waited for a slot.
  virtual void ResumeUserUpload(uint32_t peerId, uint32_t channelId) = 0;

  // CreateDownloadSession (kind, id1, id2); for a group file (kind 4) the creation starts the
  // download itself with the record's local path. False when a group file's download could not
  // start (nothing stays registered); true otherwise.
  virtual bool CreateDownload(int16_t kind, uint32_t id1, uint32_t id2) = 0;
  // Start (utf8Path) on the registered download session: utf8Path is the target the user chose.
  // False when there is no session or it could not start (no such offer, no path): the session
  // is removed again.
  virtual bool StartDownload(int16_t kind, uint32_t id1, uint32_t id2,
                             const std::string& utf8Path) = 0;
  // How a download ended when its session was removed.
  enum class DownloadEnd {
    kNoSession,  // none was registered (removed before, or never made)
    kStopped,    // removed before every byte arrived: the resume files stay
    kComplete,   // every byte arrived and the file stands at its target
  };
  // RemoveDownloadSession: stops and deletes a registered session.
  virtual DownloadEnd RemoveDownload(int16_t kind, uint32_t id1, uint32_t id2) = 0;
  // FindDownloadSession, then OnAccepted / OnBlock with the file server's data block; nothing
  // when the session is not registered.
  virtual void OnDownloadAccepted(int16_t kind, uint32_t id1, uint32_t id2) = 0;
  virtual void OnDownloadBlock(int16_t kind, uint32_t id1, uint32_t id2,
                               const std::string& block) = 0;
  // Stops and deletes every session: the login they belong to has ended.
  virtual void RemoveAll() = 0;

  // A registered transfer.
  struct Key {
    int16_t kind = 0;
    uint32_t id1 = 0;
    uint32_t id2 = 0;
    bool operator==(const Key&) const = default;
  };
  // Every registered upload, and every registered download whose last byte has not arrived: the
  // transfers a lost connection ends. User transfers first, each in key order.
  virtual std::vector<Key> OpenUploads() = 0;
  virtual std::vector<Key> OpenDownloads() = 0;
};

class NullOfflineFileSessions final : public OfflineFileSessions {
 public:
  void StartUpload(int16_t kind, uint32_t id1, uint32_t id2, const std::string& utf8Path,
                   std::string* fileName) override {
    fileName->clear();
  }
  void RemoveUpload(int16_t kind, uint32_t id1, uint32_t id2, bool finished) override {}
  void OnUploadRequest(int16_t kind, uint32_t id1, uint32_t id2,
                       const std::string& request) override {}
  void ResumeUserUpload(uint32_t peerId, uint32_t channelId) override {}
  bool CreateDownload(int16_t kind, uint32_t id1, uint32_t id2) override { return true; }
  bool StartDownload(int16_t kind, uint32_t id1, uint32_t id2,
                     const std::string& utf8Path) override {
    return true;
  }
  DownloadEnd RemoveDownload(int16_t kind, uint32_t id1, uint32_t id2) override {
    return DownloadEnd::kNoSession;
  }
  void OnDownloadAccepted(int16_t kind, uint32_t id1, uint32_t id2) override {}
  void OnDownloadBlock(int16_t kind, uint32_t id1, uint32_t id2,
                       const std::string& block) override {}
  void RemoveAll() override {}
  std::vector<Key> OpenUploads() override { return {}; }
  std::vector<Key> OpenDownloads() override { return {}; }
};

}  // namespace velotrix
