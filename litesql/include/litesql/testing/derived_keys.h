// Seams of the per-process cache of derived database keys, for tests and benchmarks that compare
// with connections keyed by the pass phrase alone or measure the first open in a process. Safe
// from any thread; meant for one scope at a time.
#pragma once

namespace litesql::testing {

// Forgets every derived key (wiping it), as in a new process: the next open of each file derives.
void ForgetDerivedKeys();

// While one lives, every connection opened is keyed with the pass phrase, so that SQLCipher
// derives the key at its first statement as it did before the cache.
class ScopedPassphraseKeying {
 public:
  ScopedPassphraseKeying();
  ~ScopedPassphraseKeying();
  ScopedPassphraseKeying(const ScopedPassphraseKeying&) = delete;
  ScopedPassphraseKeying& operator=(const ScopedPassphraseKeying&) = delete;
};

}  // namespace litesql::testing
