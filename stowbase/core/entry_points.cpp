// The nine exported entry points, the data manager's composition root above the bus and the
// caches. Each process-wide object sits in a ServiceSlot: created under a lock by the first getter
// call (the writer threads and the user interface may race on it), cleared by the release that
// destroys it. The cache root is made over the process's write queues and bus, which it reaches
// through these getters.
#include "stowbase/entry_points.h"

#include <memory>
#include <type_traits>

#include "bus/data_pump.h"
#include "bus/message_pump_impl.h"
#include "bus/temp_data_impl.h"
#include "cache/cache_data_impl.h"
#include "core/entry_points_internal.h"
#include "public/service_slot.h"
#include "stowbase/cache_data.h"

namespace velotrix {
namespace {

bool ReleaseProcessBus(const MessagePump* pump);

std::unique_ptr<MessagePump> NewMessagePump() {
  // IMessagePump::Release on the process's bus is ReleaseMessagePumpInstance.
  return std::make_unique<MessagePump>(&ReleaseProcessBus);
}
std::unique_ptr<DataPump> NewDataPump() { return std::make_unique<DataPump>(); }
std::unique_ptr<CTempData> NewTempData() { return std::make_unique<CTempData>(); }
std::unique_ptr<ICacheData> NewCacheRoot() {
  return std::make_unique<CCacheData>(
      CacheDataOptions{.writeQueues = &GetDatatoDBInstance, .bus = &GetMessagePumpInstance});
}

constinit ServiceSlot<MessagePump> busSlot(&NewMessagePump);
constinit ServiceSlot<DataPump> writeQueuesSlot(&NewDataPump);
constinit ServiceSlot<CTempData> tempStoreSlot(&NewTempData);
constinit ServiceSlot<ICacheData> cacheRootSlot(&NewCacheRoot);
// No destructor runs at exit: threads of other libraries may still call an entry point then.
static_assert(std::is_trivially_destructible_v<ServiceSlot<ICacheData>>);

bool ReleaseProcessBus(const MessagePump* pump) { return busSlot.ReleaseIf(pump); }

// Entries still queued once the writer threads have drained and stopped were queued for the
// account that is leaving (by caches whose threads never started, or after the drain): they must
// not be written into the files of whoever logs in next.
void DiscardWaitingWrites() {
  writeQueuesSlot.WithExisting([](DataPump& queues) { queues.ClearAll(); });
}

}  // namespace

ICacheData* GetCacheDataInstance() { return cacheRootSlot.Get(); }

IDatatoDB* GetDatatoDBInstance() { return writeQueuesSlot.Get(); }

IMessagePump* GetMessagePumpInstance() { return busSlot.Get(); }

ITempData* GetTempDataInstance() { return tempStoreSlot.Get(); }

void ReleaseCacheDataInstance() {
  cacheRootSlot.Release([](ICacheData& root) {
    root.ReleaseAll();
    DiscardWaitingWrites();
  });
}

void ReleaseCacheDataLogOut() {
  cacheRootSlot.WithExisting([](ICacheData& root) {
    root.ReleaseLogOut();
    DiscardWaitingWrites();
  });
}

void ReleaseDatatoDBInstance() {
  writeQueuesSlot.Release([](DataPump& queues) { queues.ClearAll(); });
}

void ReleaseMessagePumpInstance() { busSlot.Release(); }

void ReleaseTempDataInstance() { tempStoreSlot.Release(); }

namespace detail {

ICacheData* PeekCacheDataInstance() { return cacheRootSlot.Peek(); }

IDatatoDB* PeekDatatoDBInstance() { return writeQueuesSlot.Peek(); }

MessagePump* PeekMessagePumpInstance() { return busSlot.Peek(); }

ITempData* PeekTempDataInstance() { return tempStoreSlot.Peek(); }

}  // namespace detail
}  // namespace velotrix
