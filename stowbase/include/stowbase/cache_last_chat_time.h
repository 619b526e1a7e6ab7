// ICacheLastChatTime: the last-time stamps of user.db ("GBLastTime_"): per id, the moment from
// which the server still has to send what the client lacks (1 the account's bulletins, 2 the
// group bulletins and notices, a chat group's id its messages). Reads and writes go to the file;
// any thread may call it.
#pragma once

namespace velotrix {

class ICacheLastChatTime {
 public:
  virtual ~ICacheLastChatTime() = default;

  virtual void Reserved0() {}
  // The time of id 1 into *time; a missing row is written first (ids 1 and 2, time 0). False only
  // when user.db fails, *time then unchanged.
  virtual bool GetLastTime1(int* time) = 0;
  // The same for id 2.
  virtual bool GetLastTime2(int* time) = 0;
  // The time of the id into *time, 0 without a row (nothing is written). False only when user.db
  // fails.
  virtual bool GetLastTime(int id, int* time) = 0;
  // The id's row gets the time; a missing row is inserted.
  virtual void SetLastTime(int id, int time) = 0;
};

}  // namespace velotrix
