#include "platform/accounts.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>

#include "platform/mutex.h"
#include "posix_status.h"

namespace velotrix::platform {
namespace {

// Entries larger than this are taken as a broken database rather than grown for.
constexpr size_t kMaxEntryBuffer = size_t{1} << 20;

AccountDatabase::User UserOf(const passwd& entry) {
  return {entry.pw_name != nullptr ? entry.pw_name : "", entry.pw_uid, entry.pw_gid};
}

// Calls `lookup(buffer, size)` (a getpwuid_r-style call: 0 or an errno) with a buffer grown while
// it says ERANGE; the last result.
template <typename Lookup>
int WithGrowingBuffer(std::vector<char>& buffer, Lookup lookup) {
  buffer.resize(4096);
  for (;;) {
    const int error = lookup(buffer.data(), buffer.size());
    if (error != ERANGE || buffer.size() >= kMaxEntryBuffer) return error;
    buffer.resize(buffer.size() * 2);
  }
}

// The entry that `lookUp` (getpwuid_r or getgrgid_r) finds for `key`, its texts in `buffer`;
// nullopt when none is listed.
template <typename Entry, typename Key>
Result<std::optional<Entry>> FindEntry(const std::string& database, std::vector<char>& buffer,
                                       int (*lookUp)(Key, Entry*, char*, size_t, Entry**),
                                       Key key) {
  Entry entry{};
  Entry* found = nullptr;
  const int error = WithGrowingBuffer(
      buffer, [&](char* data, size_t size) { return lookUp(key, &entry, data, size, &found); });
  // ENOENT and the like mean "not listed" for some NSS modules.
  if (error != 0 && error != ENOENT && error != ESRCH) {
    return detail::ErrnoStatus("cannot read " + database, error);
  }
  if (found == nullptr) return std::optional<Entry>();
  return std::optional<Entry>(entry);
}

class SystemAccountDatabase final : public AccountDatabase {
 public:
  Result<std::optional<User>> FindUser(uid_t uid) const override {
    std::vector<char> buffer;
    Result<std::optional<passwd>> entry =
        FindEntry("the user database", buffer, &::getpwuid_r, uid);
    if (!entry.ok()) return entry.status();
    return *entry ? std::optional<User>(UserOf(**entry)) : std::nullopt;
  }

  Result<std::optional<Group>> FindGroup(gid_t gid) const override {
    std::vector<char> buffer;
    Result<std::optional<group>> entry =
        FindEntry("the group database", buffer, &::getgrgid_r, gid);
    if (!entry.ok()) return entry.status();
    std::optional<Group> result;
    if (*entry) {
      result.emplace();
      result->name = (*entry)->gr_name != nullptr ? (*entry)->gr_name : "";
      for (char** member = (*entry)->gr_mem; member != nullptr && *member != nullptr; ++member) {
        result->members.emplace_back(*member);
      }
    }
    return result;
  }

  Result<std::vector<User>> AllUsers() const override {
    MutexLock guard(&listLock_);
    ::setpwent();
    std::vector<User> users;
    std::vector<char> buffer;
    int error = 0;
    for (;;) {
      passwd entry{};
      passwd* found = nullptr;
      error = WithGrowingBuffer(buffer, [&](char* data, size_t size) {
        return ::getpwent_r(&entry, data, size, &found);
      });
      if (error != 0 || found == nullptr) break;
      users.push_back(UserOf(entry));
    }
    ::endpwent();
    // ENOENT marks the end of the list; anything else cut it short.
    if (error != 0 && error != ENOENT) {
      return detail::ErrnoStatus("cannot read the user list", error);
    }
    return users;
  }

 private:
  mutable Mutex listLock_;  // the process's one position in the user list
};

}  // namespace

const AccountDatabase& SystemAccounts() {
  // Never destroyed: callers may run during the process's exit.
  static const SystemAccountDatabase* const accounts = new SystemAccountDatabase();
  return *accounts;
}

Status CheckGroupIsTheUsersAlone(const AccountDatabase& accounts, uid_t uid, gid_t gid) {
  const std::string gidText = "(gid " + std::to_string(gid) + ")";
  Result<std::optional<AccountDatabase::User>> user = accounts.FindUser(uid);
  if (!user.ok()) return user.status().WithContext("its group " + gidText);
  if (!*user) {
    return Status::Error("its group " + gidText +
                         " cannot be told to be the user's alone: the user " + "(uid " +
                         std::to_string(uid) + ") is not in the user database");
  }
  Result<std::optional<AccountDatabase::Group>> group = accounts.FindGroup(gid);
  if (!group.ok()) return group.status().WithContext("its group " + gidText);
  if (!*group) {
    return Status::Error("its group " + gidText + " is not in the group database");
  }
  const std::string named = "its group \"" + (*group)->name + "\" " + gidText;
  if ((*user)->primaryGroup != gid) return Status::Error(named + " is not the user's own group");
  std::string others;
  for (const std::string& member : (*group)->members) {
    if (member == (*user)->name) continue;
    others += (others.empty() ? "" : ", ") + member;
  }
  if (!others.empty()) return Status::Error(named + " lists other members (" + others + ")");
  Result<std::vector<AccountDatabase::User>> all = accounts.AllUsers();
  if (!all.ok()) return all.status().WithContext(named);
  bool userListed = false;
  for (const AccountDatabase::User& listed : *all) {
    if (listed.uid == uid) {
      userListed = true;
    } else if (listed.primaryGroup == gid) {
      return Status::Error(named + " is also the primary group of \"" + listed.name + "\"");
    }
  }
  // A source that does not list its users (a directory service without enumeration) gives a
  // list that may lack anyone, the user included: it cannot show that nobody else has the group.
  if (!userListed) {
    return Status::Error(named + " cannot be told to be the user's alone: the user list read " +
                         "lacks the user \"" + (*user)->name + "\", so it is not whole");
  }
  return Status::Ok();
}

}  // namespace velotrix::platform
