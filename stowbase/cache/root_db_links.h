// What the database access objects ask of the caches, answered through one cache root: their
// folders, the edition, the language, the logged-in account and its contacts and groups. Installed
// by the root for the process-wide access objects and removed when it goes. Safe from any thread.
#pragma once

#include <string>

namespace velotrix {

class ICacheData;

namespace detail {

// Makes `root` (which must outlive the installation) the links of the access objects that are
// created from now on: common.db, sys.db, user.db and the four history databases. `exeDir` is the
// running program's folder with its ending "\" (empty: the real one), where the sounds are found.
void InstallRootDBLinks(ICacheData* root, const std::u16string& exeDir);
// Installs no links in place of the root's (nothing opens until the next installation).
void RemoveRootDBLinks();

}  // namespace detail
}  // namespace velotrix
