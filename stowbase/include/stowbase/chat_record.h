// IChatRecord: the chat history cache. Guarded by its own locks; any thread may call it.
#pragma once

namespace velotrix {

struct DBWriteItem;

class IChatRecord {
 public:
  virtual ~IChatRecord() = default;

  // Performs a queued write of types 0, 2, 3 and 6 to 10 on MsgDB.db and ignores other types;
  // database errors are absorbed. Called by UserMsgDBThread.
  virtual void WriteToDB(const DBWriteItem& item) = 0;
};

}  // namespace velotrix
