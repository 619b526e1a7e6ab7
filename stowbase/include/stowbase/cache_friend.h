// ICacheFriend: the contact cache. Guarded by its own lock; any thread may call it.
#pragma once

namespace velotrix {

class ICacheFriend {
 public:
  virtual ~ICacheFriend() = default;

  // Writes the cached contact userId to user.db; nothing when the id is not cached. Called by
  // UserInfoThread for each friend save it pops.
  virtual void SaveFriendToDB(int userId) = 0;
};

}  // namespace velotrix
