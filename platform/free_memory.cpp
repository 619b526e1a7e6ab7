#include "platform/free_memory.h"

#include <malloc.h>

namespace velotrix::platform {

// glibc keeps freed chunks in its arenas, and only the top of the main heap is given back by
// itself; malloc_trim also releases the free pages inside every arena.
void ReturnFreeMemory() { (void)malloc_trim(0); }

}  // namespace velotrix::platform
