/*
 * Makes the concrete cache root, message pump, write queues and peer blackboard and hands each out
 * through its interface, so tests can own and drive them without naming the implementation
 * classes. Every factory call builds a new object that the caller owns, and nothing is kept or
 * shared between calls. The peer blackboard gets its links from a local stub, while the cache root
 * is built from the options the test passes in.
 */
#include "stowbase/testing/factory.h"

#include <utility>

#include "bus/data_pump.h"
#include "bus/message_pump_impl.h"
#include "cache/cache_data_impl.h"
#include "cache/cache_links.h"
#include "cache/cache_p2p_impl.h"
#include "public/name_collation.h"

namespace velotrix::testing {
namespace {

// The blackboard asks its links for the transfer maximum only; everything else answers as
// without a login.
class BlackboardLinks final : public CacheLinks {
 public:
  // The function runs again at each TransferMax() call, so a test can change the limit after the
  // blackboard is built. It must not be empty, since calling an empty std::function throws.
  explicit BlackboardLinks(std::function<int()> transferMax)
      : transferMax_(std::move(transferMax)) {}

  std::shared_ptr<CUserDBAccess> UserDb() override { return nullptr; }
  std::shared_ptr<CGroupDBAccess> GroupDb() override { return nullptr; }
  void QueueFriendSave(int) override {}
  void QueueGroupMemberSave(int, int) override {}
  // Besides TransferMax(), this is the one answer that is not null, zero, false or empty.
  uint32_t Language() override { return kLanguageChinese; }
  int InstallType() override { return 0; }
  int FriendMax() override { return 0; }
  int BlackMax() override { return 0; }
  int RecentMax() override { return 0; }
  int UserGroupMax() override { return 0; }
  int TransferMax() override { return transferMax_(); }
  std::string PersonInfoUrlTemplate() override { return std::string(); }
  int OwnUserId() override { return 0; }
  int LoginPlatformType() override { return 0; }
  std::map<int, FriendInfo> AssociatedAccounts() override { return {}; }
  std::string HeadImageFolder() override { return std::string(); }
  bool HasChatHistoryWith(int) override { return false; }
  ICacheFriend* Friends() override { return nullptr; }
  ICacheGroup* ContactGroups() override { return nullptr; }
  ICacheMyGroup* MyGroups() override { return nullptr; }

 private:
  const std::function<int()> transferMax_;
};

}  // namespace

std::unique_ptr<ICacheData> NewCacheRoot(CacheRootOptions options) {
  return std::make_unique<CCacheData>(
      CacheDataOptions{.editionFolder = std::move(options.editionFolder),
                       .exeDir = std::move(options.exeDir),
                       .writeQueues = std::move(options.writeQueues),
                       .bus = std::move(options.bus)});
}

// The pointer form of the cast yields null for any other ICacheData implementation, so such a root
// answers false instead of throwing.
bool AreDBThreadsStarted(ICacheData& root) {
  auto* real = dynamic_cast<CCacheData*>(&root);
  return real != nullptr && real->AreDBThreadsStarted();
}

std::unique_ptr<IMessagePump> NewMessagePump() { return std::make_unique<MessagePump>(); }

std::unique_ptr<IDatatoDB> NewWriteQueues() { return std::make_unique<DataPump>(); }

// Anything `transferMax` captures by reference must outlive the links that hold it.
std::unique_ptr<ICacheP2P> NewPeerBlackboard(std::function<int()> transferMax) {
  return std::make_unique<CCacheP2P>(std::make_shared<BlackboardLinks>(std::move(transferMax)));
}

}  // namespace velotrix::testing
