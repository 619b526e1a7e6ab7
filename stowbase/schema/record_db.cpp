/*
 * Opens the archive database through the base class and composes its schema from five row classes,
 * whose order fixes the item order.
 */
#include "schema/record_db.h"

namespace RecordDatabase {

RecordDB::RecordDB(std::string backendType, std::string connInfo)
    : litesql::Database(std::move(backendType), std::move(connInfo)) {
  initialize();
}

void RecordDB::initialize() {}

std::vector<litesql::Database::SchemaItem> RecordDB::getSchema() const {
  return litesql::ComposeSchemaOf<ChatMsg, ChatImage, Bulletin, GroupMessage, GroupChatImage>(
      backend());
}

}  // namespace RecordDatabase
