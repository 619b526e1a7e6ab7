/*
 * Opens common.db through the litesql base, then fills the shared value list once per process. The
 * row classes listed in getSchema are the source of the schema items.
 */
#include "schema/common_db.h"

#include <mutex>

namespace CommonDatabase {
namespace {
std::once_flag initializeOnce;
}  // namespace

void MsgReminding::initValues() {
  // Clearing first keeps a repeated call at two entries, as when std::call_once retries after
  // emplace_back threw halfway.
  voiceStatus_values.clear();
  voiceStatus_values.emplace_back("open", "1");
  voiceStatus_values.emplace_back("close", "0");
}

CommonDB::CommonDB(std::string backendType, std::string connInfo)
    : litesql::Database(std::move(backendType), std::move(connInfo)) {
  initialize();
}

void CommonDB::initialize() {
  // Constructors racing on other threads wait here until the list is complete.
  std::call_once(initializeOnce, [] { MsgReminding::initValues(); });
}

std::vector<litesql::Database::SchemaItem> CommonDB::getSchema() const {
  // A new row class gets no table in the schema until it is added here.
  return litesql::ComposeSchemaOf<LastLoginInfo, LoginUserInfo, ProxyInfo, CommonSet, UserSetting,
                                  MsgReminding, QuickReplySet, BusyReplySet, HotKey,
                                  AccountSecurity>(backend());
}

}  // namespace CommonDatabase
