#include "schema/group_db.h"

#include <atomic>

namespace GroupDatabase {
namespace {
std::atomic<bool> initialized{false};
}  // namespace

GroupDB::GroupDB(std::string backendType, std::string connInfo)
    : litesql::Database(std::move(backendType), std::move(connInfo)) {
  initialize();
}

void GroupDB::initialize() { initialized.store(true, std::memory_order_relaxed); }

std::vector<litesql::Database::SchemaItem> GroupDB::getSchema() const {
  return litesql::ComposeSchemaOf<GroupDetail, GroupCategory, GroupUserList, GroupPIC>(backend());
}

}  // namespace GroupDatabase
