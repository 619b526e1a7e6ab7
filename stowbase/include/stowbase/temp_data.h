// ITempData: the ticketed temporary store. One party parks a text and passes the ticket on;
// another redeems it later. Tickets count from 0 and are not reused while the store lives. Any
// thread may call both operations.
#pragma once

#include <string>

namespace velotrix {

class ITempData {
 public:
  virtual ~ITempData() = default;

  // Stores a copy of text under a new ticket and returns the ticket (0, then 1, 2, ...).
  virtual int Put(const std::string& text) = 0;
  // The text stored under ticket, empty when none is; with erase, the entry is removed.
  virtual std::string Get(int ticket, bool erase) = 0;
  // Does nothing.
  virtual void Reserved2() = 0;
};

}  // namespace velotrix
