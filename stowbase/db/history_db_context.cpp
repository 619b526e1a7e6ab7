/*
 * Holds one process-wide context behind a mutex and hands out shared ownership, so a caller's
 * context outlives a later replacement.
 */
#include "db/history_db_context.h"

#include "platform/clock.h"
#include "platform/mutex.h"

namespace velotrix {
namespace {

platform::Mutex g_contextLock;
std::shared_ptr<HistoryDBContext> g_context
    VELOTRIX_GUARDED_BY(g_contextLock);  // null: none installed

}  // namespace

int32_t NullHistoryDBContext::GetServerTime() {
  return static_cast<int32_t>(platform::UnixTimeSeconds());
}

void SetHistoryDBContext(std::shared_ptr<HistoryDBContext> context) {
  platform::MutexLock guard(&g_contextLock);
  g_context = std::move(context);
}

std::shared_ptr<HistoryDBContext> GetHistoryDBContext() {
  platform::MutexLock guard(&g_contextLock);
  if (g_context == nullptr) return std::make_shared<NullHistoryDBContext>();
  return g_context;
}

}  // namespace velotrix
