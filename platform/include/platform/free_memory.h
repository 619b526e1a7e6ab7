// ReturnFreeMemory: gives the memory the allocator holds free back to the system, so that a
// process whose peak has passed (a burst of messages stored) does not keep its peak size. Costs a
// walk over the allocator's arenas: for a worker's idle edge, not for a loop. Any thread.
#pragma once

#include "platform/export.h"

namespace velotrix::platform {

VELOTRIX_EXPORT void ReturnFreeMemory();

}  // namespace velotrix::platform
