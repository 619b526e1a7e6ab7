/*
 * Opens user.db through the litesql base class and composes its schema from five row classes.
 */
#include "schema/user_db.h"

namespace UserDatabase {

UserDB::UserDB(std::string backendType, std::string connInfo)
    : litesql::Database(std::move(backendType), std::move(connInfo)) {
  initialize();
}

void UserDB::initialize() {}

std::vector<litesql::Database::SchemaItem> UserDB::getSchema() const {
  // The items follow this argument order.
  return litesql::ComposeSchemaOf<UserInfo, GroupInfo, Headimage, EmotionShow, GBLastTime>(
      backend());
}

}  // namespace UserDatabase
