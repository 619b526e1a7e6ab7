// How the caches reach the settings databases: a function that returns the access object for each
// operation, the process-wide instance by default. The root closes and reopens the files between
// log-ins, so a cache never keeps the object itself. Tests pass their own objects. Plain values;
// the functions are called on the thread of the cache operation.
#pragma once

#include <functional>

#include "db/common_db_access.h"
#include "db/sys_db_access.h"

namespace velotrix {

// Never returns null.
using CommonDBLink = std::function<CCommonDBAccess*()>;
using SysDBLink = std::function<CSysDBAccess*()>;

inline CommonDBLink ProcessCommonDB() { return &CCommonDBAccess::GetInstance; }
inline SysDBLink ProcessSysDB() { return &CSysDBAccess::GetInstance; }

}  // namespace velotrix
