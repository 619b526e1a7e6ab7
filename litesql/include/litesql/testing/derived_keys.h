// Scoped uses of the derived-key seams (litesql/derived_key_seams.h), for tests and benchmarks
// that compare with connections keyed by the pass phrase alone or measure the first open in a
// process. Safe from any thread; meant for one scope at a time.
#pragma once

#include "litesql/derived_key_seams.h"

namespace litesql::testing {

// Forgets every derived key (wiping it), as in a new process: the next open of each file derives.
inline void ForgetDerivedKeys() { litesql::ForgetDerivedKeys(); }

// While one lives, every connection opened is keyed with the pass phrase, so that SQLCipher
// derives the key at its first statement as it did before the cache.
class ScopedPassphraseKeying {
 public:
  ScopedPassphraseKeying() : previous_(SetPassphraseKeying(true)) {}
  ~ScopedPassphraseKeying() { SetPassphraseKeying(previous_); }
  ScopedPassphraseKeying(const ScopedPassphraseKeying&) = delete;
  ScopedPassphraseKeying& operator=(const ScopedPassphraseKeying&) = delete;

 private:
  const bool previous_;
};

}  // namespace litesql::testing
