/*
 * Forwards reading and archiving of bulletins to the record database as lambdas run by access_;
 * archiving goes through Run as well, so its lambda passes no result on.
 */
#include "cache/export_request_msg.h"

#include <utility>

namespace velotrix {

CExportRequestMsg::CExportRequestMsg(RecordDBLink db) : access_(std::move(db)) {}

CExportRequestMsg::~CExportRequestMsg() = default;

void CExportRequestMsg::ReadArchivedBulletins(std::vector<BulletinInfo>& out) {
  access_.Run([&](CRecordDBAccess& db) { db.ReadArchivedBulletins(out); });
}

void CExportRequestMsg::ArchiveBulletins(const std::vector<BulletinInfo>& items) {
  access_.Run([&](CRecordDBAccess& db) { db.ArchiveBulletins(items); });
}

}  // namespace velotrix
