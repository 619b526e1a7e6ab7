// What the data manager's own tests need of its entry points beyond the exports: looks at the
// slots that create nothing, so a test can tell that a release left no object behind.
#pragma once

namespace velotrix {

class ICacheData;
class IDatatoDB;
class ITempData;
class MessagePump;

namespace detail {

// The existing objects, or null; none of them creates anything.
ICacheData* PeekCacheDataInstance();
IDatatoDB* PeekDatatoDBInstance();
MessagePump* PeekMessagePumpInstance();
ITempData* PeekTempDataInstance();

}  // namespace detail
}  // namespace velotrix
