// IExportGroupMsg: the group messages of the history archive Record.db (the per-account temporary
// folder), for export and import by the user interface. Holds no data; calls are serialised by the
// object's lock. Any thread may call it. Record.db opens on first use and stays open until
// ICacheData::CloseRecordDB.
#pragma once

#include <string>
#include <vector>

#include "stowbase/message_records.h"

namespace velotrix {

class IExportGroupMsg {
 public:
  virtual ~IExportGroupMsg() = default;

  virtual void Reserved0() = 0;
  // Appends every archived group message to out.
  virtual void ReadArchivedGroupMsgs(std::vector<GroupMsgInfo>& out) = 0;
  // Copies the group messages into the archive, skipping those it already holds.
  virtual void ArchiveGroupMsgs(const std::vector<GroupMsgInfo>& items) = 0;
};

}  // namespace velotrix
