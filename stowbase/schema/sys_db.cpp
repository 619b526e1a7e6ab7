/*
 * Opens sys.db through the litesql base class and composes the schema from its thirteen row
 * classes.
 */
#include "schema/sys_db.h"

namespace SysDatabase {

SysDB::SysDB(std::string backendType, std::string connInfo)
    : litesql::Database(std::move(backendType), std::move(connInfo)) {
  initialize();
}

void SysDB::initialize() {}

std::vector<litesql::Database::SchemaItem> SysDB::getSchema() const {
  // The order here is the order of the items, which the tests compare.
  return litesql::ComposeSchemaOf<ServerInfo, PlatformInfo, Renewer, LoginStatus, SystemSetting,
                                  EmotionShow, Headimage, GroupType, QZURL, SkinMgr, Config,
                                  Sensitive, HotKey>(backend());
}

}  // namespace SysDatabase
