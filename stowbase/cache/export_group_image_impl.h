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
  // `db` gives Record.db for each call; a failed archive is posted to the bus `bus` gives (none
  // when it is empty or gives null).
  explicit CExportGroupImage(RecordDBLink db, BusLink bus = {});
  ~CExportGroupImage() override;

  void Reserved0() override {}
  void ReadArchivedGroupImages(std::vector<ChatImageInfo>& out,
                               std::vector<std::string>& images) override;
  void ArchiveGroupImages(const std::vector<ChatImageInfo>& items) override;

 private:
  detail::ArchiveAccess access_;
};

}  // namespace velotrix
