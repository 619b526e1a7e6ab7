// IExportRequestMsg: the bulletins of the history archive Record.db (the per-account temporary
// folder), for export and import by the user interface. Holds no data; calls are serialised by the
// object's lock. Any thread may call it. Record.db opens on first use and stays open until
// ICacheData::CloseRecordDB.
#pragma once

#include <string>
#include <vector>

#include "stowbase/message_records.h"

namespace velotrix {

class IExportRequestMsg {
 public:
  virtual ~IExportRequestMsg() = default;

  virtual void Reserved0() = 0;
  // Appends every archived bulletin to out.
  virtual void ReadArchivedBulletins(std::vector<BulletinInfo>& out) = 0;
  // Copies the bulletins into the archive, skipping those it already holds.
  virtual void ArchiveBulletins(const std::vector<BulletinInfo>& items) = 0;
};

}  // namespace velotrix
