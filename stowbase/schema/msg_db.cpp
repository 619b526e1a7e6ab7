/*
 * Opens the database through the base class and composes its schema from four row classes, whose
 * order here fixes the item order.
 */
#include "schema/msg_db.h"

namespace MsgDatabase {

MsgDB::MsgDB(std::string backendType, std::string connInfo, litesql::OpenOptions options)
    : litesql::Database(std::move(backendType), std::move(connInfo), options) {
  initialize();
}

void MsgDB::initialize() {}

std::vector<litesql::Database::SchemaItem> MsgDB::getSchema() const {
  return litesql::ComposeSchemaOf<UserLog, ChatMsg, ChatImage, Bulletin>(backend());
}

}  // namespace MsgDatabase
