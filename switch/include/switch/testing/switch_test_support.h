// Test vocabulary of the Switch: a server connection that records what it is asked, offline file
// sessions that record their calls, and a fixture with the real bus and cache root in a fresh
// VELOTRIX_HOME, the recording Peerworks stand-in and a manual clock whose sleeps advance it. Each
// fake is safe from any thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "file_server_link.h"
#include "offline_file_sessions.h"
#include "platform/mutex.h"
#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/wait_until.h"
#include "stowbase/cache_data.h"
#include "stowbase/datato_db.h"
#include "stowbase/friend_info.h"
#include "stowbase/message_pump.h"
#include "stowbase/message_records.h"
#include "stowbase/testing/factory.h"
#include "switch/testing/recording_peerworks.h"
#include "switch_context.h"
#include "uplinker/c2s_connection.h"
#include "uplinker/wire/c2s_packet.h"

namespace velotrix::testing {

// One element of a bus queue.
struct BusElement {
  int type;
  std::string data;
  bool operator==(const BusElement& other) const {
    return type == other.type && data == other.data;
  }
};
void PrintTo(const BusElement& element, std::ostream* out);

// One SendRequest.
struct SentRequest {
  int command;
  std::string payload;
  bool operator==(const SentRequest& other) const {
    return command == other.command && payload == other.payload;
  }
};
void PrintTo(const SentRequest& request, std::ostream* out);

class FakeConnection final : public IC2SConnection {
 public:
  bool Connect(const std::string& loginRequest) override;
  void SendPacket(const C2SPacket& packet) override;
  void SendRequest(int command, const std::string& payload) override;
  void Release() override { Record("Release"); }
  // Recorded among the requests too; the message waits (unwritten) until MarkAllWritten.
  void SendUserMessage(int command, const std::string& payload,
                       const UnsentNotice& notice) override;
  // Sets the unwritten user messages aside, as the connection does.
  void Disconnect() override;
  void ResumeHeldMessages() override;
  std::vector<UnsentNotice> DropHeldMessages() override;
  // Not recorded among the calls.
  std::vector<UnsentNotice> HeldMessageNotices() override;
  // The held, then the unwritten; not recorded among the calls.
  std::vector<UnsentNotice> UnsentMessageNotices() override;
  // Recorded; posts the mark on the bus given to SetBus at once unless HoldSentMarks.
  void PostWhenSent(int busType, const std::string& data) override;
  void SetStopFlag(bool stop) override { Record(stop ? "SetStopFlag 1" : "SetStopFlag 0"); }
  void GoOffline() override { Record("GoOffline"); }
  void ClearOffline() override { Record("ClearOffline"); }
  void StopWatchdog() override { Record("StopWatchdog"); }
  void StartWatchdog() override { Record("StartWatchdog"); }
  void SetLoginRequest(const std::string& loginRequest) override;
  std::string GetLoginRequest() override;

  // What Connect answers.
  void SetConnectResult(bool result);
  // Where PostWhenSent posts its marks (null: nowhere); whether it holds them back instead.
  void SetBus(IMessagePump* bus);
  void HoldSentMarks(bool hold);
  // The user messages written: none waits any more.
  void MarkAllWritten();
  // User messages not yet written, and set aside by Disconnect.
  size_t UnwrittenMessages();
  size_t HeldMessages();
  // Runs inside a successful Connect, as the server's first answers may on the connection's thread.
  void SetOnConnect(std::function<void()> onConnect);
  // Every call but SendRequest, Get/SetLoginRequest and SendPacket, in order ("Connect",
  // "Disconnect", "SetStopFlag 0", ...).
  std::vector<std::string> Calls();
  std::vector<SentRequest> Requests();
  // The commands of Requests, in order.
  std::vector<int> Commands();
  // Every SendPacket, in order; TakePackets also forgets them.
  std::vector<C2SPacket> Packets();
  std::vector<C2SPacket> TakePackets();
  void Clear();

 private:
  void Record(const std::string& call);

  platform::Mutex lock_;
  bool connectResult_ VELOTRIX_GUARDED_BY(lock_) = true;
  std::function<void()> onConnect_ VELOTRIX_GUARDED_BY(lock_);
  std::string loginRequest_ VELOTRIX_GUARDED_BY(lock_);
  std::vector<std::string> calls_ VELOTRIX_GUARDED_BY(lock_);
  std::vector<SentRequest> requests_ VELOTRIX_GUARDED_BY(lock_);
  std::vector<C2SPacket> packets_ VELOTRIX_GUARDED_BY(lock_);
  IMessagePump* bus_ VELOTRIX_GUARDED_BY(lock_) = nullptr;
  bool holdSentMarks_ VELOTRIX_GUARDED_BY(lock_) = false;
  std::vector<UnsentNotice> unwritten_ VELOTRIX_GUARDED_BY(lock_);
  std::vector<UnsentNotice> held_ VELOTRIX_GUARDED_BY(lock_);
};

class RecordingFileSessions final : public OfflineFileSessions {
 public:
  struct Call {
    std::string operation;  // "StartUpload", "RemoveUpload", ...
    int kind;
    uint32_t id1;
    uint32_t id2;
    std::string text;  // the path or the bytes; "1"/"0" for RemoveUpload's finished flag
  };

