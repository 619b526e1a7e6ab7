/*
 * Moves chat picture records between the caller's vectors and the record database by handing a
 * lambda to access_ for each call.
 */
#include "cache/export_chat_image_impl.h"

#include <utility>

#include "cache/message_codec.h"

namespace velotrix {

CExportChatImage::CExportChatImage(RecordDBLink db, BusLink bus)
    : access_(std::move(db), std::move(bus)) {}

CExportChatImage::~CExportChatImage() = default;

void CExportChatImage::ReadArchivedChatImages(std::vector<ChatImageInfo>& out,
                                              std::vector<std::string>& images) {
  access_.Run([&](CRecordDBAccess& db) {
    db.ReadArchivedChatImages(out, images);
    // Works on the whole vector, so the names do not keep the database's order.
    detail::SortUniqueNames(images);
  });
}

void CExportChatImage::ArchiveChatImages(const std::vector<ChatImageInfo>& items) {
  // Returns the database's result so Archive can notice a failure.
  access_.Archive([&](CRecordDBAccess& db) { return db.ArchiveChatImages(items); });
}

}  // namespace velotrix
