/*
 * Forwards group messages to and from the record database through access_; reads use Run, while
 * writes use Archive and return the database's result so that a failure can be noticed.
 */
#include "cache/export_group_msg_impl.h"

#include <utility>

namespace velotrix {

CExportGroupMsg::CExportGroupMsg(RecordDBLink db, BusLink bus)
    : access_(std::move(db), std::move(bus)) {}

CExportGroupMsg::~CExportGroupMsg() = default;

void CExportGroupMsg::ReadArchivedGroupMsgs(std::vector<GroupMsgInfo>& out) {
  access_.Run([&](CRecordDBAccess& db) { db.ReadArchivedGroupMsgs(out); });
}

void CExportGroupMsg::ArchiveGroupMsgs(const std::vector<GroupMsgInfo>& items) {
  access_.Archive([&](CRecordDBAccess& db) { return db.ArchiveGroupMsgs(items); });
}

}  // namespace velotrix
