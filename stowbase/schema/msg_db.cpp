#include "schema/msg_db.h"

#include <atomic>

namespace MsgDatabase {
namespace {
std::atomic<bool> initialized{false};
}  // namespace

MsgDB::MsgDB(std::string backendType, std::string connInfo)
    : litesql::Database(std::move(backendType), std::move(connInfo)) {
  initialize();
}

void MsgDB::initialize() { initialized.store(true, std::memory_order_relaxed); }

std::vector<litesql::Database::SchemaItem> MsgDB::getSchema() const {
  return litesql::ComposeSchemaOf<UserLog, ChatMsg, ChatImage, Bulletin>(backend());
}

}  // namespace MsgDatabase
