#include "db/history_db_context.h"

#include "platform/clock.h"
#include "platform/mutex.h"

namespace velotrix {
namespace {

// Stands in while the cache root has installed no context: no folder is known, so nothing opens,
// and every question has the answer of an empty cache.
class NoHistoryDBContext final : public HistoryDBContext {
 public:
  std::string GetUserDataDir() override { return {}; }
  std::string GetTempDir() override { return {}; }
  int32_t GetLanguage() override { return 2052; }
  int32_t GetServerTime() override { return static_cast<int32_t>(platform::UnixTimeSeconds()); }
  int32_t GetUserID() override { return 0; }
  FriendInfo GetFriendInfo(int32_t) override { return FriendInfo{}; }
  bool IsStranger(int32_t) override { return true; }
  bool IsVisibleStranger(int32_t) override { return false; }
  bool IsDeletedInDB(int32_t) override { return false; }
  void GetContactGroupMembers(int32_t, std::vector<FriendInfo>&) override {}
  std::vector<FriendInfo> GetDeletedContactsWithHistory() override { return {}; }
  std::map<int32_t, ContactGroupInfo> GetGroupMap() override { return {}; }
  void GetDbGroupsOfCategory1(std::vector<MyGroupInfo>&) override {}
  void GetMyGroupsOfCategory0(std::vector<MyGroupInfo>&) override {}
  int32_t IsGroupInCategory1(int32_t) override { return 0; }
  int32_t GetMyGroupInfo(int32_t, MyGroupInfo&) override { return 0; }
  std::string GetMyGroupDisplayName(int32_t, const std::string& fallback) override {
    return fallback;
  }
  std::string GetMemberDisplayName(int32_t, int32_t) override { return {}; }
};

platform::Mutex g_contextLock;
std::shared_ptr<HistoryDBContext> g_context
    VELOTRIX_GUARDED_BY(g_contextLock);  // null: none installed

}  // namespace

void SetHistoryDBContext(std::shared_ptr<HistoryDBContext> context) {
  platform::MutexLock guard(&g_contextLock);
  g_context = std::move(context);
}

std::shared_ptr<HistoryDBContext> GetHistoryDBContext() {
  platform::MutexLock guard(&g_contextLock);
  if (g_context == nullptr) return std::make_shared<NoHistoryDBContext>();
  return g_context;
}

}  // namespace velotrix
