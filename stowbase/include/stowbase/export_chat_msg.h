// IExportChatMsg: the chat messages of the history archive Record.db (the per-account temporary
// folder), for export and import by the user interface. Holds no data; calls are serialised by the
// object's lock. Any thread may call it. Record.db opens on first use and stays open until
// ICacheData::CloseRecordDB.
#pragma once

#include <string>
#include <vector>

#include "stowbase/message_records.h"

namespace velotrix {

class IExportChatMsg {
 public:
  virtual ~IExportChatMsg() = default;

  virtual void Reserved0() = 0;
  // Appends every archived chat message to out.
  virtual void ReadArchivedChatMsgs(std::vector<ChatMsgInfo>& out) = 0;
  // Copies the chat messages into the archive, skipping those it already holds.
  virtual void ArchiveChatMsgs(const std::vector<ChatMsgInfo>& items) = 0;
};

}  // namespace velotrix
