// CExportChatMsg: the archive object of the chat messages behind IExportChatMsg (see
// stowbase/export_chat_msg.h). Holds no data; its lock serialises its calls. Threads: any.
#pragma once

#include <string>
#include <vector>

#include "cache/archive_access.h"
#include "stowbase/export_chat_msg.h"

namespace velotrix {

class CExportChatMsg final : public IExportChatMsg {
 public:
  // `db` gives Record.db for each call; a failed archive is posted to the bus `bus` gives (none
  // when it is empty or gives null).
  explicit CExportChatMsg(RecordDBLink db, BusLink bus = {});
  ~CExportChatMsg() override;

  void Reserved0() override {}
  void ReadArchivedChatMsgs(std::vector<ChatMsgInfo>& out) override;
  void ArchiveChatMsgs(const std::vector<ChatMsgInfo>& items) override;

 private:
  detail::ArchiveAccess access_;
};

}  // namespace velotrix
