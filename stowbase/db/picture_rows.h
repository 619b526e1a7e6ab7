// Private to the history access objects: the picture rows of MsgDB.db ("ChatImage_"), groupmsg.db
// ("GroupChatImage_") and Record.db (both), one row per picture and message, known by the pair
// (guid, image). The second number is the receiver, or the group in a group picture table; ids are
// 32 bits widened without sign into bigint columns. Used under the caller's serialisation.
#pragma once

#include <string>
#include <vector>

#include "db/db_access_util.h"
#include "litesql/datasource.h"
#include "stowbase/message_records.h"

namespace velotrix::db::detail {

// A group picture table names its second number "groupid_", the others "touid_".
template <class Row>
concept GroupPictureRow = requires(Row& row) {
  row.groupid;
};

template <class Row>
ChatImageInfo PictureToInfo(const Row& row) {
  ChatImageInfo info;
  info.msgGuid = row.msgGuid;
  if constexpr (GroupPictureRow<Row>) {
    info.toUid = NarrowUserId(row.groupid);
  } else {
    info.toUid = NarrowUserId(row.touid);
  }
  info.fromUid = NarrowUserId(row.fromuid);
  info.image = row.image;
  return info;
}

// Appends the record and the picture's name of each row, in row order.
template <class Row>
void AppendPictures(const std::vector<Row>& rows, std::vector<ChatImageInfo>& out,
                    std::vector<std::string>& names) {
  for (const Row& row : rows) {
    out.push_back(PictureToInfo(row));
    names.push_back(row.image);
  }
}

// Stores the picture unless a row of its (guid, image) is stored. Throws the ORM's exceptions.
template <class Row>
void AddPictureUnlessStored(const litesql::Database& db, const ChatImageInfo& image) {
  if (litesql::select<Row>(db, Row::MsgGuid == image.msgGuid && Row::Image == image.image).count() >
      0) {
    return;
  }
  Row row(db);
  row.msgGuid = image.msgGuid;
  if constexpr (GroupPictureRow<Row>) {
    row.groupid = WidenUserId(image.toUid);
  } else {
    row.touid = WidenUserId(image.toUid);
  }
  row.fromuid = WidenUserId(image.fromUid);
  row.image = image.image;
  row.update();
}

}  // namespace velotrix::db::detail
