#include "bus/temp_data_impl.h"

#include <utility>

namespace velotrix {

int CTempData::Put(const std::string& text) {
  int ticket;
  {
    CAutoLock guard(&counterLock_);
    ticket = static_cast<int>(nextTicket_++);
  }
  CAutoLock guard(&storeLock_);
  store_[ticket] = text;
  return ticket;
}

std::string CTempData::Get(int ticket, bool erase) {
  // One hold of the lock for the copy and the removal: of two threads redeeming one ticket with
  // erase, only one receives the text.
  CAutoLock guard(&storeLock_);
  auto entry = store_.find(ticket);
  if (entry == store_.end()) return {};
  if (!erase) return entry->second;
  std::string text = std::move(entry->second);
  store_.erase(entry);
  return text;
}

}  // namespace velotrix
