#include "schema/group_msg_db.h"

#include <atomic>

namespace GroupMsgDatabase {
namespace {
std::atomic<bool> initialized{false};
}  // namespace

GroupMsg::GroupMsg(std::string backendType, std::string connInfo)
    : litesql::Database(std::move(backendType), std::move(connInfo)) {
  initialize();
}

void GroupMsg::initialize() { initialized.store(true, std::memory_order_relaxed); }

std::vector<litesql::Database::SchemaItem> GroupMsg::getSchema() const {
  return litesql::ComposeSchemaOf<GroupMessage, GroupChatImage>(backend());
}

}  // namespace GroupMsgDatabase
