/*
 * Opens the database through litesql::Database and composes its schema on demand from the two row
 * classes, in their listed order.
 */
#include "schema/group_msg_db.h"

namespace GroupMsgDatabase {

GroupMsg::GroupMsg(std::string backendType, std::string connInfo)
    : litesql::Database(std::move(backendType), std::move(connInfo)) {
  initialize();
}

void GroupMsg::initialize() {}

std::vector<litesql::Database::SchemaItem> GroupMsg::getSchema() const {
  return litesql::ComposeSchemaOf<GroupMessage, GroupChatImage>(backend());
}

}  // namespace GroupMsgDatabase
