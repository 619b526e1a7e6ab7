/*
 * Reads a seed, the accounts and related records a server starts with, from text with one record
 * per line. ParseSeed splits a line into tokens with SplitSeedLine, collects the key=value tokens
 * in a Fields, and lets the reader chosen by the first word move them into the ServerSeed. Readers
 * take keys out of Fields as they go, so whatever remains afterwards is reported as unknown. Once
 * the lines are read, CheckReferences looks for records that point at accounts the seed lacks. An
 * error at any stage discards the whole seed.
 */
#include "server_double/server_seed.h"

#include <charconv>
#include <functional>

#include "platform/file_system.h"
#include "text_lines.h"

namespace velotrix::server {
namespace detail {

// Splits at blanks outside quotes. Quotes may open in the middle of a token and are themselves
// dropped, so nickname="Alice Li" becomes the single token nickname=Alice Li.
Result<std::vector<std::string>> SplitSeedLine(std::string_view line) {
  std::vector<std::string> tokens;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos == line.size()) break;
    std::string token;
    bool quoted = false;
    for (; pos < line.size(); ++pos) {
      const char c = line[pos];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '"') {
        quoted = !quoted;
      } else if (quoted && c == '\\' && pos + 1 < line.size()) {
        // Inside quotes a backslash makes the next character literal, which is how a quote or a
        // backslash gets into a value: "p w\"2" yields p w"2. Outside quotes a backslash is an
        // ordinary character.
        token += line[++pos];
      } else {
        token += c;
      }
    }
    if (quoted) return Result<std::vector<std::string>>::Error("unterminated quote");
    // Reached for an empty quoted token as well, so "" counts as a token of its own.
    tokens.push_back(std::move(token));
  }
  return tokens;
}

}  // namespace detail

namespace {

// The key=value pairs of one record; each key is taken once by its reader, and what is left at
// the end was not understood.
class Fields {
 public:
  Status Add(const std::string& token) {
    const size_t eq = token.find('=');
    // The split is at the first '=', so a value may contain more of them. An '=' in front means an
    // empty key and is refused too.
    if (eq == std::string::npos || eq == 0)
      return Status::Error("expected key=value, got a bare word");
    // emplace leaves an existing entry alone and reports false, so a repeated key is an error and
    // not a silent override.
    if (!values_.emplace(token.substr(0, eq), token.substr(eq + 1)).second) {
      return Status::Error(token.substr(0, eq) + " given twice");
    }
    return Status::Ok();
  }

  // Moves one value out and forgets its key, which is what lets CheckAllRead tell known keys from
  // unknown ones. A missing optional key leaves *out untouched, so the caller's default stands. A
  // key with an empty value, as in "name=", counts as present.
  Status Text(const char* key, std::string* out, bool required) {
    auto it = values_.find(key);
    if (it == values_.end()) {
      return required ? Status::Error(std::string(key) + " missing") : Status::Ok();
    }
    *out = it->second;
    values_.erase(it);
    return Status::Ok();
  }

  template <typename N>
  Status Number(const char* key, N* out, bool required) {
    std::string text;
    // An absent key is settled here, either as "missing" or as fine. Going on to ParseNumber with
    // the empty text would turn every omitted optional number into "not a number".
    if (!values_.count(key)) return Text(key, &text, required);
    Status status = Text(key, &text, required);
    if (!status) return status;
    return ParseNumber(key, text, out);
  }

  // Reads a comma-separated list. For "1001,1002" the first piece is 0 to 4, start moves to 5, the
  // second piece runs to the end at 9, and start becomes 10, which ends the loop. An absent or
  // empty value adds nothing, while an empty piece as in "1,,2" is an error.
  Status Ids(const char* key, std::vector<uint32_t>* out) {
    std::string text;
    if (Status status = Text(key, &text, false); !status) return status;
    size_t start = 0;
    while (start < text.size()) {
      size_t comma = text.find(',', start);
      // Needed for the last piece: with npos left in place, comma + 1 would wrap to 0 and the loop
      // would start over.
      if (comma == std::string::npos) comma = text.size();
      uint32_t id = 0;
      if (Status status = ParseNumber(key, text.substr(start, comma - start), &id); !status) {
        return status;
      }
      out->push_back(id);
      start = comma + 1;
    }
    return Status::Ok();
  }

  // Meaningful only after the record's reader has run, since before that the known keys are still
  // here as well. The map is sorted, so the alphabetically first leftover is the one named.
  Status CheckAllRead() const {
    if (values_.empty()) return Status::Ok();
    return Status::Error("unknown key " + values_.begin()->first);
  }

