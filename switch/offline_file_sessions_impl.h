// FileManagerSessions: the offline file sessions as the hub drives them (OfflineFileSessions),
// over a CC2SFileManager and its upload and download sessions; each operation is one call or two
// on the registry and a session. Dispatch thread only.
#pragma once

#include "c2s_file_manager.h"
#include "offline_file_sessions.h"

namespace velotrix {

class FileManagerSessions final : public OfflineFileSessions {
 public:
  // `manager` outlives this object.
  explicit FileManagerSessions(CC2SFileManager* manager) : manager_(manager) {}

  void StartUpload(const Key& key, const std::string& utf8Path, std::string* fileName) override;
  void OnUploadDigested(const Key& key) override;
  void RemoveUpload(const Key& key, bool finished) override;
  void OnUploadRequest(const Key& key, const std::string& request) override;
  void ResumeUserUpload(uint32_t peerId, uint32_t channelId) override;
  bool CreateDownload(const Key& key) override;
  bool StartDownload(const Key& key, const std::string& utf8Path) override;
  DownloadEnd RemoveDownload(const Key& key) override;
  void OnDownloadAccepted(const Key& key) override;
  void OnDownloadBlock(const Key& key, const std::string& block) override;
  void OnDownloadCheck(const Key& key) override;
  void DropOffer(const Key& key) override;
  void RemoveAll() override;
  std::vector<Key> OpenUploads() override;
  std::vector<Key> OpenDownloads() override;

 private:
  CC2SFileManager* const manager_;
};

}  // namespace velotrix
