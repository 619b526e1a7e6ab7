// ICacheTConfig: the limits and image addresses of sys.db's configuration row ("Config_"), loaded
// once; read-only afterwards, so any thread may call it. A value that could not be read is 0 or
// empty.
#pragma once

#include <string>

namespace velotrix {

class ICacheTConfig {
 public:
  virtual ~ICacheTConfig() = default;

  virtual void Reserved0() {}
  virtual int GetFriendMax() = 0;
  virtual int GetUserGroupMax() = 0;
  virtual int GetRecentMax() = 0;
  virtual int GetBlackMax() = 0;
  virtual int GetGroupUserMax() = 0;
  virtual int GetCGroupMax() = 0;
  virtual int GetAddGroupMax() = 0;
  virtual int GetPicHeight() = 0;
  virtual int GetPicWeight() = 0;  // the picture width limit
  virtual void GetHttpFaceUploadUrl(std::string& url) = 0;
  virtual void GetHttpFaceDownloadUrl(std::string& url) = 0;
};

}  // namespace velotrix
