// ILoginUserCache: the logged-in user (its id and its own contact record). Guarded by its own
// lock; any thread may call it.
#pragma once

namespace velotrix {

struct FriendInfo;

class ILoginUserCache {
 public:
  virtual ~ILoginUserCache() = default;

  // The logged-in user's id; 0 before a login.
  virtual int GetUserID() = 0;
  // Copies the own contact record into `info`.
  virtual void GetSelfInfo(FriendInfo& info) = 0;
};

}  // namespace velotrix
