// ICacheMyGroupMsg: the my-group message cache. Guarded by its own lock; any thread may call it.
#pragma once

namespace velotrix {

struct DBWriteItem;

class ICacheMyGroupMsg {
 public:
  virtual ~ICacheMyGroupMsg() = default;

  // Performs a queued write of types 15 to 19 and 21 on groupmsg.db and ignores type 20 and other
  // types; database errors are absorbed. Called by GroupMsgDBThread.
  virtual void WriteToDB(const DBWriteItem& item) = 0;
};

}  // namespace velotrix
