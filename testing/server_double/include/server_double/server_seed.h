// ServerSeed: the accounts, contact lists, contact groups, groups and offline messages that the
// stand-in server starts with, read from a seed text. Plain values; no threading rule.
//
// One record per line, "<kind> key=value ...", values in double quotes when they hold blanks
// ("\"" and "\\" escape inside quotes); "#" starts a comment line:
//   user id=1001 name=alice password=pw1 nickname="Alice Li" domain=trade.example
//   contact owner=1001 user=1002 group=0 remark=Bobby recent=1
//   contactgroup owner=1001 id=7 name=Customers
//   group id=5001 name="Trade partners" creator=1001 members=1001,1002 managers=1002
//   offline from=1002 to=1001 text="while you were away" time=1700000000
//   bulletin to=1001 from=1002 type=1 text="Service notice" time=1700000000 group=5001
//   offlinefile from=1002 to=1001 name=plan.doc size=4096 localname=srv-1 time=1700000000
//   association owner=1001 domain=shop.example domainuserid=u7 domainusername=alice7
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace velotrix::server {

struct Account {
  uint32_t id = 0;
  std::string name;      // the login name ("username" of LOGIN)
  std::string password;  // compared with "userpass"; never logged
  std::string nickname;
  std::string userNum;  // "usernum"; the decimal id when the seed gives none
  std::string domain;   // trade platform; empty: any domain logs in
  int32_t userFace = 0;
  // The "ret" that LOGIN answers with the right password: 0 logs in; another value is refused
  // with that code (a disabled or expired account) and `loginError` as "errormsg".
  int32_t loginRet = 0;
  std::string loginError;
  int32_t validation = 0;  // how the account takes friend requests: 0 open, 1 asks, 2 refuses
  std::string level;       // the member level GET_MEMBER_LEVEL answers
};

struct Contact {
  uint32_t owner = 0;
  uint32_t user = 0;
  int32_t group = 0;  // contact group of the owner: 0 friends, 5 blocked, 4999 strangers
  std::string remark;
  bool recent = false;  // also in the owner's recent-contact list
};

struct ContactGroup {
  uint32_t owner = 0;
  int32_t id = 0;
  std::string name;
};

struct Group {
  uint32_t id = 0;
  std::string name;
  uint32_t creator = 0;
  std::vector<uint32_t> members;
  std::vector<uint32_t> managers;
};

struct OfflineMessage {
  uint32_t from = 0;
  uint32_t to = 0;
  std::string text;
  uint32_t time = 0;  // seconds since 1970; 0: the server's time when it is fetched
};

// A bulletin waiting for `to`: of the service, or of a group when `group` is not 0.
struct Bulletin {
  uint32_t to = 0;
  uint32_t from = 0;
  uint32_t group = 0;
  int32_t type = 1;
  std::string text;
  uint32_t time = 0;
};

// A file waiting on the file server for `to`, sent to `to` alone or, when `group` is not 0, to
// the members of that group.
struct OfflineFile {
  uint32_t from = 0;
  uint32_t to = 0;
  std::string name;
  uint32_t size = 0;
  std::string localName;  // the file server's name of it
  uint32_t group = 0;
  uint32_t time = 0;  // when it was offered (seconds since 1970); 0: when the server started
};

// An account of another trade platform associated with `owner`.
struct Association {
  uint32_t owner = 0;
  std::string domain;
  std::string domainUserId;
  std::string domainUserName;
};

struct ServerSeed {
  std::map<uint32_t, Account> accounts;  // by id
  std::vector<Contact> contacts;
  std::vector<ContactGroup> contactGroups;
  std::vector<Group> groups;
  std::vector<OfflineMessage> offline;  // oldest first
  std::vector<Bulletin> bulletins;      // oldest first
  std::vector<OfflineFile> offlineFiles;
  std::vector<Association> associations;
};

// Reads a seed text. An error names the line and what is wrong with it ("line 3: user: id
// missing"); unknown keys are errors too, so a misspelt key does not pass silently.
Result<ServerSeed> ParseSeed(std::string_view text);
// ParseSeed of a file's contents; the error names the file.
Result<ServerSeed> LoadSeedFile(const std::string& path);

namespace detail {
// Splits one line into blank-separated tokens, a quoted stretch staying within its token:
// `a=1 b="x y" c` -> {"a=1", "b=x y", "c"}. An error for an unterminated quote.
Result<std::vector<std::string>> SplitSeedLine(std::string_view line);
}  // namespace detail

}  // namespace velotrix::server
