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

  void StartUpload(int16_t kind, uint32_t id1, uint32_t id2, const std::string& utf8Path,
                   std::string* fileName) override;
  void RemoveUpload(int16_t kind, uint32_t id1, uint32_t id2, bool finished) override;
  void OnUploadRequest(int16_t kind, uint32_t id1, uint32_t id2,
                       const std::string& request) override;
  void ResumeUserUpload(uint32_t peerId, uint32_t channelId) override;
  bool CreateDownload(int16_t kind, uint32_t id1, uint32_t id2) override;
  bool StartDownload(int16_t kind, uint32_t id1, uint32_t id2,
                     const std::string& utf8Path) override;
  DownloadEnd RemoveDownload(int16_t kind, uint32_t id1, uint32_t id2) override;
  void OnDownloadAccepted(int16_t kind, uint32_t id1, uint32_t id2) override;
  void OnDownloadBlock(int16_t kind, uint32_t id1, uint32_t id2, const std::string& block) override;
  void RemoveAll() override;
  std::vector<Key> OpenUploads() override;
  std::vector<Key> OpenDownloads() override;

 private:
  CC2SFileManager* const manager_;
};

}  // namespace velotrix
