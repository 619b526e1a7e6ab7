// ReturnFreeMemory: gives the memory the allocator holds free back to the system, so that a
// process whose peak has passed (a burst of messages stored) does not keep its peak size. Costs a
// walk over the allocator's arenas: for a worker's idle edge, not for a loop. Any thread; one
// return runs at a time in the process.
#pragma once

#include "platform/export.h"

namespace velotrix::platform {

// A call while another thread's runs returns at once: that one gives back what this one would.
// Does nothing in a sanitizer build, whose allocator is not glibc's.
VELOTRIX_EXPORT void ReturnFreeMemory();

}  // namespace velotrix::platform
