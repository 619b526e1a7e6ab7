// The data manager's real objects for the tests of other libraries, which reach them through
// their interfaces only: the cache root, the bus, the write queues and the peer blackboard. Tests
// link stowbase_testing, which carries the data manager's parts but not its entry points, so a
// test may load libstowbase.so beside it. Each object is as safe from any thread as in the
// library; the functions may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "stowbase/cache_data.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/datato_db.h"
#include "stowbase/message_pump.h"

namespace velotrix::testing {

struct CacheRootOptions {
  // Native folder that holds "pro.dat"; empty: the running program's folder.
  std::string editionFolder;
  // The running program's folder with its ending "\" (UTF-16), where the skin and sound folders
  // are found; empty: the real one.
  std::u16string exeDir;
  // The write queues the sub-caches queue to and the writer threads drain; empty: queues of the
  // root's own. Looked up on each use; what it returns must outlive the root.
  std::function<IDatatoDB*()> writeQueues;
  // The bus the sub-caches post to, where the writer threads report a refused write on the result
  // queue; empty: a bus of the root's own. Looked up on each use; must outlive the root.
  std::function<IMessagePump*()> bus;
};

// The cache root the library makes, with its sub-caches, data folders (under VELOTRIX_HOME),
// databases and four writer threads (started by StartDBThreads). It makes the process-wide
// database access objects its own while it lives: one root at a time. Never null.
std::unique_ptr<ICacheData> NewCacheRoot(CacheRootOptions options = {});

// Whether the writer threads of `root` (made by NewCacheRoot) have been started since they last
// stopped.
bool AreDBThreadsStarted(ICacheData& root);

// The bus of the library, empty. Its Release deletes it: never called while the unique_ptr owns
// it.
std::unique_ptr<IMessagePump> NewMessagePump();

// The four write queues of the library, empty.
std::unique_ptr<IDatatoDB> NewWriteQueues();

// The peer-to-peer blackboard of the library, empty, whose links answer the most transfers at
// once with one peer through `transferMax` (called on every IsTransferLimitReached, from the
// caller's thread; it must be safe from any thread that asks).
std::unique_ptr<ICacheP2P> NewPeerBlackboard(std::function<int()> transferMax);

}  // namespace velotrix::testing
