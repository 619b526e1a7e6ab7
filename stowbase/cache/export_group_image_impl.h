// CExportGroupImage: the archive object of the group chat pictures behind IExportGroupImage (see
// stowbase/export_group_image.h). Holds no data; its lock serialises its calls. Threads: any.
#pragma once

#include <string>
#include <vector>

#include "cache/archive_access.h"
#include "stowbase/export_group_image.h"

namespace velotrix {

class CExportGroupImage final : public IExportGroupImage {
 public:
  // `db` gives Record.db for each call; a failed archive is posted to `bus` (may be null).
  explicit CExportGroupImage(RecordDBLink db, IMessagePump* bus = nullptr);
  ~CExportGroupImage() override;

  void Reserved0() override {}
  void ReadArchivedGroupImages(std::vector<ChatImageInfo>& out,
                               std::vector<std::string>& images) override;
  void ArchiveGroupImages(const std::vector<ChatImageInfo>& items) override;

 private:
  detail::ArchiveAccess access_;
};

}  // namespace velotrix
