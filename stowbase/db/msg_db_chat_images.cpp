// The chat pictures of MsgDB.db ("ChatImage_"): one row per picture and message, known by the pair
// (guid, image). User ids are 32 bits widened without sign into bigint columns.
#include "db/msg_db_access.h"
#include "db/picture_rows.h"
#include "litesql/datasource.h"

namespace velotrix {
namespace {

using MsgDatabase::ChatImage;

// Stores, lists and deletes chat picture rows, each operation as a lambda handed to Run, whose
// result is returned to the caller. Reads and deletes for one user share a single condition, so
// both cover the same rows. Writes go through the shared picture helper, one row at a time.
const std::string kChatImageTable(ChatImage::table__);

// Matches the user as sender or receiver. The id must be widened the way it was stored: -2 is
// compared as 4294967294, and a sign-extended -2 would find nothing.
litesql::Expr ImagesOfUser(int32_t userId) {
  return ChatImage::Fromuid == db::WidenUserId(userId) ||
         ChatImage::Touid == db::WidenUserId(userId);
}

}  // namespace

bool CMsgDBAccess::AddChatImage(const ChatImageInfo& image) {
  return Run([&](const MsgDatabase::MsgDB& db) {
    db::detail::AddPictureUnlessStored<ChatImage>(db, image);
  });
}

bool CMsgDBAccess::AddChatImages(const std::vector<ChatImageInfo>& images) {
  return Run([&](const MsgDatabase::MsgDB& db) {
    // One Run call covers the whole list, in list order; an empty list adds nothing.
    for (const ChatImageInfo& image : images) {
      db::detail::AddPictureUnlessStored<ChatImage>(db, image);
    }
  });
}

bool CMsgDBAccess::GetContactChatImages(int32_t userId, std::vector<std::string>& names,
                                        std::vector<ChatImageInfo>& out) {
  return Run([&](const MsgDatabase::MsgDB& db) {
    db::detail::AppendPictures(litesql::select<ChatImage>(db, ImagesOfUser(userId)).all(), out,
                               names);
  });
}

bool CMsgDBAccess::GetAllChatImages(std::vector<std::string>& names,
                                    std::vector<ChatImageInfo>& out) {
  return Run([&](const MsgDatabase::MsgDB& db) {
    // No condition here, so pictures of every user are read.
    db::detail::AppendPictures(litesql::select<ChatImage>(db).all(), out, names);
  });
}

bool CMsgDBAccess::DeleteContactChatImages(int32_t userId) {
  return Run(
      [&](const MsgDatabase::MsgDB& db) { db.delete_(kChatImageTable, ImagesOfUser(userId)); });
}

bool CMsgDBAccess::DeleteAllChatImages() {
  return Run([&](const MsgDatabase::MsgDB& db) { db.delete_(kChatImageTable); });
}

}  // namespace velotrix
