// The file layer the SQLite backend opens its files through: SQLite's default one, whose writes
// also honour the platform layer's write and read seams (platform/fault_seams.h), so tests
// reach a full disk or a failing device in the database files without mounting a small file
// system. Its limit on a path is kFilePathLimitBytes (litesql/path_limit.h). Registered on first
// use; safe from any thread.
#pragma once

namespace litesql {

inline constexpr char kCheckedVfsName[] = "velotrix-checked";

// Registers the layer once and gives its name for sqlite3_open_v2; null when SQLite offers no
// default layer to build on (SQLite then uses its default).
const char* CheckedVfsName();

}  // namespace litesql
