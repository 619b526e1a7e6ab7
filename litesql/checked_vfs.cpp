#include "checked_vfs.h"

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>

#include "litesql/path_limit.h"
#include "platform/fault_seams.h"

namespace litesql {
namespace {

// SQLite's default file layer with one addition: every write first asks the platform layer's write
// seam, and every read, and every start of a read in write-ahead-log mode, its read seam, so a test
// can make the database files fail as a full disk or a failing device would. Everything else is
// handed to the default layer unchanged.
struct CheckedFile {
  sqlite3_file base;   // first: SQLite sees a CheckedFile as a sqlite3_file
  sqlite3_file* real;  // the default layer's file, placed right after this struct
  std::string* path;   // the native path, or null for SQLite's nameless temporary files
};

sqlite3_vfs* DefaultVfs() {
  static sqlite3_vfs* const vfs = sqlite3_vfs_find(nullptr);
  return vfs;
}

sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<CheckedFile*>(file)->real; }

int Close(sqlite3_file* file) {
  auto* checked = reinterpret_cast<CheckedFile*>(file);
  const int rc = checked->real->pMethods != nullptr ? checked->real->pMethods->xClose(checked->real)
                                                    : SQLITE_OK;
  delete checked->path;
  checked->path = nullptr;
  return rc;
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  auto* checked = reinterpret_cast<CheckedFile*>(file);
  if (checked->path != nullptr) {
    const int error =
        velotrix::platform::InjectedWriteError(*checked->path, static_cast<size_t>(amount));
    if (error == ENOSPC || error == EDQUOT) return SQLITE_FULL;
    if (error != 0) return SQLITE_IOERR_WRITE;
  }
  return checked->real->pMethods->xWrite(checked->real, data, amount, offset);
}

int Read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  auto* checked = reinterpret_cast<CheckedFile*>(file);
  if (checked->path != nullptr &&
      velotrix::platform::InjectedReadError(*checked->path, static_cast<size_t>(amount)) != 0) {
    return SQLITE_IOERR_READ;
  }
  return checked->real->pMethods->xRead(checked->real, data, amount, offset);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  return Real(f)->pMethods->xTruncate(Real(f), size);
}
int Sync(sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); }
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  return Real(f)->pMethods->xFileSize(Real(f), size);
}
int Lock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) {
  return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) {
  return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  auto* checked = reinterpret_cast<CheckedFile*>(file);
  // A read in write-ahead-log mode starts with a shared lock of the shared-memory index, and may
  // read nothing more when the connection holds its pages already: the read seam is asked here.
  if (checked->path != nullptr && flags == (SQLITE_SHM_LOCK | SQLITE_SHM_SHARED) &&
      velotrix::platform::InjectedReadError(*checked->path, 0) != 0) {
    return SQLITE_IOERR_SHMLOCK;
  }
  return checked->real->pMethods->xShmLock(checked->real, offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int deleteFlag) {
  return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag);
}
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return Real(f)->pMethods->xFetch(Real(f), offset, amount, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return Real(f)->pMethods->xUnfetch(Real(f), offset, page);
}

// Version 3 methods; a file of the default layer that offers fewer gets a copy with the same
// version, so SQLite never calls an entry the real file lacks.
const sqlite3_io_methods kMethods[] = {
    {1, Close, Read, Write, Truncate, Sync, FileSize, Lock, Unlock, CheckReservedLock, FileControl,
     SectorSize, DeviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {2, Close, Read, Write, Truncate, Sync, FileSize, Lock, Unlock, CheckReservedLock, FileControl,
     SectorSize, DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap, nullptr, nullptr},
    {3, Close, Read, Write, Truncate, Sync, FileSize, Lock, Unlock, CheckReservedLock, FileControl,
     SectorSize, DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap, Fetch, Unfetch},
};

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  auto* checked = reinterpret_cast<CheckedFile*>(file);
  checked->base.pMethods = nullptr;
  checked->real = reinterpret_cast<sqlite3_file*>(checked + 1);
  checked->path = nullptr;
  sqlite3_vfs* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  const int rc = real->xOpen(real, name, checked->real, flags, outFlags);
  if (checked->real->pMethods == nullptr) return rc;  // nothing to close
  if (name != nullptr) checked->path = new std::string(name);
  int version = checked->real->pMethods->iVersion;
  if (version < 1) version = 1;
  if (version > 3) version = 3;
  checked->base.pMethods = &kMethods[version - 1];
  return rc;
}

int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
  auto* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return real->xDelete(real, name, syncDir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  auto* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return real->xAccess(real, name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  auto* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return real->xFullPathname(real, name, size, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) {
  auto* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return real->xDlOpen(real, name);
}
void DlError(sqlite3_vfs* vfs, int size, char* out) {
  auto* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  real->xDlError(real, size, out);
}
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  auto* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return real->xDlSym(real, handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) {
  auto* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  real->xDlClose(real, handle);
}
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
  auto* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return real->xRandomness(real, size, out);
}
int Sleep(sqlite3_vfs* vfs, int micros) {
  auto* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return real->xSleep(real, micros);
}
int CurrentTime(sqlite3_vfs* vfs, double* out) {
  auto* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return real->xCurrentTime(real, out);
}
int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
  auto* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return real->xGetLastError != nullptr ? real->xGetLastError(real, size, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  auto* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return real->xCurrentTimeInt64(real, out);
}

sqlite3_vfs checkedVfs;

void Register() {
  sqlite3_vfs* real = DefaultVfs();
  if (real == nullptr) return;
  checkedVfs.iVersion = 2;
  checkedVfs.szOsFile = static_cast<int>(sizeof(CheckedFile)) + real->szOsFile;
  // The limit the programs check their data folders against; a default layer that allows more
  // is held to it, so a folder accepted here opens the same everywhere.
  checkedVfs.mxPathname = std::min(real->mxPathname, static_cast<int>(kFilePathLimitBytes));
  checkedVfs.zName = kCheckedVfsName;
  checkedVfs.pAppData = real;
  checkedVfs.xOpen = Open;
  checkedVfs.xDelete = Delete;
  checkedVfs.xAccess = Access;
  checkedVfs.xFullPathname = FullPathname;
  checkedVfs.xDlOpen = DlOpen;
  checkedVfs.xDlError = DlError;
  checkedVfs.xDlSym = DlSym;
  checkedVfs.xDlClose = DlClose;
  checkedVfs.xRandomness = Randomness;
  checkedVfs.xSleep = Sleep;
  checkedVfs.xCurrentTime = CurrentTime;
  checkedVfs.xGetLastError = GetLastError;
  checkedVfs.xCurrentTimeInt64 = CurrentTimeInt64;
  sqlite3_vfs_register(&checkedVfs, 0);
}

}  // namespace

const char* CheckedVfsName() {
  static std::once_flag once;
  std::call_once(once, Register);
  return checkedVfs.zName;  // null when SQLite has no default layer: the default is used
}

}  // namespace litesql
