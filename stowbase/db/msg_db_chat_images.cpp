// The chat pictures of MsgDB.db ("ChatImage_"): one row per picture and message, known by the pair
// (guid, image). User ids are 32 bits widened without sign into bigint columns.
#include "litesql/datasource.h"
#include "stowbase/db/msg_db_access.h"

namespace velotrix {
namespace {

using MsgDatabase::ChatImage;

const std::string kChatImageTable(ChatImage::table__);

litesql::Expr OfUser(int32_t userId) {
  return ChatImage::Fromuid == db::WidenUserId(userId) ||
         ChatImage::Touid == db::WidenUserId(userId);
}

// Throws the ORM's exceptions.
void AddOne(const MsgDatabase::MsgDB& db, const ChatImageInfo& image) {
  const int stored = litesql::select<ChatImage>(
                         db, ChatImage::MsgGuid == image.msgGuid && ChatImage::Image == image.image)
                         .count();
  if (stored > 0) return;
  ChatImage row(db);
  row.fromuid = db::WidenUserId(image.fromUid);
  row.touid = db::WidenUserId(image.toUid);
  row.msgGuid = image.msgGuid;
  row.image = image.image;
  row.update();
}

void Append(const std::vector<ChatImage>& rows, std::vector<std::string>& names,
            std::vector<ChatImageInfo>& out) {
  for (const ChatImage& row : rows) {
    ChatImageInfo info;
    info.msgGuid = row.msgGuid;
    info.toUid = db::NarrowUserId(row.touid);
    info.fromUid = db::NarrowUserId(row.fromuid);
    info.image = row.image;
    out.push_back(std::move(info));
    names.push_back(row.image);
  }
}

}  // namespace

bool CMsgDBAccess::AddChatImage(const ChatImageInfo& image) {
  return Run([&](const MsgDatabase::MsgDB& db) { AddOne(db, image); });
}

bool CMsgDBAccess::AddChatImages(const std::vector<ChatImageInfo>& images) {
  return Run([&](const MsgDatabase::MsgDB& db) {
    for (const ChatImageInfo& image : images) AddOne(db, image);
  });
}

bool CMsgDBAccess::GetContactChatImages(int32_t userId, std::vector<std::string>& names,
                                        std::vector<ChatImageInfo>& out) {
  return Run([&](const MsgDatabase::MsgDB& db) {
    Append(litesql::select<ChatImage>(db, OfUser(userId)).all(), names, out);
  });
}

bool CMsgDBAccess::GetAllChatImages(std::vector<std::string>& names,
                                    std::vector<ChatImageInfo>& out) {
  return Run([&](const MsgDatabase::MsgDB& db) {
    Append(litesql::select<ChatImage>(db).all(), names, out);
  });
}

bool CMsgDBAccess::DeleteContactChatImages(int32_t userId) {
  return Run([&](const MsgDatabase::MsgDB& db) { db.delete_(kChatImageTable, OfUser(userId)); });
}

bool CMsgDBAccess::DeleteAllChatImages() {
  return Run([&](const MsgDatabase::MsgDB& db) { db.delete_(kChatImageTable); });
}

}  // namespace velotrix
