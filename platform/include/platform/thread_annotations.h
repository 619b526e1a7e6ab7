// Clang thread-safety annotations (checked by a clang build with -Wthread-safety; empty elsewhere).
// Put VELOTRIX_GUARDED_BY(lock_) on members shared between threads.
#pragma once

#if defined(__clang__)
// Spells the attribute for the macros below, which pass clang's attribute text as x:
// VELOTRIX_GUARDED_BY(mutex_) becomes __attribute__((guarded_by(mutex_))).
#define VELOTRIX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELOTRIX_THREAD_ANNOTATION(x)
#endif

#define VELOTRIX_CAPABILITY(name) VELOTRIX_THREAD_ANNOTATION(capability(name))
#define VELOTRIX_SCOPED_CAPABILITY VELOTRIX_THREAD_ANNOTATION(scoped_lockable)
#define VELOTRIX_GUARDED_BY(x) VELOTRIX_THREAD_ANNOTATION(guarded_by(x))
// Covers the data behind a pointer, not the pointer itself; a pointer member that is also
// reassigned under the lock needs VELOTRIX_GUARDED_BY as well.
#define VELOTRIX_PT_GUARDED_BY(x) VELOTRIX_THREAD_ANNOTATION(pt_guarded_by(x))
#define VELOTRIX_ACQUIRED_BEFORE(...) VELOTRIX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define VELOTRIX_ACQUIRED_AFTER(...) VELOTRIX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define VELOTRIX_REQUIRES(...) VELOTRIX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VELOTRIX_ACQUIRE(...) VELOTRIX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VELOTRIX_RELEASE(...) VELOTRIX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VELOTRIX_EXCLUDES(...) VELOTRIX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VELOTRIX_RETURN_CAPABILITY(x) VELOTRIX_THREAD_ANNOTATION(lock_returned(x))
#define VELOTRIX_ASSERT_CAPABILITY(x) VELOTRIX_THREAD_ANNOTATION(assert_capability(x))
// Switches the checks off inside one function's body; its callers are still checked against its
// other annotations.
#define VELOTRIX_NO_THREAD_SAFETY_ANALYSIS VELOTRIX_THREAD_ANNOTATION(no_thread_safety_analysis)
