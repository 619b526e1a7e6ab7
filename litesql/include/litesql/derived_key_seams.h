// The seams of the per-process cache of derived database keys, which tests and benchmarks fill
// (litesql/testing/derived_keys.h) to compare with connections keyed by the pass phrase alone or to
// measure the first open in a process. Shipped code never calls them. Safe from any thread; meant
// for one scope at a time.
#pragma once

namespace litesql {

// Forgets every derived key (wiping it), as in a new process: the next open of each file derives.
void ForgetDerivedKeys();

// While on, every connection opened is keyed with the pass phrase, so that SQLCipher derives the
// key at its first statement itself. Turns it on or off; whether it was on.
bool SetPassphraseKeying(bool on);

}  // namespace litesql