  void StartUpload(const Key& key, const std::string& utf8Path, std::string* fileName) override;
  void OnUploadDigested(const Key& key) override;
  void RemoveUpload(const Key& key, bool finished) override;
  void OnUploadRequest(const Key& key, const std::string& request) override;
  void ResumeUserUpload(uint32_t peerId, uint32_t channelId) override;
  bool CreateDownload(const Key& key) override;
  bool StartDownload(const Key& key, const std::string& utf8Path) override;
  DownloadEnd RemoveDownload(const Key& key) override;
  void OnDownloadAccepted(const Key& key) override;
  void OnDownloadBlock(const Key& key, const std::string& block) override;
  void OnDownloadCheck(const Key& key) override;
  void DropOffer(const Key& key) override;
  void RemoveAll() override;
  std::vector<Key> OpenUploads() override;
  std::vector<Key> OpenDownloads() override;

  std::vector<Call> Calls();
  // The operations of Calls, in order.
  std::vector<std::string> Operations();
  // StartUpload names the file after the path's last "\" unless the path is listed here.
  void FailToOpen(const std::string& utf8Path);
  // What the next RemoveDownload calls answer, in order; kComplete once they are used up.
  void SetDownloadEnds(std::vector<DownloadEnd> ends);
  // From now on every StartDownload, and CreateDownload of a group file, answers false.
  void FailDownloadStarts();
  // What OpenUploads and OpenDownloads answer; an upload removed leaves OpenUploads.
  void SetOpenTransfers(std::vector<Key> uploads, std::vector<Key> downloads);

 private:
  void Record(Call call);

  platform::Mutex lock_;
  std::vector<Call> calls_ VELOTRIX_GUARDED_BY(lock_);
  std::vector<std::string> unopenable_ VELOTRIX_GUARDED_BY(lock_);
  std::vector<DownloadEnd> downloadEnds_ VELOTRIX_GUARDED_BY(lock_);
  bool downloadsStart_ VELOTRIX_GUARDED_BY(lock_) = true;
  std::vector<Key> openUploads_ VELOTRIX_GUARDED_BY(lock_);
  std::vector<Key> openDownloads_ VELOTRIX_GUARDED_BY(lock_);
};

// The real bus and cache root in a fresh home, the recording fakes, and a context over them. The
// process clock is a manual one whose sleeps advance it, so logout's wait costs nothing.
class SwitchFixture : public ::testing::Test {
 protected:
  SwitchFixture();
  ~SwitchFixture() override;

  // Builds the cache root; a test that needs another edition calls it again before using the
  // caches. `edition` is the text of "pro.dat" (5: the English edition).
  void MakeCaches(const std::string& edition = "0");
  // The login as the server side reports it: the account, the server time, the own record with
  // its presence, the account's folder and common.db.
  void LogIn(int userId, int onlineStatus = kOnlineStatusOnline);
  // The blackboard follows `peerId`'s call offer (`isVideo`: audio and video), waiting for the
  // user's answer, as the server responses' reader leaves it.
  void OfferedBy(int peerId, bool isVideo = false);

  // Takes every element of the result queue / the request queue, oldest first.
  std::vector<BusElement> TakeResults();
  std::vector<BusElement> TakeRequests();
  // Takes every write waiting in the message queue and returns the chat messages it would have
  // stored, oldest first; the other writes (read marks, bulletins) are dropped. Only while the
  // caches' writer threads are not started.
  std::vector<ChatMsgInfo> TakeStoredChats();

  // A context whose links name the fixture's fakes; made on first use.
  SwitchContext& Context();
  SwitchLinks Links();

  // How often the log-out release of the caches ran.
  std::atomic<int> logOutReleases_{0};
  int ownId_ = 0;

  ScopedTempHome home_;
  ScopedManualClock clock_;
  const std::unique_ptr<IMessagePump> busOwner_ = NewMessagePump();
  IMessagePump& bus_ = *busOwner_;
  // The caches queue their writes here.
  const std::unique_ptr<IDatatoDB> writeQueues_ = NewWriteQueues();
  std::unique_ptr<ICacheData> caches_;
  FakeConnection connection_;
  RecordingPeerworks peerworks_;
  RecordingFileSessions files_;

 private:
  std::unique_ptr<SwitchContext> context_;
};

// An upload's digest that the test holds (FileSessionLinks::digest): each call waits until
// Release, then digests the file as GetFileMD5 does; one whose upload stops it meanwhile gives up.
// Safe from any thread.
class HeldDigest {
 public:
  FileDigest Function();
  // Waits until `count` calls have begun (real time, kWaitLimit); true when they have.
  bool WaitUntilStarted(int count);
  // Every call, waiting or to come, goes on.
  void Release();
  // Calls begun, and those that gave up because their upload stopped them.
  int Started();
  int Stopped();
  // Whether every call ran on a thread other than the one that made this object.
  bool RanBesideItsMaker();

 private:
  const std::thread::id maker_ = std::this_thread::get_id();
  platform::Mutex lock_;
  std::condition_variable_any changed_;
  bool released_ VELOTRIX_GUARDED_BY(lock_) = false;
  int started_ VELOTRIX_GUARDED_BY(lock_) = 0;
  int stopped_ VELOTRIX_GUARDED_BY(lock_) = 0;
  bool onMaker_ VELOTRIX_GUARDED_BY(lock_) = false;
};

// A serialized msg.p2p.FileChannelKey.
std::string FileKey(uint32_t channelId, uint32_t userId, int kind);

}  // namespace velotrix::testing
