/*
 * Forwards reading and archiving of chat messages to the record database as lambdas run by
 * access_; archiving goes through Run as well, so its lambda passes no result on.
 */
#include "cache/export_chat_msg.h"

#include <utility>

namespace velotrix {

CExportChatMsg::CExportChatMsg(RecordDBLink db) : access_(std::move(db)) {}

CExportChatMsg::~CExportChatMsg() = default;

void CExportChatMsg::ReadArchivedChatMsgs(std::vector<ChatMsgInfo>& out) {
  access_.Run([&](CRecordDBAccess& db) { db.ReadArchivedChatMsgs(out); });
}

void CExportChatMsg::ArchiveChatMsgs(const std::vector<ChatMsgInfo>& items) {
  access_.Run([&](CRecordDBAccess& db) { db.ArchiveChatMsgs(items); });
}

}  // namespace velotrix