 private:
  template <typename N>
  static Status ParseNumber(const char* key, std::string_view text, N* out) {
    // The type of *out sets the range: a value too big for it, or a minus sign for an unsigned
    // type, is an error just like letters are. Leading blanks and a plus sign are refused too.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
      return Status::Error(std::string(key) + ": not a number");
    }
    return Status::Ok();
  }

  std::map<std::string, std::string> values_;
};

// Fields are read in a chain that stops at the first failure, so the error returned is the
// earliest in this order and not in the order of the line. The other readers work the same way.
Status ReadUser(Fields& f, ServerSeed* seed) {
  Account account;
  Status status = f.Number("id", &account.id, true);
  if (status) status = f.Text("name", &account.name, true);
  if (status) status = f.Text("password", &account.password, true);
  if (status) status = f.Text("nickname", &account.nickname, false);
  if (status) status = f.Text("usernum", &account.userNum, false);
  if (status) status = f.Text("domain", &account.domain, false);
  if (status) status = f.Number("userface", &account.userFace, false);
  if (status) status = f.Number("loginret", &account.loginRet, false);
  if (status) status = f.Text("loginerror", &account.loginError, false);
  if (status) status = f.Number("validation", &account.validation, false);
  if (status) status = f.Text("level", &account.level, false);
  if (!status) return status;
  if (account.id == 0) return Status::Error("id 0 is no user");
  // Must come after the id is read: id=1001 without a usernum gives "1001".
  if (account.userNum.empty()) account.userNum = std::to_string(account.id);
  // Accounts are keyed by id, so the map can't catch a repeated name; this scan does. It runs
  // before the insert, so a line repeating both name and id is reported for its name.
  for (const auto& [id, other] : seed->accounts) {
    if (other.name == account.name) return Status::Error("name " + account.name + " taken");
  }
  if (!seed->accounts.emplace(account.id, account).second) {
    return Status::Error("id " + std::to_string(account.id) + " taken");
  }
  return Status::Ok();
}

Status ReadContact(Fields& f, ServerSeed* seed) {
  Contact contact;
  Status status = f.Number("owner", &contact.owner, true);
  if (status) status = f.Number("user", &contact.user, true);
  if (status) status = f.Number("group", &contact.group, false);
  if (status) status = f.Text("remark", &contact.remark, false);
  // Read as a number because from_chars has no overload for bool; any value but 0 counts as true.
  int recent = 0;
  if (status) status = f.Number("recent", &recent, false);
  contact.recent = recent != 0;
  // Stored only if every field was read, so a failed record never reaches the seed from here.
  if (status) seed->contacts.push_back(contact);
  return status;
}

Status ReadContactGroup(Fields& f, ServerSeed* seed) {
  ContactGroup group;
  Status status = f.Number("owner", &group.owner, true);
  if (status) status = f.Number("id", &group.id, true);
  if (status) status = f.Text("name", &group.name, true);
  if (status) seed->contactGroups.push_back(group);
  return status;
}

Status ReadGroup(Fields& f, ServerSeed* seed) {
  Group group;
  Status status = f.Number("id", &group.id, true);
  if (status) status = f.Text("name", &group.name, true);
  if (status) status = f.Number("creator", &group.creator, false);
  // Either list may be left out, which leaves its vector empty.
  if (status) status = f.Ids("members", &group.members);
  if (status) status = f.Ids("managers", &group.managers);
  if (status) seed->groups.push_back(group);
  return status;
}

Status ReadOffline(Fields& f, ServerSeed* seed) {
  OfflineMessage message;
  Status status = f.Number("from", &message.from, true);
  if (status) status = f.Number("to", &message.to, true);
  if (status) status = f.Text("text", &message.text, true);
  // When omitted, time keeps the value OfflineMessage starts with.
  if (status) status = f.Number("time", &message.time, false);
  if (status) seed->offline.push_back(message);
  return status;
}

Status ReadBulletin(Fields& f, ServerSeed* seed) {
  Bulletin bulletin;
  Status status = f.Number("to", &bulletin.to, true);
  if (status) status = f.Number("from", &bulletin.from, true);
  if (status) status = f.Number("group", &bulletin.group, false);
  if (status) status = f.Number("type", &bulletin.type, false);
  if (status) status = f.Text("text", &bulletin.text, true);
  if (status) status = f.Number("time", &bulletin.time, false);
  if (status) seed->bulletins.push_back(bulletin);
  return status;
}

Status ReadOfflineFile(Fields& f, ServerSeed* seed) {
  OfflineFile file;
  Status status = f.Number("from", &file.from, true);
  if (status) status = f.Number("to", &file.to, true);
  if (status) status = f.Text("name", &file.name, true);
  if (status) status = f.Number("size", &file.size, false);
  if (status) status = f.Text("localname", &file.localName, false);
  if (status) status = f.Number("time", &file.time, false);
  if (status) seed->offlineFiles.push_back(file);
  return status;
}

