// IBulletinMsg: the bulletin cache. Guarded by its own locks; any thread may call it.
#pragma once

namespace velotrix {

struct DBWriteItem;

class IBulletinMsg {
 public:
  virtual ~IBulletinMsg() = default;

  // Performs a queued write of types 1, 4, 5 and 11 to 14 on MsgDB.db and ignores other types;
  // database errors are absorbed. Called by UserMsgDBThread.
  virtual void WriteToDB(const DBWriteItem& item) = 0;
};

}  // namespace velotrix
