#include "platform/free_memory.h"

#include <malloc.h>

#include <atomic>

// AddressSanitizer and ThreadSanitizer replace malloc: glibc's arenas then hold nothing, and
// glibc sets them up lazily inside malloc_trim, which is not safe from two threads at once.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELOTRIX_FOREIGN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELOTRIX_FOREIGN_ALLOCATOR 1
#endif
#endif

namespace velotrix::platform {
namespace {

// Set while a thread runs malloc_trim.
std::atomic<bool> trimming{false};

}  // namespace

// glibc keeps freed chunks in its arenas, and only the top of the main heap is given back by
// itself; malloc_trim also releases the free pages inside every arena.
void ReturnFreeMemory() {
#ifndef VELOTRIX_FOREIGN_ALLOCATOR
  if (trimming.exchange(true, std::memory_order_acquire)) return;
  (void)malloc_trim(0);
  trimming.store(false, std::memory_order_release);
#endif
}

}  // namespace velotrix::platform
