#include "platform/accounts.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/mutex.h"
#include "platform/unique_fd.h"
#include "posix_status.h"

namespace velotrix::platform {
namespace {

constexpr char kUserDatabase[] = "the user database";
constexpr char kGroupDatabase[] = "the group database";

// Entries larger than this are taken as a broken database rather than grown for.
constexpr size_t kMaxEntryBuffer = size_t{1} << 20;

// The process's one position in each listing (setpwent, setgrent), whichever object reads it.
Mutex listPositionLock;

AccountDatabase::User UserOf(const passwd& entry) {
  return {entry.pw_name != nullptr ? entry.pw_name : "", entry.pw_uid, entry.pw_gid};
}

AccountDatabase::Group GroupOf(const group& entry) {
  AccountDatabase::Group result;
  result.name = entry.gr_name != nullptr ? entry.gr_name : "";
  result.gid = entry.gr_gid;
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
    result.members.emplace_back(*member);
  }
  return result;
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

// Ok when a byte of `file` can be read (or it is empty): the files source reads it, and NSS
// takes a source it cannot read for one that lists nothing.
Status CheckReadable(const char* database, const std::string& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  int error = fd.IsValid() ? 0 : errno;
  char byte = 0;
  while (error == 0 && ::read(fd.Get(), &byte, 1) < 0) {
    if (errno != EINTR) error = errno;
  }
  if (error == 0) return Status::Ok();
  return detail::ErrnoStatus(std::string(database) + " cannot be read:", file, error);
}

// The entry that `lookUp` (getpwuid_r or getgrgid_r) finds for `key`, its texts in `buffer`;
// nullopt when none is listed.
template <typename Entry, typename Key>
Result<std::optional<Entry>> FindEntry(const char* database, std::vector<char>& buffer,
                                       int (*lookUp)(Key, Entry*, char*, size_t, Entry**),
                                       Key key) {
  Entry entry{};
  Entry* found = nullptr;
  const int error = WithGrowingBuffer(
      buffer, [&](char* data, size_t size) { return lookUp(key, &entry, data, size, &found); });
  // ENOENT and the like mean "not listed" for some NSS modules.
  if (error != 0 && error != ENOENT && error != ESRCH) {
    return detail::ErrnoStatus(std::string(database) + " cannot be read", error);
  }
  if (found == nullptr) return std::optional<Entry>();
  return std::optional<Entry>(entry);
}

// Every entry of a listing (getpwent_r or getgrent_r between `open` and `close`), each turned
// into a record by `convert`; an error naming `list` when it ends early.
template <typename Entry, typename Record>
Result<std::vector<Record>> ListEntries(const char* list, void (*open)(), void (*close)(),
                                        int (*next)(Entry*, char*, size_t, Entry**),
                                        Record (*convert)(const Entry&)) {
  MutexLock guard(&listPositionLock);
  open();
  std::vector<Record> records;
  std::vector<char> buffer;
  int error = 0;
  for (;;) {
    Entry entry{};
    Entry* found = nullptr;
    error = WithGrowingBuffer(
        buffer, [&](char* data, size_t size) { return next(&entry, data, size, &found); });
    if (error != 0 || found == nullptr) break;
    records.push_back(convert(entry));
  }
  close();
  // ENOENT marks the end of the list; anything else cut it short.
  if (error != 0 && error != ENOENT) {
    return detail::ErrnoStatus(std::string(list) + " cannot be read", error);
  }
  return records;
}

class SystemAccountDatabase final : public AccountDatabase {
 public:
  explicit SystemAccountDatabase(LocalAccountFiles files) : files_(std::move(files)) {}

  Result<std::optional<User>> FindUser(uid_t uid) const override {
    if (Status readable = CheckReadable(kUserDatabase, files_.users); !readable.ok()) {
      return readable;
    }
    std::vector<char> buffer;
    Result<std::optional<passwd>> entry = FindEntry(kUserDatabase, buffer, &::getpwuid_r, uid);
    if (!entry.ok()) return entry.status();
    return *entry ? std::optional<User>(UserOf(**entry)) : std::nullopt;
  }

