// CExportRequestMsg: the archive object of the bulletins behind IExportRequestMsg (see
// stowbase/export_request_msg.h). Holds no data; its lock serialises its calls. Threads: any.
#pragma once

#include <string>
#include <vector>

#include "cache/archive_access.h"
#include "stowbase/export_request_msg.h"

namespace velotrix {

class CExportRequestMsg final : public IExportRequestMsg {
 public:
  // `db` gives Record.db for each call; a failed archive is posted to the bus `bus` gives (none
  // when it is empty or gives null).
  explicit CExportRequestMsg(RecordDBLink db, BusLink bus = {});
  ~CExportRequestMsg() override;

  void Reserved0() override {}
  void ReadArchivedBulletins(std::vector<BulletinInfo>& out) override;
  void ArchiveBulletins(const std::vector<BulletinInfo>& items) override;

 private:
  detail::ArchiveAccess access_;
};

}  // namespace velotrix
