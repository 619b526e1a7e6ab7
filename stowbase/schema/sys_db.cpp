#include "schema/sys_db.h"

#include <atomic>

namespace SysDatabase {
namespace {
std::atomic<bool> initialized{false};
}  // namespace

SysDB::SysDB(std::string backendType, std::string connInfo)
    : litesql::Database(std::move(backendType), std::move(connInfo)) {
  initialize();
}

void SysDB::initialize() { initialized.store(true, std::memory_order_relaxed); }

std::vector<litesql::Database::SchemaItem> SysDB::getSchema() const {
  return litesql::ComposeSchemaOf<ServerInfo, PlatformInfo, Renewer, LoginStatus, SystemSetting,
                                  EmotionShow, Headimage, GroupType, QZURL, SkinMgr, Config,
                                  Sensitive, HotKey>(backend());
}

}  // namespace SysDatabase
