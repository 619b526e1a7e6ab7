#include "schema/record_db.h"

#include <atomic>

namespace RecordDatabase {
namespace {
std::atomic<bool> initialized{false};
}  // namespace

RecordDB::RecordDB(std::string backendType, std::string connInfo)
    : litesql::Database(std::move(backendType), std::move(connInfo)) {
  initialize();
}

void RecordDB::initialize() { initialized.store(true, std::memory_order_relaxed); }

std::vector<litesql::Database::SchemaItem> RecordDB::getSchema() const {
  return litesql::ComposeSchemaOf<ChatMsg, ChatImage, Bulletin, GroupMessage, GroupChatImage>(
      backend());
}

}  // namespace RecordDatabase
