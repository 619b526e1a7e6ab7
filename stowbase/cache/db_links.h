// How the caches reach their databases: a function that returns the access object for each
// operation, the process-wide instance by default. The root closes the per-account files at
// log-out and Record.db on request, and reopens the settings files between log-ins; a later call
// opens them again, so a cache never keeps the object itself. What a function returns is a shared
// owner: an operation holds the object it began with until it returns, even when the root lets go
// of it meanwhile. Tests pass their own objects (db::Borrow). Plain values; the functions are
// called on the thread of the cache operation.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "db/common_db_access.h"
#include "db/group_msg_db_access.h"
#include "db/msg_db_access.h"
#include "db/record_db_access.h"
#include "db/shared_access.h"
#include "db/sys_db_access.h"

namespace velotrix {

// Never returns null.
using CommonDBLink = std::function<std::shared_ptr<CCommonDBAccess>()>;
using SysDBLink = std::function<std::shared_ptr<CSysDBAccess>()>;

inline CommonDBLink ProcessCommonDB() { return &CCommonDBAccess::GetInstance; }
inline SysDBLink ProcessSysDB() { return &CSysDBAccess::GetInstance; }

// Never return null.
using MsgDBLink = std::function<std::shared_ptr<CMsgDBAccess>()>;
using GroupMsgDBLink = std::function<std::shared_ptr<CGroupMsgDBAccess>()>;
using RecordDBLink = std::function<std::shared_ptr<CRecordDBAccess>()>;

// The instance with the folder it was created with (the per-account folder unless the root's
// GetChatRecordIn named another).
inline MsgDBLink ProcessMsgDB() {
  return [] { return CMsgDBAccess::GetInstance(std::string()); };
}
inline GroupMsgDBLink ProcessGroupMsgDB() { return &CGroupMsgDBAccess::GetInstance; }
inline RecordDBLink ProcessRecordDB() { return &CRecordDBAccess::GetInstance; }

}  // namespace velotrix
