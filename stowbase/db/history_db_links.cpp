#include "db/history_db_links.h"

#include "platform/clock.h"
#include "platform/mutex.h"

namespace velotrix {
namespace {

platform::Mutex g_linksLock;
std::shared_ptr<HistoryDBLinks> g_links
    VELOTRIX_GUARDED_BY(g_linksLock);  // null: none installed

}  // namespace

int32_t NullHistoryDBLinks::GetServerTime() {
  return static_cast<int32_t>(platform::UnixTimeSeconds());
}

void SetHistoryDBLinks(std::shared_ptr<HistoryDBLinks> links) {
  platform::MutexLock guard(&g_linksLock);
  g_links = std::move(links);
}

std::shared_ptr<HistoryDBLinks> GetHistoryDBLinks() {
  platform::MutexLock guard(&g_linksLock);
  if (g_links == nullptr) return std::make_shared<NullHistoryDBLinks>();
  return g_links;
}

}  // namespace velotrix
