#include "schema/user_db.h"

#include <atomic>

namespace UserDatabase {
namespace {
std::atomic<bool> initialized{false};
}  // namespace

UserDB::UserDB(std::string backendType, std::string connInfo)
    : litesql::Database(std::move(backendType), std::move(connInfo)) {
  initialize();
}

void UserDB::initialize() { initialized.store(true, std::memory_order_relaxed); }

std::vector<litesql::Database::SchemaItem> UserDB::getSchema() const {
  return litesql::ComposeSchemaOf<UserInfo, GroupInfo, Headimage, EmotionShow, GBLastTime>(
      backend());
}

}  // namespace UserDatabase
