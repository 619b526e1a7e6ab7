/*
 * Forwards bulletins to and from the record database through access_; reads use Run, while writes
 * use Archive and return the database's result so that a failure can be noticed.
 */
#include "cache/export_request_msg_impl.h"

#include <utility>

namespace velotrix {

CExportRequestMsg::CExportRequestMsg(RecordDBLink db, BusLink bus)
    : access_(std::move(db), std::move(bus)) {}

CExportRequestMsg::~CExportRequestMsg() = default;

void CExportRequestMsg::ReadArchivedBulletins(std::vector<BulletinInfo>& out) {
  access_.Run([&](CRecordDBAccess& db) { db.ReadArchivedBulletins(out); });
}

void CExportRequestMsg::ArchiveBulletins(const std::vector<BulletinInfo>& items) {
  access_.Archive([&](CRecordDBAccess& db) { return db.ArchiveBulletins(items); });
}

}  // namespace velotrix