Status ReadAssociation(Fields& f, ServerSeed* seed) {
  Association association;
  Status status = f.Number("owner", &association.owner, true);
  if (status) status = f.Text("domain", &association.domain, true);
  if (status) status = f.Text("domainuserid", &association.domainUserId, false);
  if (status) status = f.Text("domainusername", &association.domainUserName, false);
  if (status) seed->associations.push_back(association);
  return status;
}

// Every id a record names must be an account of the seed.
Status CheckReferences(const ServerSeed& seed) {
  auto known = [&](uint32_t id) { return seed.accounts.count(id) != 0; };
  // The record kind and the id are all this message can give, as the line numbers are gone by now:
  // "contact: unknown user 9".
  auto unknown = [](const char* what, uint32_t id) {
    return Status::Error(std::string(what) + ": unknown user " + std::to_string(id));
  };
  for (const Contact& c : seed.contacts) {
    if (!known(c.owner)) return unknown("contact", c.owner);
    if (!known(c.user)) return unknown("contact", c.user);
  }
  for (const ContactGroup& g : seed.contactGroups) {
    if (!known(g.owner)) return unknown("contactgroup", g.owner);
  }
  for (const Group& g : seed.groups) {
    for (uint32_t member : g.members) {
      if (!known(member)) return unknown("group", member);
    }
  }
  for (const OfflineMessage& m : seed.offline) {
    if (!known(m.from)) return unknown("offline", m.from);
    if (!known(m.to)) return unknown("offline", m.to);
  }
  for (const Bulletin& b : seed.bulletins) {
    if (!known(b.to)) return unknown("bulletin", b.to);
  }
  for (const OfflineFile& file : seed.offlineFiles) {
    if (!known(file.from)) return unknown("offlinefile", file.from);
    if (!known(file.to)) return unknown("offlinefile", file.to);
  }
  for (const Association& a : seed.associations) {
    if (!known(a.owner)) return unknown("association", a.owner);
  }
  return Status::Ok();
}

}  // namespace

Result<ServerSeed> ParseSeed(std::string_view text) {
  using Reader = std::function<Status(Fields&, ServerSeed*)>;
  // The first word of a line picks its reader here. A new record kind needs a reader and an entry
  // in this table, and a loop in CheckReferences if it names accounts that must exist.
  const std::map<std::string, Reader, std::less<>> readers = {
      {"user", ReadUser},
      {"contact", ReadContact},
      {"contactgroup", ReadContactGroup},
      {"group", ReadGroup},
      {"offline", ReadOffline},
      {"bulletin", ReadBulletin},
      {"offlinefile", ReadOfflineFile},
      {"association", ReadAssociation},
  };
  ServerSeed seed;
  const Status read = detail::ForEachLine(text, [&](std::string_view line) {
    Result<std::vector<std::string>> tokens = detail::SplitSeedLine(line);
    if (!tokens) return tokens.status();
    // Blank lines have no tokens. Testing the first character of the first token lets a comment be
    // indented.
    if (tokens->empty() || (*tokens)[0][0] == '#') return Status::Ok();

    auto reader = readers.find((*tokens)[0]);
    if (reader == readers.end()) return Status::Error("unknown record " + (*tokens)[0]);
    Fields fields;
    Status status;
    // Starts at 1 because token 0 is the record kind. A default Status is taken as success, so the
    // loop runs until Add refuses a token.
    for (size_t i = 1; status && i < tokens->size(); ++i) status = fields.Add((*tokens)[i]);
    if (status) status = reader->second(fields, &seed);
    // Runs after the reader may already have stored its record; that does no harm, because an
    // error here makes ParseSeed return no seed at all.
    if (status) status = fields.CheckAllRead();
    return status.WithContext((*tokens)[0]);
  });
  if (!read) return Result<ServerSeed>(read);
  // Waits until all lines are read, so a contact may stand above the users it names.
  if (Status status = CheckReferences(seed); !status) return Result<ServerSeed>(status);
  return seed;
}

Result<ServerSeed> LoadSeedFile(const std::string& path) {
  Result<std::string> text =
      platform::ReadWholeFile(platform::PathText::FromNative(path), uint64_t{64} << 20);
  if (!text) return Result<ServerSeed>(text.status().WithContext(path));
  // Parse errors get the path in front just as read errors do, giving path, line, record kind and
  // cause in one message.
  return ParseSeed(*text).WithContext(path);
}

}  // namespace velotrix::server
