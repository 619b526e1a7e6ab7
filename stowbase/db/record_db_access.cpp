#include "db/record_db_access.h"

#include <optional>

#include "db/history_query.h"
#include "db/picture_rows.h"
#include "litesql/datasource.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "public/number_text.h"
#include "public/service_slot.h"

namespace velotrix {
namespace {

using RecordDatabase::Bulletin;
using RecordDatabase::ChatImage;
using RecordDatabase::ChatMsg;
using RecordDatabase::GroupChatImage;
using RecordDatabase::GroupMessage;

// The instance is opened when made (an instance that could not open tries again at its next
// operation); its destruction closes the file and creates nothing, so an archive that was never
// used this session stays as it is.
constinit ServiceSlot<CRecordDBAccess, SlotOptions{.openOnCreate = true, .destroyUnderLock = true}>
    instanceSlot(&detail::NewWithHistoryLinks<CRecordDBAccess>);

// An old file's time texts are rewritten from the integer times after its schema changed. The
// first failure ends the conversion; the file stays usable either way.
void ConvertTimeTexts(litesql::Database& db) {
  history::RewriteTimeTexts(
      db, {history::kChatMsgTimesFromIntegers, history::kBulletinTimesFromIntegers,
           history::kGroupMessageTimesFromIntegers});
}

// ---- rows and records: 32-bit numbers widen without sign into bigint columns ----

ChatMsgInfo ToInfo(const ChatMsg& row) {
  ChatMsgInfo info;
  info.msgId = db::NarrowUserId(row.msgid);
  info.msgType = row.msgType;
  info.handleType = static_cast<ChatHandleType>(row.handleType.value());
  info.chatTime = row.chattime;
  info.fileId = db::NarrowUserId(row.fileid);
  info.fileSize = db::NarrowUserId(row.filesize);
  info.filePath = row.filepath;
  info.msgGuid = row.msgGuid;
  info.toUid = db::NarrowUserId(row.touid);
  info.fromUid = db::NarrowUserId(row.fromuid);
  info.timeClient = history::TextToTime(row.clienttime.value());
  info.fontFace = row.fontface;
  info.fontColor = row.fontcolor;
  info.fontFlag = row.fontflag;
  info.fontSize = row.fontsize;
  info.msg = row.msg;
  info.picCount = row.piccount;
  info.picPathName = row.picpathname;
  info.isExe = row.isExe;
  info.isRead = row.isread;
  return info;
}

void ToRow(const ChatMsgInfo& info, ChatMsg& row) {
  row.msgid = db::WidenUserId(info.msgId);
  row.msgType = info.msgType;
  row.handleType = static_cast<int32_t>(info.handleType);
  row.chattime = info.chatTime;
  row.fileid = db::WidenUserId(info.fileId);
  row.filesize = db::WidenUserId(info.fileSize);
  row.filepath = info.filePath;
  row.msgGuid = info.msgGuid;
  row.touid = db::WidenUserId(info.toUid);
  row.fromuid = db::WidenUserId(info.fromUid);
  row.clienttime = history::TimeToText(info.timeClient);
  row.fontface = info.fontFace;
  row.fontcolor = info.fontColor;
  row.fontflag = info.fontFlag;
  row.fontsize = info.fontSize;
  row.msg = info.msg;
  row.piccount = info.picCount;
  row.picpathname = info.picPathName;
  row.isExe = info.isExe;
  row.isread = info.isRead;
}

GroupMsgInfo ToInfo(const GroupMessage& row) {
  GroupMsgInfo info;
  info.groupId = db::NarrowUserId(row.groupID);
  info.sendUserId = db::NarrowUserId(row.sendUserID);
  info.msgId = db::NarrowUserId(row.msgid);
  info.msgType = row.msgType;
  info.msgGuid = row.msgGuid;
  info.timeClient = history::TextToTime(row.clienttime.value());
  info.fontFace = row.fontface;
  info.fontColor = db::NarrowUserId(row.fontcolor);
  info.fontFlag = row.fontflag;
  info.fontSize = row.fontsize;
  info.msg = row.msg;
  info.picCount = row.piccount;
  info.picPathName = row.picpathname;
  info.isRead = row.isread;
  return info;
}

void ToRow(const GroupMsgInfo& info, GroupMessage& row) {
  row.groupID = db::WidenUserId(info.groupId);
  row.sendUserID = db::WidenUserId(info.sendUserId);
  row.msgid = db::WidenUserId(info.msgId);
  row.msgType = info.msgType;
  row.msgGuid = info.msgGuid;
  row.clienttime = history::TimeToText(info.timeClient);
  row.fontface = info.fontFace;
  row.fontcolor = db::WidenUserId(info.fontColor);
  row.fontflag = info.fontFlag;
  row.fontsize = info.fontSize;
  row.msg = info.msg;
  row.piccount = info.picCount;
  row.picpathname = info.picPathName;
  row.isread = info.isRead;
}

BulletinInfo ToInfo(const Bulletin& row) {
  BulletinInfo info;
  info.msgId = db::NarrowUserId(row.msgid);
  info.msgGuid = row.msgGuid;
  info.groupId = Atol32(row.groupid.value());
  info.fromUid = db::NarrowUserId(row.fromuid);
  info.toUid = db::NarrowUserId(row.touid);
  info.bulletinType = row.bulletinType;
  info.answerType = row.answerType;
  info.bulletinTime = history::TextToTime(row.timebulletin.value());
  info.msg = row.msg;
  info.addMsg = row.addmsg;
  info.userName = row.username;
  info.groupName = row.groupname;
  info.handleType = row.handleType;
  info.isRead = row.isread;
  return info;
}

void ToRow(const BulletinInfo& info, Bulletin& row) {
  row.msgid = db::WidenUserId(info.msgId);
  row.msgGuid = info.msgGuid;
  row.groupid = NumberToText(info.groupId);
  row.fromuid = db::WidenUserId(info.fromUid);
  row.touid = db::WidenUserId(info.toUid);
  row.bulletinType = info.bulletinType;
  row.answerType = info.answerType;
  row.timebulletin = history::TimeToText(info.bulletinTime);
  row.msg = info.msg;
  row.addmsg = info.addMsg;
  row.username = info.userName;
  row.groupname = info.groupName;
  row.handleType = info.handleType;
  row.isread = info.isRead;
}

}  // namespace

CRecordDBAccess* CRecordDBAccess::GetInstance() { return instanceSlot.Get(); }

void CRecordDBAccess::ReleaseInstance() { instanceSlot.Release(); }

CRecordDBAccess::CRecordDBAccess(std::shared_ptr<HistoryDBLinks> links)
    : links_(links != nullptr ? std::move(links) : GetHistoryDBLinks()) {}

CRecordDBAccess::~CRecordDBAccess() {
  CAutoLock guard(&lock_);
  db_.reset();
}

bool CRecordDBAccess::Open() {
  CAutoLock guard(&lock_);
  db_.reset();
  const std::string folder = links_->GetTempDir();
  // The archive holds the whole history in a shared temporary area: the folder must be ours alone.
  const Result<std::string> native = platform::NativePathFromText(folder);
  if (folder.empty() || !native.ok() || !platform::EnsurePrivateFolder(*native).ok()) return false;
  db::OpenSteps steps;
  steps.afterUpgrade = ConvertTimeTexts;
  return db::OpenDatabase(folder, u"Record.db", steps, db_);
}

bool CRecordDBAccess::IsOpen() const {
  CAutoLock guard(&lock_);
  return db_ != nullptr;
}

bool CRecordDBAccess::EnsureOpen() { return db_ != nullptr || Open(); }

// The bodies below run under lock_, inside the retry helper's own call, where the analysis cannot
// follow it.
template <class Fn>
bool CRecordDBAccess::Read(Fn&& read) {
  CAutoLock guard(&lock_);
  if (!EnsureOpen()) return false;
  return db::CatchOrmErrorsRetryingBusy([&]() VELOTRIX_NO_THREAD_SAFETY_ANALYSIS { read(*db_); },
                                        kBusyRetries, kBusyPauseMs);
}

template <class Item, class Fn>
bool CRecordDBAccess::Archive(const std::vector<Item>& items, Fn&& store) {
  CAutoLock guard(&lock_);
  if (!EnsureOpen()) return false;
  if (items.empty()) return true;
  const auto retrying = [](auto&& body) {
    return db::CatchOrmErrorsRetryingBusy(body, kBusyRetries, kBusyPauseMs);
  };
  // One transaction: one journal write for the list instead of one per item.
  std::optional<db::Transaction> transaction;
  if (!retrying([&]() VELOTRIX_NO_THREAD_SAFETY_ANALYSIS { transaction.emplace(*db_); }))
    return false;
  bool stored = true;
  for (const Item& item : items) {
    if (!retrying([&]() VELOTRIX_NO_THREAD_SAFETY_ANALYSIS { store(*db_, item); })) {
      stored = false;
      break;
    }
  }
  // Committed also after a failed item, so the items before it stay archived. When SQLite itself
  // rolled the transaction back, the commit fails and the guard's rollback ends it.
  if (!retrying([&] { transaction->Commit(); })) stored = false;
  return stored;
}

bool CRecordDBAccess::ReadArchivedChatMsgs(std::vector<ChatMsgInfo>& out) {
  return Read([&](const RecordDatabase::RecordDB& db) {
    for (const ChatMsg& row : litesql::select<ChatMsg>(db).all()) out.push_back(ToInfo(row));
  });
}

bool CRecordDBAccess::ReadArchivedChatImages(std::vector<ChatImageInfo>& out,
                                             std::vector<std::string>& names) {
  return Read([&](const RecordDatabase::RecordDB& db) {
    db::detail::AppendPictures(litesql::select<ChatImage>(db).all(), out, names);
  });
}

bool CRecordDBAccess::ReadArchivedGroupImages(std::vector<ChatImageInfo>& out,
                                              std::vector<std::string>& names) {
  return Read([&](const RecordDatabase::RecordDB& db) {
    db::detail::AppendPictures(litesql::select<GroupChatImage>(db).all(), out, names);
  });
}

bool CRecordDBAccess::ReadArchivedGroupMsgs(std::vector<GroupMsgInfo>& out) {
  return Read([&](const RecordDatabase::RecordDB& db) {
    for (const GroupMessage& row : litesql::select<GroupMessage>(db).all()) {
      out.push_back(ToInfo(row));
    }
  });
}

bool CRecordDBAccess::ReadArchivedBulletins(std::vector<BulletinInfo>& out) {
  return Read([&](const RecordDatabase::RecordDB& db) {
    for (const Bulletin& row : litesql::select<Bulletin>(db).orderBy(Bulletin::Msgid).all()) {
      out.push_back(ToInfo(row));
    }
  });
}

bool CRecordDBAccess::ArchiveChatMsgs(const std::vector<ChatMsgInfo>& messages) {
  return Archive(messages, [](const RecordDatabase::RecordDB& db, const ChatMsgInfo& message) {
    if (litesql::select<ChatMsg>(db, ChatMsg::MsgGuid == message.msgGuid).count() > 0) return;
    ChatMsg row(db);
    ToRow(message, row);
    row.update();
  });
}

bool CRecordDBAccess::ArchiveChatImages(const std::vector<ChatImageInfo>& images) {
  return Archive(images, db::detail::AddPictureUnlessStored<ChatImage>);
}

bool CRecordDBAccess::ArchiveGroupImages(const std::vector<ChatImageInfo>& images) {
  return Archive(images, db::detail::AddPictureUnlessStored<GroupChatImage>);
}

bool CRecordDBAccess::ArchiveGroupMsgs(const std::vector<GroupMsgInfo>& messages) {
  return Archive(messages, [](const RecordDatabase::RecordDB& db, const GroupMsgInfo& message) {
    // No look-up first: the unique guid column drops a message that is archived already.
    GroupMessage row(db);
    ToRow(message, row);
    row.update();
  });
}

bool CRecordDBAccess::ArchiveBulletins(const std::vector<BulletinInfo>& bulletins) {
  return Archive(bulletins, [](const RecordDatabase::RecordDB& db, const BulletinInfo& bulletin) {
  // g++ 12 at -O3 takes a destroyed litesql::Value's text for uninitialized: a known false
  // positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    if (litesql::select<Bulletin>(db, Bulletin::Msgid == db::WidenUserId(bulletin.msgId)).count() >
        0) {
      return;
    }
#pragma GCC diagnostic pop
    Bulletin row(db);
    ToRow(bulletin, row);
    row.update();
  });
}

}  // namespace velotrix
