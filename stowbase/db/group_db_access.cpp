/*
 * Keeps groups, categories, pictures and members in group.db through ORM row objects, with
 * fields::LoadRow and fields::StoreRow copying between the rows and the plain info structs. Group,
 * category and picture operations go through Run, which holds a shared connection and turns an ORM
 * exception into false. Member operations work on memberRows_ under memberLock_, taken before
 * Database() may open the file under openLock_. LoadGroupUserList fills those rows, and
 * SaveGroupMember writes the table and the rows together. The rows stay paired with memberRowsDb_,
 * the connection they write through, so the two change together and Close drops both.
 */
#include "db/group_db_access.h"

#include <algorithm>
#include <mutex>

#include "db/record_rows.h"
#include "db/shared_access.h"
#include "litesql/datasource.h"
#include "public/number_text.h"

namespace velotrix {
namespace {

using GroupDatabase::GroupCategory;
using GroupDatabase::GroupDetail;
using GroupDatabase::GroupPIC;
using GroupDatabase::GroupUserList;

// constinit makes the slot ready before any dynamic initialiser runs, so GetInstance does not
// depend on the initialisation order of other globals.
constinit db::SharedAccessSlot<CGroupDBAccess> instanceSlot(
    &detail::NewWithHistoryLinks<CGroupDBAccess>);

// Widens the 32-bit id the way the columns store it before comparing: -1 becomes 4294967295.
// Comparing the two integers directly would extend the sign and never match a negative id.
bool SameId(int64_t stored, int32_t id) { return stored == db::WidenUserId(id); }

MyGroupInfo ToInfo(const GroupDetail& row) {
  MyGroupInfo info;
  fields::LoadRow(row, info);
  return info;
}

void ToRow(const MyGroupInfo& info, GroupDetail& row) { fields::StoreRow(info, row); }

// Throws the ORM's exceptions.
void InsertGroup(const GroupDatabase::GroupDB& db, const MyGroupInfo& info) {
  // A row object built on the database stands for no stored row yet, so its update() inserts one.
  // Rows that came from a select are rewritten in place by the same call.
  GroupDetail row(db);
  ToRow(info, row);
  row.update();
}

GroupMemberInfo ToInfo(const GroupUserList& row) {
  GroupMemberInfo info;
  fields::LoadRow(row, info);
  return info;
}

// Every listed column but allowModifyGroupNickName_, which only the server's group list sets.
void ToRow(const GroupMemberInfo& info, GroupUserList& row) { fields::StoreRow(info, row); }

bool IsMember(const GroupUserList& row, int32_t groupId, int32_t userId) {
  return SameId(row.groupID, groupId) && SameId(row.userID, userId);
}

}  // namespace

std::shared_ptr<CGroupDBAccess> CGroupDBAccess::GetInstance() {
  // The local shared pointer keeps the object alive through the open below, even when another
  // thread releases the instance in between.
  std::shared_ptr<CGroupDBAccess> access = instanceSlot.Get();
  // Outside the slot's lock: the open takes the object's, and its links reach the caches.
  if (access != nullptr) access->db_.OpenFirstTime();
  return access;
}

void CGroupDBAccess::ReleaseInstance(CGroupDBAccess* instance) {
  instanceSlot.CloseOrRelease(instance, [](CGroupDBAccess& access) { access.Close(); });
}

void CGroupDBAccess::SetInstanceLockWaitDeadline(uint64_t deadlineMicros) {
  // Peek leaves an empty slot empty; Get would create an instance just to hand it a deadline.
  if (const std::shared_ptr<CGroupDBAccess> access = instanceSlot.Peek()) {
    access->SetLockWaitDeadline(deadlineMicros);
  }
}

// The folder callback runs at each open, not here, so a folder that becomes known later is picked
// up. It dereferences links_, which is why null links are replaced first and links_ is declared
// before db_.
CGroupDBAccess::CGroupDBAccess(std::shared_ptr<HistoryDBLinks> links)
    : links_(links != nullptr ? std::move(links) : GetHistoryDBLinks()),
      db_(&openLock_, db::OpenRecipe<GroupDatabase::GroupDB>{
                          .fileName = u"group.db",
                          .folder = [this] { return links_->GetUserDataDir(); },
                      }) {}

CGroupDBAccess::~CGroupDBAccess() {
  // The member rows refer to the database: they go first.
  CAutoLock guard(&memberLock_);
  // Members are destroyed in reverse order of declaration, which would let memberRowsDb_ go before
  // memberRows_. Clearing by hand gives the order the rows need.
  memberRows_.clear();
  memberRowsDb_.reset();
}

bool CGroupDBAccess::Open() { return db_.Open(); }

std::shared_ptr<GroupDatabase::GroupDB> CGroupDBAccess::Database() { return db_.Get(); }

void CGroupDBAccess::Close() {
  // This local reference keeps the connection alive after memberRowsDb_ is reset, so the
  // compaction below still has a database to work on.
  const std::shared_ptr<GroupDatabase::GroupDB> db = db_.Close();
  {
    // The block ends before the compaction, so member look-ups do not wait on memberLock_ while
    // the file is rewritten.
    CAutoLock guard(&memberLock_);
    memberRows_.clear();
    memberRowsDb_.reset();
  }
  if (db == nullptr) return;
  // A compaction that fails still closes the file: the next account must not find this one's.
  // Operations still running on it keep it until they end.
  (void)db::CompactAtClose(*db, db_.FileName());
}

// With groups 1 and 2 stored and 2 and 3 listed, the first pass moves 1 to category 5, then the
// second rewrites 2 and inserts 3. Both passes use the one snapshot read at the start.
bool CGroupDBAccess::SyncMyGroups(const std::vector<MyGroupInfo>& groups) {
  return Run([&](const GroupDatabase::GroupDB& db) {
    std::vector<GroupDetail> rows = litesql::select<GroupDetail>(db).all();
    for (GroupDetail& row : rows) {
      const bool listed = std::any_of(groups.begin(), groups.end(), [&](const MyGroupInfo& g) {
        return SameId(row.groupID, g.groupId);
      });
      if (listed) continue;
      // Only the category changes; the name, note and other columns of a group that left the list
      // stay readable.
      row.groupCategoryID = MYGROUP_CATEGORY_FORMER2;
      row.update();
    }
    for (const MyGroupInfo& group : groups) {
      const auto stored = std::find_if(rows.begin(), rows.end(), [&](const GroupDetail& row) {
        return SameId(row.groupID, group.groupId);
      });
      if (stored == rows.end()) {
        InsertGroup(db, group);
      } else {
        // Filling the selected row keeps its identity in the table, so the update replaces that
        // row instead of adding another.
        ToRow(group, *stored);
        stored->update();
      }
    }
  });
}

// Same match and rewrite as one step of SyncMyGroups, but the other stored groups keep their
// category.
bool CGroupDBAccess::SaveMyGroup(const MyGroupInfo& group) {
  return Run([&](const GroupDatabase::GroupDB& db) {
    std::vector<GroupDetail> rows = litesql::select<GroupDetail>(db).all();
    const auto stored = std::find_if(rows.begin(), rows.end(), [&](const GroupDetail& row) {
      return SameId(row.groupID, group.groupId);
    });
    if (stored == rows.end()) {
      InsertGroup(db, group);
    } else {
      ToRow(group, *stored);
      stored->update();
    }
  });
}

int32_t CGroupDBAccess::GetMyGroup(int32_t groupId, MyGroupInfo& out) {
  // Declared outside the lambda so that the row count can be judged after the run, before `out` is
  // written.
  std::vector<GroupDetail> rows;
  const bool ran = Run([&](const GroupDatabase::GroupDB& db) {
    rows = litesql::select<GroupDetail>(db, GroupDetail::GroupID == db::WidenUserId(groupId)).all();
  });
  // Two rows of one id (an old file) cannot tell which is the group: neither is trusted.
  if (!ran || rows.size() != 1) return 0;
  out = ToInfo(rows.front());
  return 1;
}

bool CGroupDBAccess::GetMyGroupsOfCategory(int32_t selector, std::vector<MyGroupInfo>& out) {
  // Selectors the switch does not name leave this expression empty, and an empty condition selects
  // every row.
  litesql::Expr condition;
  switch (selector) {
    case 0:
      condition = GroupDetail::GroupCategoryID == MYGROUP_CATEGORY_MEMBER;
      break;
    case 1:
      condition = GroupDetail::GroupCategoryID == MYGROUP_CATEGORY_FORMER2 ||
                  GroupDetail::GroupCategoryID == MYGROUP_CATEGORY_FORMER;
      break;
    case MYGROUP_CATEGORY_FORMER2:
    case MYGROUP_CATEGORY_FORMER:
      condition = GroupDetail::GroupCategoryID == selector;
      break;
    default:
      break;
  }
  return Run([&](const GroupDatabase::GroupDB& db) {
    const std::vector<GroupDetail> rows = litesql::select<GroupDetail>(db, condition).all();
    // Entries the caller already holds survive when something is found: 99 held and 2 and 3 picked
    // gives 99, 2, 3. The select finishes before `out` is touched, so an error in it leaves the
    // list alone.
    if (rows.empty()) out.clear();
    for (const GroupDetail& row : rows) out.push_back(ToInfo(row));
  });
}

bool CGroupDBAccess::DeleteMyGroup(int32_t groupId) {
  return Run([&](const GroupDatabase::GroupDB& db) {
    // Deleting by condition removes every row of the id, duplicates included.
    db.delete_(std::string(GroupDetail::table__), GroupDetail::GroupID == db::WidenUserId(groupId));
  });
}

bool CGroupDBAccess::SetGroupCategory(const GroupCategoryInfo& category) {
  return Run([&](const GroupDatabase::GroupDB& db) {
    std::vector<GroupCategory> rows = litesql::select<GroupCategory>(db).all();
    // Category ids are compared and stored as they stand, without the widening that group and user
    // ids get.
    const auto stored = std::find_if(rows.begin(), rows.end(), [&](const GroupCategory& row) {
      return row.groupCategoryID == category.categoryId;
    });
    if (stored != rows.end()) {
      stored->groupCategoryID = category.categoryId;
      stored->groupCategoryName = category.name;
      stored->update();
      return;
    }
    GroupCategory row(db);
    row.groupCategoryID = category.categoryId;
    row.groupCategoryName = category.name;
    row.update();
  });
}

bool CGroupDBAccess::DeleteGroupCategory(int32_t categoryId) {
  return Run([&](const GroupDatabase::GroupDB& db) {
    db.delete_(std::string(GroupCategory::table__), GroupCategory::GroupCategoryID == categoryId);
  });
}

bool CGroupDBAccess::SetGroupPicture(const GroupPictureInfo& picture) {
  return Run([&](const GroupDatabase::GroupDB& db) {
    std::vector<GroupPIC> rows = litesql::select<GroupPIC>(db).all();
    const auto stored = std::find_if(rows.begin(), rows.end(), [&](const GroupPIC& row) {
      return SameId(row.groupID, picture.groupId);
    });
    if (stored != rows.end()) {
      stored->groupID = db::WidenUserId(picture.groupId);
      stored->groupImage = picture.image;
      stored->update();
      return;
    }
    GroupPIC row(db);
    row.groupID = db::WidenUserId(picture.groupId);
    row.groupImage = picture.image;
    row.update();
  });
}

bool CGroupDBAccess::DeleteGroupPicture(int32_t groupId) {
  return Run([&](const GroupDatabase::GroupDB& db) {
    db.delete_(std::string(GroupPIC::table__), GroupPIC::GroupID == db::WidenUserId(groupId));
  });
}

bool CGroupDBAccess::LoadGroupUserList() {
  CAutoLock guard(&memberLock_);
  const std::shared_ptr<GroupDatabase::GroupDB> db = Database();
  if (db == nullptr) return false;
  // Runs under memberLock_, inside the helper's own call, where the analysis cannot follow it.
  return db::CatchOrmErrors([&]() VELOTRIX_NO_THREAD_SAFETY_ANALYSIS {
    // The assignment happens only once the select has returned. If it throws, both the old rows
    // and their connection stay in place.
    memberRows_ = litesql::select<GroupUserList>(*db).all();
    memberRowsDb_ = db;
  });
}

bool CGroupDBAccess::IsGroupMemberHeadChanged(int32_t groupId, int32_t userId, int32_t headId,
                                              const std::string& headImage) {
  CAutoLock guard(&memberLock_);
  for (const GroupUserList& row : memberRows_) {
    // The scan goes on past a row that differs, so with several rows for one member a single match
    // is enough to report no change.
    if (IsMember(row, groupId, userId) && row.headerid == headId &&
        row.headerImage.value() == headImage) {
      return false;
    }
  }
  return true;
}

bool CGroupDBAccess::GetGroupMember(int32_t groupId, int32_t userId, GroupMemberInfo& out) {
  CAutoLock guard(&memberLock_);
  for (const GroupUserList& row : memberRows_) {
    if (!IsMember(row, groupId, userId)) continue;
    // `out` receives its own copy, made under the lock, so later saves and loads do not affect it.
    out = ToInfo(row);
    return true;
  }
  return false;
}

bool CGroupDBAccess::SaveGroupMember(const GroupMemberInfo& member) {
  CAutoLock guard(&memberLock_);
  const std::shared_ptr<GroupDatabase::GroupDB> db = Database();
  if (db == nullptr) return false;
  // Runs under memberLock_, inside the helper's own call, where the analysis cannot follow it.
  return db::CatchOrmErrors([&]() VELOTRIX_NO_THREAD_SAFETY_ANALYSIS {
    // Rows of another connection (the file was opened again) are read again from this one: a
    // row object writes through the connection it came from.
    if (memberRowsDb_ != nullptr && memberRowsDb_ != db) {
      memberRows_ = litesql::select<GroupUserList>(*db).all();
    }
    // Reached only when the re-read above did not throw, so the rows and the connection recorded
    // for them stay a pair.
    memberRowsDb_ = db;
    bool matched = false;
    for (GroupUserList& row : memberRows_) {
      if (!IsMember(row, member.groupId, member.userId)) continue;
      matched = true;
      ToRow(member, row);
      row.update();
    }
    if (matched) return;
    GroupUserList row(*db);
    ToRow(member, row);
    row.update();
    // Added only after the insert succeeded, so a failed insert leaves no member in memory. The
    // kept row object is already stored, and the next save of this member updates it.
    memberRows_.push_back(std::move(row));
  });
}

bool CGroupDBAccess::GetGroupLastChatTime(int32_t groupId, int32_t& time) {
  return Run([&](const GroupDatabase::GroupDB& db) {
    // The times are decimal texts: ordered as texts, 9 would come after 10.
    const litesql::Records rows = db.query(
        "SELECT lastChatTime_ FROM GroupUserList_ WHERE groupID_=? "
        "ORDER BY CAST(lastChatTime_ AS INTEGER) DESC LIMIT 1",
        {db::WidenUserId(groupId)});
    // The conditional covers the whole `||` test, so a group without stored members gives 0. This
    // asks the file, not memberRows_.
    time = rows.empty() || rows[0].empty() ? 0 : Atol32(rows[0][0]);
  });
}

}  // namespace velotrix