  Result<std::optional<Group>> FindGroup(gid_t gid) const override {
    if (Status readable = CheckReadable(kGroupDatabase, files_.groups); !readable.ok()) {
      return readable;
    }
    std::vector<char> buffer;
    Result<std::optional<group>> entry = FindEntry(kGroupDatabase, buffer, &::getgrgid_r, gid);
    if (!entry.ok()) return entry.status();
    return *entry ? std::optional<Group>(GroupOf(**entry)) : std::nullopt;
  }

  Result<std::vector<User>> AllUsers() const override {
    if (Status readable = CheckReadable(kUserDatabase, files_.users); !readable.ok()) {
      return readable;
    }
    return ListEntries("the user list", &::setpwent, &::endpwent, &::getpwent_r, &UserOf);
  }

  Result<std::vector<Group>> AllGroups() const override {
    if (Status readable = CheckReadable(kGroupDatabase, files_.groups); !readable.ok()) {
      return readable;
    }
    return ListEntries("the group list", &::setgrent, &::endgrent, &::getgrent_r, &GroupOf);
  }

 private:
  const LocalAccountFiles files_;
};

// `names` joined with ", ".
std::string Listed(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

const AccountDatabase& SystemAccounts() {
  // Never destroyed: callers may run during the process's exit.
  static const SystemAccountDatabase* const accounts =
      new SystemAccountDatabase(LocalAccountFiles{});
  return *accounts;
}

std::unique_ptr<AccountDatabase> SystemAccountsCheckingFiles(LocalAccountFiles files) {
  return std::make_unique<SystemAccountDatabase>(std::move(files));
}

Status CheckGroupIsTheUsersAlone(const AccountDatabase& accounts, uid_t uid, gid_t gid) {
  const std::string gidText = "(gid " + std::to_string(gid) + ")";
  Result<std::optional<AccountDatabase::User>> user = accounts.FindUser(uid);
  if (!user.ok()) return user.status().WithContext("its group " + gidText);
  if (!*user) {
    return Status::Error("its group " + gidText +
                         " cannot be told to be the user's alone: the user (uid " +
                         std::to_string(uid) + ") is not in the user database");
  }
  Result<std::optional<AccountDatabase::Group>> group = accounts.FindGroup(gid);
  if (!group.ok()) return group.status().WithContext("its group " + gidText);
  if (!*group) {
    return Status::Error("its group " + gidText + " is not in the group database");
  }
  const std::string named = "its group \"" + (*group)->name + "\" " + gidText;
  if ((*user)->primaryGroup != gid) return Status::Error(named + " is not the user's own group");
  const std::string cannotTell = named + " cannot be told to be the user's alone: ";

  // A lookup gives the first entry of the id only: a later entry, in the same source or another,
  // may list members of its own.
  Result<std::vector<AccountDatabase::Group>> groups = accounts.AllGroups();
  if (!groups.ok()) return groups.status().WithContext(named);
  bool groupListed = false;
  std::vector<std::string> others;
  for (const AccountDatabase::Group& entry : *groups) {
    if (entry.gid != gid) continue;
    groupListed = true;
    for (const std::string& member : entry.members) {
      if (member == (*user)->name) continue;
      others.push_back(entry.name == (*group)->name ? member
                                                    : member + " in \"" + entry.name + "\"");
    }
  }
  // A source that does not list its entries (a directory service without enumeration) gives a
  // list that may lack any of them: it cannot show that no entry names another member.
  if (!groupListed) {
    return Status::Error(cannotTell + "the group list cannot be read whole (it lacks the group)");
  }
  if (!others.empty())
    return Status::Error(named + " lists other members (" + Listed(others) + ")");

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
  if (!userListed) {
    return Status::Error(cannotTell + "the user list cannot be read whole (it lacks the user \"" +
                         (*user)->name + "\")");
  }
  return Status::Ok();
}

}  // namespace velotrix::platform
