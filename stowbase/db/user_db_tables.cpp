// The four small tables of user.db: contact groups, own head images, custom emoticons and the
// last-time rows. None of these operations uses the contact row cache.
#include <set>
#include <utility>

#include "db/user_db_access.h"
#include "litesql/datasource.h"
#include "platform/file_system.h"

namespace velotrix {

using UserDatabase::EmotionShow;
using UserDatabase::GBLastTime;
using UserDatabase::GroupInfo;
using UserDatabase::Headimage;

// ---- contact groups ----

bool CUserDBAccess::SyncContactGroups(const std::map<int32_t, ContactGroupInfo>& groups) {
  // Rows are matched on the map key, while a new row stores group.groupId, so each key must equal
  // the groupId of its entry. With rows 7 and 9 stored and groups 0 and 7 passed in, 7 is renamed,
  // 0 is inserted and 9 is deleted.
  return Run([&](const UserDatabase::UserDB& db) {
    std::vector<GroupInfo> rows = litesql::select<GroupInfo>(db).all();
    for (const auto& [groupId, group] : groups) {
      GroupInfo* match = nullptr;
      for (GroupInfo& row : rows) {
        if (row.groupID.value() == groupId) {
          match = &row;
          // Only the first row with this id gets the new name. Further rows with the same id keep
          // their old one, and the delete loop spares them too, since their id is in groups.
          break;
        }
      }
      if (match != nullptr) {
        match->groupName = group.name;
        match->update();
      } else {
        GroupInfo row(db);
        row.groupID = group.groupId;
        row.groupName = group.name;
        row.update();
      }
    }
    // rows was read before the inserts above and doesn't contain them, so this pass looks only at
    // rows that were stored beforehand. An empty groups map therefore deletes every one of them.
    for (GroupInfo& row : rows) {
      if (groups.count(row.groupID.value()) == 0) row.del();
    }
  });
}

bool CUserDBAccess::SetContactGroupName(const std::string& name, int32_t groupId) {
  return Run([&](const UserDatabase::UserDB& db) {
    std::vector<GroupInfo> rows =
        litesql::select<GroupInfo>(db, GroupInfo::GroupID == groupId).limit(1).all();
    if (!rows.empty()) {
      rows.front().groupName = name;
      rows.front().update();
      return;
    }
    GroupInfo row(db);
    row.groupID = groupId;
    row.groupName = name;
    row.update();
  });
}

bool CUserDBAccess::DeleteContactGroup(int32_t groupId) {
  return Run([&](const UserDatabase::UserDB& db) {
    // Deletes by condition, so all rows with this id go, whereas a rename touches a single one.
    db.delete_(std::string(GroupInfo::table__), GroupInfo::GroupID == groupId);
  });
}

// ---- own head images ----

bool CUserDBAccess::GetMaxSelfHeadImageId(int32_t& headId) {
  return Run([&](const UserDatabase::UserDB& db) {
    // Descending order with a limit of one row yields the highest id without loading the rest. An
    // empty table gives 0, which the caller can't tell from a highest id of 0.
    const std::vector<Headimage> rows =
        litesql::select<Headimage>(db).orderBy(Headimage::Headid, false).limit(1).all();
    headId = rows.empty() ? 0 : rows.front().headid.value();
  });
}

bool CUserDBAccess::InsertSelfHeadImage(const HeadImageInfo& image) {
  return Run([&](const UserDatabase::UserDB& db) {
    // A new row is added without looking for the id first, so saving the same id twice leaves two
    // rows.
    Headimage row(db);
    row.headid = image.headId;
    row.headMD5 = image.headMd5;
    row.headName = image.headName;
    row.update();
  });
}

bool CUserDBAccess::LoadSelfHeadImages(std::map<int32_t, HeadImageInfo>& images) {
  return Run([&](const UserDatabase::UserDB& db) {
    const std::vector<Headimage> rows =
        litesql::select<Headimage>(db).orderBy(Headimage::Headid, true).all();
    for (const Headimage& row : rows) {
      // try_emplace never overwrites: an entry the caller already holds stays as it is, and of
      // several rows with one id the first one read wins.
      images.try_emplace(row.headid.value(), HeadImageInfo{row.headid.value(), row.headMD5.value(),
                                                           row.headName.value()});
    }
  });
}

bool CUserDBAccess::DeleteSelfHeadImage(int32_t headId) {
  return Run([&](const UserDatabase::UserDB& db) {
    db.delete_(std::string(Headimage::table__), Headimage::Headid == headId);
  });
}

// ---- custom emoticons ----

bool CUserDBAccess::LoadLastEmotionIds(std::map<int32_t, int32_t>& lastIds) {
  return Run([&](const UserDatabase::UserDB& db) {
    const std::vector<EmotionShow> rows =
        litesql::select<EmotionShow>(db).orderBy(EmotionShow::EmotionID, true).all();
    // Rows arrive in ascending id order and each overwrites the one before, so the highest id of a
    // type remains: 1001 and then 1003 leaves 1003. Types without rows keep whatever the caller
    // had put in the map.
    for (const EmotionShow& row : rows) lastIds[row.emotionType.value()] = row.emotionID.value();
  });
}

// The result of Run is dropped, so a caller can't tell a failed load from one that found nothing.
// The file name is appended to the folder as it stands, so the folder text has to end in a
// separator.
void CUserDBAccess::LoadCustomEmotions(
    std::map<int32_t, std::map<int32_t, EmotionInfo>>& emotions) {
  const std::string folder = Links().GetUserEmotionFolder();
  (void)Run([&](const UserDatabase::UserDB& db) {
    const std::vector<EmotionShow> rows = litesql::select<EmotionShow>(db).all();
    // All files are checked before any row is deleted, because whether a missing file counts
    // depends on the others. If a.gif exists and b.gif doesn't, the row of b.gif is deleted; if
    // both are missing, both rows stay. An unknown folder leaves every flag false.
    std::vector<bool> present(rows.size(), false);
    bool anyPresent = false;
    if (!folder.empty()) {
      for (size_t i = 0; i < rows.size(); ++i) {
        present[i] = platform::PathExists(platform::PathText(folder + rows[i].emotionName.value()));
        anyPresent = anyPresent || present[i];
      }
    }
    // With the folder unknown, or none of the files in it (an empty, missing or unmounted
    // folder), a missing file says nothing about the emoticon: its row stays.
    const bool pruneMissing = anyPresent;
    for (size_t i = 0; i < rows.size(); ++i) {
      const EmotionShow& row = rows[i];
      if (!present[i]) {
        if (pruneMissing) {
          db.delete_(std::string(EmotionShow::table__),
                     EmotionShow::EmotionType == row.emotionType.value() &&
                         EmotionShow::EmotionID == row.emotionID.value());
        }
        // An emoticon without its file is left out of the listing even when its row stays.
        continue;
      }
      EmotionInfo info;
      info.emotionId = row.emotionID;
      info.emotionType = row.emotionType;
      info.emotionMd5 = row.emotionMD5;
      info.emotionName = row.emotionName;
      info.emotionMeaning = row.emotionMeaning;
      info.emotionShortcut = row.emotionShortcuts;
      emotions[info.emotionType].try_emplace(info.emotionId, info);
    }
  });
}

bool CUserDBAccess::SaveCustomEmotion(const EmotionInfo& emotion) {
  return Run([&](const UserDatabase::UserDB& db) {
    // The MD5 identifies an emoticon, not its type and id. Saving "md5a" as type 1, id 1000 and
    // then as type 2, id 1005 moves the one row instead of adding a second.
    std::vector<EmotionShow> rows =
        litesql::select<EmotionShow>(db, EmotionShow::EmotionMD5 == emotion.emotionMd5)
            .limit(1)
            .all();
    EmotionShow row = rows.empty() ? EmotionShow(db) : std::move(rows.front());
    row.emotionID = emotion.emotionId;
    row.emotionType = emotion.emotionType;
    row.emotionMD5 = emotion.emotionMd5;
    row.emotionMeaning = emotion.emotionMeaning;
    row.emotionName = emotion.emotionName;
    row.emotionShortcuts = emotion.emotionShortcut;
    row.update();
  });
}

bool CUserDBAccess::DeleteCustomEmotion(int32_t emotionType, int32_t emotionId) {
  return Run([&](const UserDatabase::UserDB& db) {
    db.delete_(std::string(EmotionShow::table__),
               EmotionShow::EmotionType == emotionType && EmotionShow::EmotionID == emotionId);
  });
}

// ---- last-time rows ----

bool CUserDBAccess::FillLastTimeDefaults() {
  return Run([](const UserDatabase::UserDB& db) { StoreLastTimeDefaults(db); });
}

// Inserts both rows without checking for existing ones, so running it on a table that already has
// keys 1 and 2 would give each a second row.
void CUserDBAccess::StoreLastTimeDefaults(const UserDatabase::UserDB& db) {
  for (const int32_t key : {1, 2}) {
    GBLastTime row(db);
    row.groupID = key;
    row.lastChatTime = 0;
    row.update();
  }
}

bool CUserDBAccess::EnsureLastTimeRow(int32_t key, int32_t& time) {
  return Run([&](const UserDatabase::UserDB& db) {
    const std::vector<GBLastTime> rows =
        litesql::select<GBLastTime>(db, GBLastTime::GroupID == key).limit(1).all();
    if (!rows.empty()) {
      time = rows.front().lastChatTime;
      return;
    }
    // Only the missing key is written: writing both defaults would give the other key a second
    // row whenever it already had one.
    GBLastTime row(db);
    row.groupID = key;
    row.lastChatTime = 0;
    row.update();
    // Set only after the row has been written, so a throwing update leaves the caller's value
    // alone.
    time = 0;
  });
}

bool CUserDBAccess::EnsureLastTimeRow1(int32_t& time) { return EnsureLastTimeRow(1, time); }

bool CUserDBAccess::EnsureLastTimeRow2(int32_t& time) { return EnsureLastTimeRow(2, time); }

bool CUserDBAccess::GetLastTime(int32_t key, int32_t& time) {
  return Run([&](const UserDatabase::UserDB& db) {
    // A missing key reads as 0 and no row is written for it, unlike in EnsureLastTimeRow.
    const std::vector<GBLastTime> rows =
        litesql::select<GBLastTime>(db, GBLastTime::GroupID == key).limit(1).all();
    time = rows.empty() ? 0 : rows.front().lastChatTime.value();
  });
}

bool CUserDBAccess::SetLastTime(int32_t key, int32_t time) {
  return Run([&](const UserDatabase::UserDB& db) {
    std::vector<GBLastTime> rows =
        litesql::select<GBLastTime>(db, GBLastTime::GroupID == key).limit(1).all();
    GBLastTime row = rows.empty() ? GBLastTime(db) : std::move(rows.front());
    // Moving from rows.front() empties that element, not the vector, so rows.empty() still tells a
    // new row from a found one. Only a new row needs its key.
    if (rows.empty()) row.groupID = key;
    row.lastChatTime = time;
    row.update();
  });
}

}  // namespace velotrix
