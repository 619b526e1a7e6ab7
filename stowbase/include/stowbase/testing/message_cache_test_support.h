// Test vocabulary of the message caches: a cache root that hands out fakes of the login user,
// web-address and contact caches (and whichever message caches a test puts in), real write queues
// and a real bus, and verbs that drain the queues into the caches as the writer threads would.
// For tests only; one thread unless a test says otherwise.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bus/data_pump.h"
#include "bus/message_pump_impl.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/bulletin_msg.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/cache_qz_info.h"
#include "stowbase/chat_record.h"
#include "stowbase/datato_db.h"
#include "stowbase/friend_info.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/testing/null_cache_data.h"
#include "stowbase/testing/null_cache_friend.h"
#include "stowbase/testing/null_login_user_cache.h"

namespace velotrix::testing {

class FakeSelfUser : public NullLoginUserCache {
 public:
  int GetUserID() override { return self.userId; }
  void GetSelfInfo(FriendInfo& info) override { info = self; }

  FriendInfo self;
};

class FakeWebAddresses : public ICacheQZInfo {
 public:
  void GetQZUrls(QZUrlRecord& out) override { out = urls; }
  void GetErrorUploadUrl(std::u16string& url) override {}
  void GetSearchFriendsUrl(std::u16string& url) override {}

  QZUrlRecord urls;
};

// The contact cache as the picture caches ask it: members by contact group and the deleted
// contacts with history.
class FakeGroupMembers : public NullCacheFriend {
 public:
  bool SaveFriendToDB(int userId) override { return true; }
  void GetContactGroupMembers(int groupId, std::vector<FriendInfo>& members) override {
    for (int id : groupMembers[groupId]) {
      FriendInfo info;
      info.userId = id;
      members.push_back(info);
    }
  }
  std::vector<FriendInfo> GetDeletedContactsWithHistory() override {
    std::vector<FriendInfo> contacts;
    for (int id : deletedWithHistory) {
      FriendInfo info;
      info.userId = id;
      contacts.push_back(info);
    }
    return contacts;
  }

  std::map<int, std::vector<int>> groupMembers;
  std::vector<int> deletedWithHistory;
};

// A root whose getters return the members a test set (null for the others).
class MessageCacheRoot : public NullCacheData {
 public:
  MessageCacheRoot() { loginUser.self.userId = 1000; }

  void ReleaseAll() override {}
  void ReleaseLogOut() override {}
  int StartDBThreads() override { return 0; }
  void CloseAllDBs() override {}
  ILoginUserCache* GetLoginUserCache() override { return &loginUser; }
  ICacheQZInfo* GetCacheQZInfo(int lcid) override { return &qzInfo; }
  ICacheFriend* GetCacheFriend() override { return &friends; }
  ICacheMyGroup* GetCacheMyGroup() override { return nullptr; }
  IBulletinMsg* GetBulletinMsg() override { return bulletins; }
  IChatRecord* GetChatRecord() override { return chats; }
  ICacheMyGroupMsg* GetCacheMyGroupMsg() override { return groupMsgs; }

  FakeSelfUser loginUser;
  FakeWebAddresses qzInfo;
  FakeGroupMembers friends;
  IChatRecord* chats = nullptr;           // owned by the test
  IBulletinMsg* bulletins = nullptr;      // owned by the test
  ICacheMyGroupMsg* groupMsgs = nullptr;  // owned by the test
};

// Hands every queued message write to the root's caches as UserMsgDBThread does; returns how
// many items were written.
inline int DrainMessageQueue(IDatatoDB& queues, ICacheData& root) {
  int written = 0;
  while (const TakenWrite write = queues.TakeMessageWrite()) {
    const DBWriteItem& item = write.Item();
    const bool bulletinKind =
        item.type == DBW_ADD_BULLETIN || item.type == DBW_READ_BULLETIN ||
        item.type == DBW_READ_ALL_BULLETINS ||
        (item.type >= DBW_DELETE_BULLETIN && item.type <= DBW_DELETE_ALL_BULLETINS);
    if (bulletinKind) {
      if (root.GetBulletinMsg() != nullptr) root.GetBulletinMsg()->WriteToDB(item);
    } else if (root.GetChatRecord() != nullptr) {
      root.GetChatRecord()->WriteToDB(item);
    }
    ++written;
  }
  return written;
}

// The same for the group message queue (GroupMsgDBThread).
inline int DrainGroupMessageQueue(IDatatoDB& queues, ICacheData& root) {
  int written = 0;
  while (const TakenWrite write = queues.TakeGroupMessageWrite()) {
    if (root.GetCacheMyGroupMsg() != nullptr) root.GetCacheMyGroupMsg()->WriteToDB(write.Item());
    ++written;
  }
  return written;
}

// The items waiting in the message queue (taken out), as "type:data" with data as given.
inline std::vector<DBWriteItem> TakeMessageQueue(IDatatoDB& queues) {
  std::vector<DBWriteItem> items;
  while (const TakenWrite write = queues.TakeMessageWrite()) items.push_back(write.Item());
  return items;
}
inline std::vector<DBWriteItem> TakeGroupMessageQueue(IDatatoDB& queues) {
  std::vector<DBWriteItem> items;
  while (const TakenWrite write = queues.TakeGroupMessageWrite()) items.push_back(write.Item());
  return items;
}

// The types of the elements waiting on the bus's result queue (taken out).
inline std::vector<int> TakeUiCodes(IMessagePump& bus) {
  std::vector<int> codes;
  std::string element;
  while (bus.PopUI(&element)) {
    cache::Msg msg;
    pb::Parse(element, &msg);
    codes.push_back(msg.type());
  }
  return codes;
}

}  // namespace velotrix::testing
