// Leases of iconv conversion descriptors from one process-wide pool. A descriptor is used by one
// thread at a time (it carries state) and goes back to the pool, reset, when its lease ends; none
// is ever closed, so glibc loads each converter module once and never unloads it while another
// thread opens one. Leases may be taken from any thread.
#pragma once

#include <iconv.h>

#include "platform/export.h"

namespace velotrix::platform {

class VELOTRIX_EXPORT IconvLease {
 public:
  // A descriptor converting `fromCode` to `toCode` (iconv's names); !ok() when iconv lacks one.
  IconvLease(const char* toCode, const char* fromCode);
  ~IconvLease();
  IconvLease(const IconvLease&) = delete;
  IconvLease& operator=(const IconvLease&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Valid while the lease lives; in its initial shift state when the lease starts.
  iconv_t get() const { return cd_; }

 private:
  const char* toCode_;  // outlives the lease: the callers pass literals
  const char* fromCode_;
  iconv_t cd_;
};

}  // namespace velotrix::platform
