#include "db/history_db_links.h"

#include "platform/clock.h"
#include "public/service_slot.h"

namespace velotrix {
namespace {

Installed<HistoryDBLinks> installedLinks;  // null until the cache root installs links

}  // namespace

int32_t NullHistoryDBLinks::GetServerTime() {
  return static_cast<int32_t>(platform::UnixTimeSeconds());
}

void SetHistoryDBLinks(std::shared_ptr<HistoryDBLinks> links) {
  installedLinks.Set(std::move(links));
}

std::shared_ptr<HistoryDBLinks> GetHistoryDBLinks() {
  // Read once into a local, so the null test and the result agree even if another thread installs
  // links in between.
  std::shared_ptr<HistoryDBLinks> links = installedLinks.Get();
  if (links == nullptr) return std::make_shared<NullHistoryDBLinks>();
  return links;
}

}  // namespace velotrix
