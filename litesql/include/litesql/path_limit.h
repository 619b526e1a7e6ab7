// The longest path of a database file that opens through litesql's file layer, as constants that
// programs check their data folders against before any file is opened. Constants only.
#pragma once

#include <cstddef>

namespace litesql {

// The file layer's limit on a full path name, in bytes (SQLite's mxPathname): SQLite's unix layer
// keeps 512, and the checked layer (checked_vfs.h) takes no more.
inline constexpr size_t kFilePathLimitBytes = 512;

// The longest native path, in bytes, of a database file that opens: SQLite refuses a database
// whose journal path (the file's path and "-journal") would pass kFilePathLimitBytes before it
// reads a byte, since a hot journal could not be looked for. The "-wal" and "-shm" files have
// shorter names.
//   "/home/a/sys.db" (14 bytes) opens; a path of 505 bytes does not
inline constexpr size_t kMaxDatabasePathBytes = kFilePathLimitBytes - (sizeof("-journal") - 1);

}  // namespace litesql
