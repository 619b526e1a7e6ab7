#include "platform/iconv_pool.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/mutex.h"

namespace velotrix::platform {
namespace {

using PairKey = std::pair<std::string, std::string>;  // to, from

struct Pool {
  Mutex lock;
  std::map<PairKey, std::vector<iconv_t>> idle VELOTRIX_GUARDED_BY(lock);
};

// Never freed: descriptors stay open for the life of the process, and leases ending during exit
// still find their pool.
Pool& ThePool() {
  static Pool* const pool = new Pool;
  return *pool;
}

}  // namespace

IconvLease::IconvLease(const char* toCode, const char* fromCode)
    : toCode_(toCode), fromCode_(fromCode), cd_(reinterpret_cast<iconv_t>(-1)) {
  Pool& pool = ThePool();
  {
    MutexLock guard(&pool.lock);
    auto found = pool.idle.find(PairKey(toCode, fromCode));
    if (found != pool.idle.end() && !found->second.empty()) {
      cd_ = found->second.back();
      found->second.pop_back();
      return;
    }
  }
  cd_ = iconv_open(toCode, fromCode);
}

IconvLease::~IconvLease() {
  if (!ok()) return;
  // Back to the initial shift state, so the next lease starts clean.
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  Pool& pool = ThePool();
  MutexLock guard(&pool.lock);
  pool.idle[PairKey(toCode_, fromCode_)].push_back(cd_);
}

}  // namespace velotrix::platform
