// OfflineFileSessions: the offline file transfers through the file server as the Switch's hub
// drives them: the session registry (CC2SFileManager) with its upload sessions (CFileUploadSession)
// and download sessions (CFileDownloadSession). A transfer is named by its Key. Called from the
// Switch's dispatch thread only. NullOfflineFileSessions stands in until the sessions are built:
// every operation does nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velotrix {

class OfflineFileSessions {
 public:
  // A transfer: kTransferOfflineFile a user's file (id the peer), kTransferGroupFile a group's
  // file (id the group); a kind read from a message may be any other number.
  struct Key {
    int16_t kind = 0;  // a TransferKind (stowbase/cache_p2p.h)
    uint32_t id = 0;
    uint32_t channelId = 0;
    bool operator==(const Key&) const = default;
  };

  virtual ~OfflineFileSessions() = default;

  // CreateUploadSession (the key), then Start (utf8Path) on it. *fileName (not null): the
  // session's file name without folder, UTF-8 (CFileReader::GetFileName); empty when the file
  // could not be opened. A user's upload stays registered either way, until the user interface
  // cancels it; a group's upload that could not start is removed again. A started upload takes
  // its file's digest beside the calling thread and posts SRVNOTE_UPLOAD_DIGESTED once it has it;
  // the upload is registered (and open) from here on, the digest taken or not.
  virtual void StartUpload(const Key& key, const std::string& utf8Path, std::string* fileName) = 0;
  // FindUploadSession, then OnDigested: the upload whose digest is taken sends "UPLOAD_REQ";
  // nothing when the session is not registered (cancelled or ended meanwhile).
  virtual void OnUploadDigested(const Key& key) = 0;
  // RemoveUploadSession (the key, finished): stops and deletes a registered session.
  virtual void RemoveUpload(const Key& key, bool finished) = 0;
  // FindUploadSession, then OnRequest with the file server's block request; nothing when the
  // session is not registered.
  virtual void OnUploadRequest(const Key& key, const std::string& request) = 0;
  // The user upload registered under [peerId][channelId] (kTransferOfflineFile), when present:
  // CFileReader::Resume, which serves the block request kept while it waited for a slot.
  virtual void ResumeUserUpload(uint32_t peerId, uint32_t channelId) = 0;

  // CreateDownloadSession (the key); for a group file the creation starts the download itself
  // with the record's local path. False when a group file's download could not start (nothing
  // stays registered); true otherwise.
  virtual bool CreateDownload(const Key& key) = 0;
  // Start (utf8Path) on the registered download session: utf8Path is the target the user chose.
  // False when there is no session or it could not start (no such offer, no path): the session
  // is removed again.
  virtual bool StartDownload(const Key& key, const std::string& utf8Path) = 0;
  // How a download ended when its session was removed.
  enum class DownloadEnd {
    kNoSession,  // none was registered (removed before, or never made)
    kStopped,    // removed before every byte arrived: the resume files stay
    kComplete,   // every byte arrived and the file stands at its target
  };
  // RemoveDownloadSession: stops and deletes a registered session.
  virtual DownloadEnd RemoveDownload(const Key& key) = 0;
  // FindDownloadSession, then OnAccepted / OnBlock with the file server's data block; nothing
  // when the session is not registered.
  virtual void OnDownloadAccepted(const Key& key) = 0;
  virtual void OnDownloadBlock(const Key& key, const std::string& block) = 0;
  // FindDownloadSession, then OnCheck (its timer fired); nothing when the session is not
  // registered.
  virtual void OnDownloadCheck(const Key& key) = 0;
  // The offer of `key` is gone for good (refused, or replaced by the server): its download, when
  // one is registered, is removed, and its resume files, where the offer's record puts them, are
  // deleted when they are that offer's. The record itself stays.
  virtual void DropOffer(const Key& key) = 0;
  // Stops and deletes every session: the login they belong to has ended.
  virtual void RemoveAll() = 0;

  // Every registered upload, and every registered download whose last byte has not arrived: the
  // transfers a lost connection ends. User transfers first, each in key order.
  virtual std::vector<Key> OpenUploads() = 0;
  virtual std::vector<Key> OpenDownloads() = 0;
};

class NullOfflineFileSessions final : public OfflineFileSessions {
 public:
  void StartUpload(const Key& key, const std::string& utf8Path, std::string* fileName) override {
    fileName->clear();
  }
  void OnUploadDigested(const Key& key) override {}
  void RemoveUpload(const Key& key, bool finished) override {}
  void OnUploadRequest(const Key& key, const std::string& request) override {}
  void ResumeUserUpload(uint32_t peerId, uint32_t channelId) override {}
  bool CreateDownload(const Key& key) override { return true; }
  bool StartDownload(const Key& key, const std::string& utf8Path) override { return true; }
  DownloadEnd RemoveDownload(const Key& key) override { return DownloadEnd::kNoSession; }
  void OnDownloadAccepted(const Key& key) override {}
  void OnDownloadBlock(const Key& key, const std::string& block) override {}
  void OnDownloadCheck(const Key& key) override {}
  void DropOffer(const Key& key) override {}
  void RemoveAll() override {}
  std::vector<Key> OpenUploads() override { return {}; }
  std::vector<Key> OpenDownloads() override { return {}; }
};

}  // namespace velotrix
