// common.db: the general settings and main window state ("CommonSet_", one row in use) and the
// personal settings of each account ("UserSetting_", one row per account).
#include "db/common_db_access.h"
#include "litesql/datasource.h"
#include "public/edition.h"
#include "public/string_conversion.h"

namespace velotrix {

using CommonDatabase::CommonSet;
using CommonDatabase::UserSetting;

// ---- general settings and main window state ----

std::string CCommonDBAccess::DefaultMessageFolder() {
  // Both parts are joined as UTF-16 and converted once, since the database texts are UTF-8. No
  // separator is put between them, so the parts have to bring their own.
  const int32_t productType = Links().GetProductType();
  return UnicodeToUtf8(Links().GetDocumentsFolder() +
                       std::u16string(GetEditionFolderOf(productType)));
}

namespace {

// The five general settings into a row; an empty folder means the edition's default one.
void CommonSetToRow(const CommonSetRecord& record, const std::string& defaultFolder,
                    CommonSet& row) {
  // Touches just these five columns. Window state and limits keep what the row already holds,
  // which lets a save reuse a loaded row.
  row.autoLogin = record.autoLogin;
  row.renewer = record.renewer;
  row.language = record.language;
  row.msgSaveType = record.msgSaveType;
  if (!record.msgSavePath.empty()) {
    row.msgSavePath = record.msgSavePath;
  } else {
    // Overrides the type copied above: a record with type 2 and an empty folder is stored as type
    // 1 with the default folder, so the type never refers to a folder that was not given.
    row.msgSaveType = 1;
    row.msgSavePath = defaultFolder;
  }
}

}  // namespace

bool CCommonDBAccess::FillCommonSetDefaults() {
  // Worked out before Run, so the database work itself does not have to ask the links.
  const std::string folder = DefaultMessageFolder();
  return Run([&](const CommonDatabase::CommonDB& db) { StoreDefaultCommonSet(db, folder); });
}

void CCommonDBAccess::StoreDefaultCommonSet(const CommonDatabase::CommonDB& db,
                                            const std::string& messageFolder) {
  // Keeps the table at one row and protects stored settings: a repeated call changes nothing. All
  // the readers and writers here take the first row they get, so a second one would make the
  // choice uncertain.
  if (litesql::select<CommonSet>(db).count() > 0) return;
  CommonSet row(db);
  row.autoLogin = false;
  row.renewer = true;
  row.language = 2052;
  row.msgSaveType = 1;
  row.msgSavePath = messageFolder;
  // From here on the columns lie outside CommonSetRecord. The window state is changed later by
  // SetMainWindowState, and the limits are not written by any other function here.
  row.screenX = -32767;
  row.screenY = -1;
  row.windowStatus = 0;
  row.lastQuitUserNum = std::string("0");
  row.friendmax = 300;
  row.usergroupmax = 20;
  row.recentmax = 50;
  row.blackmax = 50;
  row.picheight = 100;
  row.picweight = 100;
  // Nothing reaches the table before this call. The same update() inserts a new row and rewrites a
  // loaded one.
  row.update();
}

bool CCommonDBAccess::LoadCommonSet(CommonSetRecord& record) {
  std::vector<CommonSet> rows;
  // On an empty table SelectOrFill runs the fill and reads again, so the first load already
  // returns the stored defaults. A failure leaves the record as the caller passed it.
  if (!SelectOrFill(litesql::Expr(), 1, rows, [this] { return FillCommonSetDefaults(); })) {
    return false;
  }
  // Still no row is not an error: the caller keeps the values it came with.
  if (rows.empty()) return true;
  const CommonSet& row = rows.front();
  record.autoLogin = row.autoLogin;
  record.renewer = row.renewer;
  record.language = row.language;
  record.msgSaveType = row.msgSaveType;
  record.msgSavePath = row.msgSavePath;
  return true;
}

bool CCommonDBAccess::SaveCommonSet(const CommonSetRecord& record) {
  // The default is needed only for an empty path. In the other case CommonSetToRow does not read
  // this argument, so the empty string is never stored.
  const std::string folder = record.msgSavePath.empty() ? DefaultMessageFolder() : std::string();
  return Run([&](const CommonDatabase::CommonDB& db) {
    std::vector<CommonSet> rows = litesql::select<CommonSet>(db).limit(1).all();
    // A new row keeps the row class's values for the other columns.
    CommonSet row = rows.empty() ? CommonSet(db) : std::move(rows.front());
    CommonSetToRow(record, folder, row);
    row.update();
  });
}

bool CCommonDBAccess::GetMainWindowState(int32_t& x, int32_t& y, int32_t& windowStatus,
                                         std::string& lastQuitUserNum) {
  std::vector<CommonSet> rows;
  // Shares the row and the fill with LoadCommonSet, so whichever is called first on an empty table
  // creates the settings for both. The four outputs change only when a row was read.
  if (!SelectOrFill(litesql::Expr(), 1, rows, [this] { return FillCommonSetDefaults(); })) {
    return false;
  }
  if (rows.empty()) return true;
  x = rows.front().screenX;
  y = rows.front().screenY;
  windowStatus = rows.front().windowStatus;
  lastQuitUserNum = rows.front().lastQuitUserNum;
  return true;
}

bool CCommonDBAccess::SetMainWindowState(int32_t x, int32_t y, int32_t windowStatus,
                                         const std::string& lastQuitUserNum) {
  return Run([&](const CommonDatabase::CommonDB& db) {
    std::vector<CommonSet> rows = litesql::select<CommonSet>(db).limit(1).all();
    // Leaves just the callback, so Run can still report success with nothing stored. Unlike
    // SaveCommonSet, this does not create a row, which would hold the row class's values instead
    // of the defaults and keep StoreDefaultCommonSet from adding them.
    if (rows.empty()) return;
    CommonSet& row = rows.front();
    row.screenX = x;
    row.screenY = y;
    row.windowStatus = windowStatus;
    row.lastQuitUserNum = lastQuitUserNum;
    row.update();
  });
}

// ---- personal settings ----

namespace {

// Every mapped column but userid_, which only a new row takes.
void PersonSetToRow(const UserSettingRecord& r, UserSetting& row) {
  // A new setting has to be added here and in RowToPersonSet. With only this half it would be
  // stored but never read back.
  row.mainframeTopmost = r.mainframeTopmost;
  row.exitMainfram = r.exitMainframe;
  row.audioInput = r.audioInput;
  row.audioInputValue = r.audioInputValue;
  row.audioOutput = r.audioOutput;
  row.audioOutputValue = r.audioOutputValue;
  row.camera = r.camera;
  row.switchStatus = r.switchStatus;
  row.switchTime = r.switchTime;
  row.friendOnlineDalog = r.friendOnlineDialog;
  row.talkWndMinimize = r.talkWndMinimize;
  row.showonlineuser = r.showOnlineUser;
  row.headpicsmall = r.headPicSmall;
  row.groupheadpic = r.groupHeadPic;
  row.recentheadpic = r.recentHeadPic;
  row.recentshowonlineuser = r.recentShowOnlineUser;
  row.sendMsgType = r.sendMsgType;
  row.screenshotType = r.screenshotType;
  row.fontface = r.fontFace;
  row.fontcolor = r.fontColor;
  row.fontflag = r.fontFlag;
  row.fontsize = r.fontSize;
  row.msgOnlineSave = r.msgOnlineSave;
  row.msgOnlineSaveTime = r.msgOnlineSaveTime;
  row.friendCheckType = r.friendCheckType;
  row.groupCheckType = r.groupCheckType;
  row.isRecvStrangerMsg = r.recvStrangerMsg;
  row.busyAutoReply = r.busyAutoReply;
  row.fileDefaultSavePath = r.fileDefaultSavePath;
  row.quickReply = r.quickReply;
  row.closetip = r.closeTip;
  row.oldmsgTransfer = r.oldMsgTransfer;
}

void RowToPersonSet(const UserSetting& row, UserSettingRecord& r) {
  // The reverse of PersonSetToRow, again without the account id, which LoadPersonSet sets from its
  // argument.
  r.mainframeTopmost = row.mainframeTopmost;
  r.exitMainframe = row.exitMainfram;
  r.audioInput = row.audioInput;
  r.audioInputValue = row.audioInputValue;
  r.audioOutput = row.audioOutput;
  r.audioOutputValue = row.audioOutputValue;
  r.camera = row.camera;
  r.switchStatus = row.switchStatus;
  r.switchTime = row.switchTime;
  r.friendOnlineDialog = row.friendOnlineDalog;
  r.talkWndMinimize = row.talkWndMinimize;
  r.showOnlineUser = row.showonlineuser;
  r.headPicSmall = row.headpicsmall;
  r.groupHeadPic = row.groupheadpic;
  r.recentHeadPic = row.recentheadpic;
  r.recentShowOnlineUser = row.recentshowonlineuser;
  r.sendMsgType = row.sendMsgType;
  r.screenshotType = row.screenshotType;
  r.fontFace = row.fontface;
  r.fontColor = row.fontcolor;
  r.fontFlag = row.fontflag;
  r.fontSize = row.fontsize;
  r.msgOnlineSave = row.msgOnlineSave;
  r.msgOnlineSaveTime = row.msgOnlineSaveTime;
  r.friendCheckType = row.friendCheckType;
  r.groupCheckType = row.groupCheckType;
  r.recvStrangerMsg = row.isRecvStrangerMsg;
  r.busyAutoReply = row.busyAutoReply;
  r.fileDefaultSavePath = row.fileDefaultSavePath;
  r.quickReply = row.quickReply;
  r.closeTip = row.closetip;
  r.oldMsgTransfer = row.oldmsgTransfer;
}

// Queries and new rows must widen the id in the same way. Id -3 is stored as 4294967293, so a
// plain comparison with -3 would miss the row and each load would try to fill in defaults again.
litesql::Expr OfUser(int32_t userId) { return UserSetting::Userid == db::WidenUserId(userId); }

}  // namespace

bool CCommonDBAccess::FillPersonSetDefaults(int32_t userId) {
  // Settings not named below keep the initial values of UserSettingRecord.
  UserSettingRecord defaults;
  defaults.audioInputValue = 10;
  defaults.audioOutputValue = 90;
  defaults.switchStatus = true;
  defaults.switchTime = 5;
  defaults.friendOnlineDialog = true;
  defaults.talkWndMinimize = Links().GetInstallType() == kEditionInner;
  defaults.sendMsgType = true;
  // Only language 1033 gets Tahoma in size 12. Every other value, known or not, takes the second
  // branch.
  if (Links().GetLanguage() == 1033) {
    defaults.fontFace = "Tahoma";
    defaults.fontSize = 12;
  } else {
    defaults.fontFace = UnicodeToUtf8(u"\u5B8B\u4F53");  // "宋体"
    defaults.fontSize = 10;
  }
  defaults.groupCheckType = 1;
  defaults.busyAutoReply = true;
  // The signed-in account's folder, even for another user id: it is the only folder known here.
  defaults.fileDefaultSavePath = Links().GetUserFolder() + "FileReceive\\";
  defaults.quickReply = true;
  defaults.closeTip = true;
  return Run([&](const CommonDatabase::CommonDB& db) {
    // An account that already has a row keeps it, so calling this again cannot overwrite the
    // user's choices.
    if (litesql::select<UserSetting>(db, OfUser(userId)).count() > 0) return;
    UserSetting row(db);
    // Set separately because PersonSetToRow leaves the id out. Without it OfUser would not find
    // the new row.
    row.userid = db::WidenUserId(userId);
    PersonSetToRow(defaults, row);
    row.update();
  });
}

bool CCommonDBAccess::LoadPersonSet(int32_t userId, UserSettingRecord& record) {
  std::vector<UserSetting> rows;
  if (!SelectOrFill(OfUser(userId), 1, rows, [&] { return FillPersonSetDefaults(userId); })) {
    return false;
  }
  if (rows.empty()) return true;
  // Takes the caller's id and not the widened column value, so -3 comes back as -3 and a later
  // SavePersonSet finds the same row.
  record.userID = userId;
  RowToPersonSet(rows.front(), record);
  return true;
}

bool CCommonDBAccess::SavePersonSet(const UserSettingRecord& record) {
  return Run([&](const CommonDatabase::CommonDB& db) {
    std::vector<UserSetting> rows =
        litesql::select<UserSetting>(db, OfUser(record.userID)).limit(1).all();
    // If an account has several rows, only the first one read is changed. A new row gets exactly
    // the record's values, with none of the defaults from FillPersonSetDefaults.
    UserSetting row = rows.empty() ? UserSetting(db) : std::move(rows.front());
    // Moving the element out does not shorten the vector, so empty() still tells whether a stored
    // row was found.
    if (rows.empty()) row.userid = db::WidenUserId(record.userID);
    PersonSetToRow(record, row);
    row.update();
  });
}

}  // namespace velotrix
