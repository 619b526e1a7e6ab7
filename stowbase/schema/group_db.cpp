/*
 * Opens the database through litesql::Database and composes its schema on demand from the four row
 * classes, in their listed order.
 */
#include "schema/group_db.h"

namespace GroupDatabase {

GroupDB::GroupDB(std::string backendType, std::string connInfo)
    : litesql::Database(std::move(backendType), std::move(connInfo)) {
  initialize();
}

void GroupDB::initialize() {}

std::vector<litesql::Database::SchemaItem> GroupDB::getSchema() const {
  return litesql::ComposeSchemaOf<GroupDetail, GroupCategory, GroupUserList, GroupPIC>(backend());
}

}  // namespace GroupDatabase
