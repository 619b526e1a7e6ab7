// CExportChatImage: the archive object of the chat pictures behind IExportChatImage (see
// stowbase/export_chat_image.h). Holds no data; its lock serialises its calls. Threads: any.
#pragma once

#include <string>
#include <vector>

#include "cache/archive_access.h"
#include "stowbase/export_chat_image.h"

namespace velotrix {

class CExportChatImage final : public IExportChatImage {
 public:
  // `db` gives Record.db for each call; a failed archive is posted to the bus `bus` gives (none
  // when it is empty or gives null).
  explicit CExportChatImage(RecordDBLink db, BusLink bus = {});
  ~CExportChatImage() override;

  void Reserved0() override {}
  void ReadArchivedChatImages(std::vector<ChatImageInfo>& out,
                              std::vector<std::string>& images) override;
  void ArchiveChatImages(const std::vector<ChatImageInfo>& items) override;

 private:
  detail::ArchiveAccess access_;
};

}  // namespace velotrix
