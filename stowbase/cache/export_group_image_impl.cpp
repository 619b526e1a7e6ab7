/*
 * Moves group picture records between the caller's vectors and the record database by handing a
 * lambda to access_ for each call.
 */
#include "cache/export_group_image_impl.h"

#include <utility>

#include "cache/message_codec.h"

namespace velotrix {

CExportGroupImage::CExportGroupImage(RecordDBLink db, BusLink bus)
    : access_(std::move(db), std::move(bus)) {}

CExportGroupImage::~CExportGroupImage() = default;

void CExportGroupImage::ReadArchivedGroupImages(std::vector<ChatImageInfo>& out,
                                                std::vector<std::string>& images) {
  access_.Run([&](CRecordDBAccess& db) {
    db.ReadArchivedGroupImages(out, images);
    // Works on the whole vector, so the names do not keep the database's order.
    detail::SortUniqueNames(images);
  });
}

void CExportGroupImage::ArchiveGroupImages(const std::vector<ChatImageInfo>& items) {
  // Returns the database's result so Archive can notice a failure.
  access_.Archive([&](CRecordDBAccess& db) { return db.ArchiveGroupImages(items); });
}

}  // namespace velotrix
