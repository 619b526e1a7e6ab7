/*
 * Forwards chat messages to and from the record database through access_; reads use Run, while
 * writes use Archive and return the database's result so that a failure can be noticed.
 */
#include "cache/export_chat_msg_impl.h"

#include <utility>

namespace velotrix {

CExportChatMsg::CExportChatMsg(RecordDBLink db, BusLink bus)
    : access_(std::move(db), std::move(bus)) {}

CExportChatMsg::~CExportChatMsg() = default;

void CExportChatMsg::ReadArchivedChatMsgs(std::vector<ChatMsgInfo>& out) {
  access_.Run([&](CRecordDBAccess& db) { db.ReadArchivedChatMsgs(out); });
}

void CExportChatMsg::ArchiveChatMsgs(const std::vector<ChatMsgInfo>& items) {
  access_.Archive([&](CRecordDBAccess& db) { return db.ArchiveChatMsgs(items); });
}

}  // namespace velotrix
