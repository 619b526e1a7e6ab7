// CExportGroupMsg: the archive object of the group messages behind IExportGroupMsg (see
// stowbase/export_group_msg.h). Holds no data; its lock serialises its calls. Threads: any.
#pragma once

#include <string>
#include <vector>

#include "cache/archive_access.h"
#include "stowbase/export_group_msg.h"

namespace velotrix {

class CExportGroupMsg final : public IExportGroupMsg {
 public:
  // `db` gives Record.db for each call; a failed archive is posted to the bus `bus` gives (none
  // when it is empty or gives null).
  explicit CExportGroupMsg(RecordDBLink db, BusLink bus = {});
  ~CExportGroupMsg() override;

  void Reserved0() override {}
  void ReadArchivedGroupMsgs(std::vector<GroupMsgInfo>& out) override;
  void ArchiveGroupMsgs(const std::vector<GroupMsgInfo>& items) override;

 private:
  detail::ArchiveAccess access_;
};

}  // namespace velotrix
