// ICacheMyGroup: the my-group cache. Guarded by its own lock; any thread may call it.
#pragma once

namespace velotrix {

class ICacheMyGroup {
 public:
  virtual ~ICacheMyGroup() = default;

  // Writes member memberId of the cached group groupId to group.db; nothing when either is not
  // cached. Called by GroupUserInfoThread for each group member save it pops.
  virtual void SaveGroupMemberToDB(int groupId, int memberId) = 0;
};

}  // namespace velotrix
