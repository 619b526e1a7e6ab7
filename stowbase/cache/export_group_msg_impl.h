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
  // `db` gives Record.db for each call; a failed archive is posted to `bus` (may be null).
  explicit CExportGroupMsg(RecordDBLink db, IMessagePump* bus = nullptr);
  ~CExportGroupMsg() override;

  void Reserved0() override {}
  void ReadArchivedGroupMsgs(std::vector<GroupMsgInfo>& out) override;
  void ArchiveGroupMsgs(const std::vector<GroupMsgInfo>& items) override;

 private:
  detail::ArchiveAccess access_;
};

}  // namespace velotrix
