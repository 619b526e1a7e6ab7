/*
 * Runs the encoder on in-memory caches and compares the packet text with a table that has a row
 * for each command index. Seed fills the blackboard, CommandTable gives payloads and expected
 * keys, TextOf brings those keys into packet order, and the fixture's Encode produces the actual
 * text. As some builders change the blackboard, the table test replaces and reseeds the caches
 * before each row. The remaining tests look at cache changes, blank nicknames, the moment the own
 * id is read, a null cache root, the empty frame and silent output streams.
 */
#include "request_encoder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/friend_info.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/null_cache_p2p.h"
#include "stowbase/testing/null_cache_data.h"
#include "stowbase/testing/null_login_user_cache.h"
#include "uplinker/c2s_commands.h"
#include "uplinker/wire/c2s_frame.h"

namespace velotrix {
namespace {

// The ids differ so that a packet shows which source its builder read: GetUserID gives 10001,
// GetSelfInfo 20002. The table spells these numbers out as text, so a change here has to be
// repeated there.
constexpr int kOwnId = 10001;
constexpr int kSelfInfoId = 20002;
constexpr int kPeerWithCall = 30003;

// Answers the two reads RequestContext makes. The ids are plain public fields, so a test can
// change one between two Encode calls.
class FakeLoginUser : public NullLoginUserCache {
 public:
  int GetUserID() override { return userId; }
  void GetSelfInfo(FriendInfo& info) override {
    // The whole record is reset first, so nothing the caller had in it survives beside the id.
    info = FriendInfo();
    info.userId = selfInfoId;
  }

  int userId = kOwnId;
  int selfInfoId = kSelfInfoId;
};

// Keeps the blackboard in plain maps that a test can fill and inspect directly. It takes no lock,
// so it serves one thread only.
class FakeP2P : public NullCacheP2P {
 public:
  using DownloadKey = std::tuple<short, int, int>;

  void SetLocalIp(int) override {}
  void SetServerUploadText(short, int, int, const std::string&) override {}
  void GetLocalMcuInfo(int peer, McuCallInfo* info) override {
    *info = calls[peer];  // an absent call is created zeroed, as the blackboard does
  }
  void GetServerDownload(short kind, int id, int channelId, FileChannelRecord* record) override {
    *record = downloads[{kind, id, channelId}];
  }
  void RemoveServerDownload(short kind, int id, int channelId) override {
    downloads.erase({kind, id, channelId});
  }
  NatInfo GetNatInfo() override { return nat; }
  // The result says whether the peer's link is known, and `state` may be null when that is all the
  // caller asks. The P2P_FETCH rows turn on it: 40004 is unknown and gets the full packet, 30003
  // is known and gets the two ids only.
  bool GetLinkState(int peer, P2PLinkState* state) override {
    auto it = links.find(peer);
    if (it == links.end()) return false;
    if (state != nullptr) *state = it->second;
    return true;
  }
  // Only notes the peer and leaves `links` as it is, so a test can count resets, and a link that
  // was seeded is still found after one.
  void ResetLinkState(int peer) override { resetPeers.push_back(peer); }

  std::map<int, McuCallInfo> calls;
  std::map<DownloadKey, FileChannelRecord> downloads;
  std::map<int, P2PLinkState> links;
  std::vector<int> resetPeers;
  NatInfo nat;
};

// Hands out pointers to its own members. Assigning a fresh EncoderCaches replaces their content
// but not their addresses, so an encoder built on this object stays usable across the assignment.
// The caches returned as null have no data in any test here.
class EncoderCaches : public NullCacheData {
 public:
  void ReleaseAll() override {}
  void ReleaseLogOut() override {}
  int StartDBThreads() override { return 0; }
  void CloseAllDBs() override {}
  ICacheFriend* GetCacheFriend() override { return nullptr; }
  ICacheMyGroup* GetCacheMyGroup() override { return nullptr; }
  IBulletinMsg* GetBulletinMsg() override { return nullptr; }
  IChatRecord* GetChatRecord() override { return nullptr; }
  ICacheMyGroupMsg* GetCacheMyGroupMsg() override { return nullptr; }
  ICacheP2P* GetCacheP2P() override { return &p2p; }
  ILoginUserCache* GetLoginUserCache() override { return &loginUser; }

  FakeLoginUser loginUser;
  FakeP2P p2p;
};

// The blackboard as the table expects it: one call with relays, one offline file, one link.
void Seed(FakeP2P& p2p) {
  // The ten values run from 1 to 10 without a repeat, so two relay fields swapped by a builder
  // show up in the run_item and mcu_change rows.
  McuCallInfo call;
  call.audioChannelId = 1;
  call.videoChannelId = 2;
  call.audioMcuIp0 = 3;
  call.audioMcuIp1 = 4;
  call.audioMcuIp2 = 5;
  call.audioMcuPort = 6;
  call.videoMcuIp0 = 7;
  call.videoMcuIp1 = 8;
  call.videoMcuIp2 = 9;
  call.videoMcuPort = 10;
  p2p.calls[kPeerWithCall] = call;

  FileChannelRecord offline;
  // The '>' makes the reject row show the escaping of a value read from the cache: it is expected
  // as "srv/:}1".
  offline.localFileName = "srv>1";
  offline.fileName = "doc.pdf";
  offline.fileLength = 1234;
  // The key is kind 3, peer, channel. The row for channel 901 expects this record although
  // FileKeyPayload sets type 1, so the kind of the lookup must not be taken from the payload.
  p2p.downloads[{3, kPeerWithCall, 901}] = offline;

  // A default state is enough, because the fetch rows depend on the entry being there and not on
  // what it holds.
  p2p.links[kPeerWithCall] = P2PLinkState();

  p2p.nat.localIp = 2130706433;
  // Above 2147483647, so the row fails if the number is written as a signed value.
  p2p.nat.natIp = 3000000000u;
  p2p.nat.localUdpPort = 5000;
  p2p.nat.natUdpPort = 6000;
  p2p.nat.natType = 2;
  p2p.nat.upnp = 1;
}

// "k=v|k=v" in any order -> the packet text "<k=v>..." in key order.
std::string TextOf(const std::string& pairs) {
  // The map sorts the keys, so a row may list them in any order: "touid=7|cmd=X" becomes
  // "<cmd=X><touid=7>". A key given twice silently keeps its last value.
  std::map<std::string, std::string> sorted;
  size_t start = 0;
  while (start < pairs.size()) {
    size_t end = pairs.find('|', start);
    // The last pair has no '|' after it. Ending it at the text's size puts `start` one past the
    // end, which stops the loop.
    if (end == std::string::npos) end = pairs.size();
    const std::string pair = pairs.substr(start, end - start);
    // Splitting at the first '=' lets a value contain further ones, but not a '|'. A pair without
    // '=' would come out as its own value, since npos + 1 wraps to 0: "x" gives "<x=x>".
    const size_t equals = pair.find('=');
    sorted[pair.substr(0, equals)] = pair.substr(equals + 1);
    start = end + 1;
  }
  std::string text;
  // Values are copied unchanged, so a row has to give them already escaped, with "/:}" where the
  // payload has '>'.
  for (const auto& [key, value] : sorted) text += "<" + key + "=" + value + ">";
  return text;
}

template <typename M>
std::string Bytes(std::function<void(M&)> fill) {
  // Callers name M themselves, as it can't be deduced from a lambda; their `auto& m` then binds to
  // this message. Fields the lambda leaves out stay unset, which is how rows test the 0 and empty
  // values.
  M message;
  fill(message);
  return pb::Serialize(message);
}

// Shared by both login commands, which expect different keys from it. The platform type and the
// auto login flag are set although neither row expects a key with their values: LOGIN has
// logintype=0 despite platform type 3.
std::string LoginPayload() {
  return Bytes<msg::ui::Login>([](auto& m) {
    m.set_domain("d1");
    m.set_platformtype(3);
    m.set_status(2);
    m.set_username("alice");
    m.set_userpass("p>w");
    m.set_autologin(true);
    m.set_internalversion("1.2");
  });
}

// The same three fields go out under different keys by command: ADD_FRIEND_AGREE sends the group
// as mygroupid and the text as friendgroupid. The user is 64 bits wide so that a row can pass
// 4294967373, expected as 77, while group -2 is expected with its sign.
std::string UserGroupPayload(int64_t user, int32_t group, const std::string& text) {
  return Bytes<msg::ui::UserGroup>([&](auto& m) {
    m.set_userid(user);
    m.set_groupid(group);
    m.set_message(text);
  });
}

// The type is 1 throughout, and no row built from this payload expects a "type" key.
std::string FileKeyPayload(int64_t channel, int64_t user) {
  return Bytes<msg::p2p::FileChannelKey>([&](auto& m) {
    m.set_filechannelid(channel);
    m.set_userid(user);
    m.set_type(1);
  });
}

// GET_GROUP_INFO_BY_NUM uses this message too, but there the number is expected as groupnum, with
// groupid=0. With 4294967396 the plain info command expects 100, the low 32 bits.
std::string GroupItemPayload(int64_t group) {
  return Bytes<msg::ui::MyGroupGetGroupItem>([&](auto& m) { m.set_groupid(group); });
}

// Also the payload for EXIT_GROUP and for index 88, where a well-formed message still has to give
// an empty packet.
std::string GroupDelPayload(int64_t group) {
  return Bytes<msg::ui::MyGroupDel>([&](auto& m) { m.set_groupid(group); });
}

// An index may have several rows, as C2S_GET_OFFLINE_FILE has with and without a group number.
struct EncodeCase {
  int command;
  std::string payload;
  std::string pairs;  // "k=v|..." of the expected packet, "" for none
};

// Own user 10001; the own contact record says 20002; peer 30003 has a call, an offline file
// (channel 901) and a link state; peer 40004 has none. 4294967373 is 77 above 2^32.
std::vector<EncodeCase> CommandTable() {
  // Use either this piece or `toPeer` in a row, not both: TextOf would keep the later touid
  // without a complaint. Rows whose ids differ from both spell them out.
  const std::string own = "fromuid=10001|touid=10001";
  const std::string toPeer = "fromuid=10001|touid=30003";
  // Begins with '|' and ends with "cmd=", so it needs a pair before it and the command name
  // directly after it. Placed first in a row, it would add an empty pair, "<=>".
  const std::string im = "|src=IM|cmd=";
  const std::string group = "|src=GROUP|cmd=";
  // Already complete with its command. The rows that use it are told apart by subcmd, msgtype or
  // p2ptype.
  const std::string userData = "|src=IM|cmd=USER_DATA";
  // These are the numbers Seed puts into the call, so the two have to change together.
  const std::string runItemCall =
      "audiochannelid=1|videochannelid=2|audiomcuip0=3|audiomcuip1=4|audiomcuip2=5|"
      "audiomcuport=6|videomcuip0=7|videomcuip1=8|videomcuip2=9|videomcuport=10";
  // A peer without a call still gets all ten keys, each 0.
  const std::string runItemNone =
      "audiochannelid=0|videochannelid=0|audiomcuip0=0|audiomcuip1=0|audiomcuip2=0|"
      "audiomcuport=0|videomcuip0=0|videomcuip1=0|videomcuip2=0|videomcuport=0";
  // Ends with '|', unlike the pieces above, so it goes in front of the ids.
  const std::string nat =
      "localip=2130706433|natip=3000000000|localudpport=5000|natudpport=6000|nattype=2|upnp=1|";
  return {
      {C2S_LOGIN, LoginPayload(),
       "username=alice|userpass=p/:}w|domain=d1|version=0|logintype=0|internalversion=1.2|"
       "ignored=0|status=2" +
           im + "LOGIN"},
      {C2S_LOGOUT, "", own + im + "LOGOUT"},
      {2, "", ""},
      {C2S_GET_USERSETTINGS, "ignored", own + im + "GET_USERSETTINGS"},
      {C2S_SET_USERSETTINGS, Bytes<msg::ui::UserServerSet>([](auto& m) {
         // The 5 is expected as 1, and so is the 2 of the group head picture: these settings go
         // out as flags. The validation rules 7 and 8 keep their numbers.
         m.set_allowstrangerchat(5);
         // Expected as 4294967295, because the value goes out unsigned.
         m.set_roamingchattingtime(-1);
         m.set_validationrule(7);
         m.set_groupvalidationrule(8);
         m.set_headpic(1);
         m.set_groupheadpic(2);
         m.set_recentshowonlineuser(1);
       }),
       own +
           "|allowstrangerchat=1|roamingchatting=0|roamingchattingtime=4294967295|"
           "groupvalidationrule=8|validationrule=7|headpic=1|showonlineuser=0|groupheadpic=1|"
           "recentheadpic=0|recentshowonlineuser=1" +
           im + "SET_USERSETTINGS"},
      {C2S_FETCH_GROUP_LIST, "", own + im + "FETCH_GROUP_LIST"},
      {C2S_FETCH_FRIEND_LIST, "", own + im + "FETCH_FRIEND_LIST"},
      {C2S_FETCH_RECENT_LIST, "", own + im + "FETCH_RECENT_LIST"},
      {C2S_GET_OFFLINE_FILE, "", "fromuid=10001|touid=0" + im + "GET_OFFLINE_FILE"},
      {C2S_GET_OFFLINE_FILE, "555", own + "|groupid=555" + group + "GET_OFFLINE_FILE"},
      {C2S_FETCH_BULLETIN, "", own + im + "FETCH_BULLETIN"},
      {C2S_ADD_FRIEND_CHECK, "30003", own + "|userid=30003" + im + "ADD_FRIEND_CHECK"},
      {C2S_ADD_FRIEND, UserGroupPayload(4294967373, -2, "hi>"),
       "touid=77|message=hi/:}|groupid=-2|fromuid=10001" + im + "ADD_FRIEND"},
      {C2S_ADD_FRIEND_AGREE, UserGroupPayload(30003, 4, "6"),
       "touid=30003|mygroupid=4|friendgroupid=6|fromuid=10001" + im + "ADD_FRIEND_AGREE"},
      {C2S_DELETE_FRIEND, "30003", toPeer + im + "DELETE_FRIEND"},
      {C2S_DELETE_BADUSER, "30003", own + "|userid=30003" + im + "DELETE_BADUSER"},
      {C2S_UPDATE_FRIEND_GROUP, UserGroupPayload(30003, 4, "x"),
       own + "|userid=30003|groupid=4" + im + "UPDATE_FRIEND_GROUP"},
      {C2S_DELETE_FRIEND_STRANGER, "30003", toPeer + im + "DELETE_FRIEND_STRANGER"},
      {C2S_ADD_BADUSER, "30003", own + "|userid=30003" + im + "ADD_BADUSER"},
      {C2S_STRANGER_TO_BADUSER, "30003", own + "|userid=30003" + im + "STRANGER_TO_BADUSER"},
      {C2S_BADUSER_TO_STRANGER, "30003", own + "|userid=30003" + im + "BADUSER_TO_STRANGER"},
      {C2S_UPDATE_NICK_NAME, Bytes<msg::ui::UpdateUserName>([](auto& m) {
         m.set_userid(30003);
         // The outer blanks are expected unchanged. Names made of blanks alone have their own test
         // below.
         m.set_nickname(" Bob ");
       }),
       toPeer + "|nickname= Bob " + im + "UPDATE_NICK_NAME"},
      {C2S_GET_USERINFO, "30003", own + "|userid=30003" + im + "GET_USERINFO"},
      {C2S_GET_USERINFO_BY_DOMAIN, Bytes<msg::ui::DomainInfo>([](auto& m) {
         // The command name is the same as for a lookup by user id; only the domain keys, in place
         // of userid, tell the two requests apart.
         m.set_domain("d");
         m.set_domainuserid("du");
       }),
       own + "|domain=d|domainuserid=du" + im + "GET_USERINFO"},
      {C2S_ACCEPT_FRIEND, UserGroupPayload(30003, 4, "x"),
       "touid=30003|groupid=4|message=x|fromuid=10001" + im + "ACCEPT_FRIEND"},
      {C2S_REJECT_FRIEND, UserGroupPayload(30003, 4, "x"),
       toPeer + "|message=x" + im + "REJECT_FRIEND"},
      {C2S_DEL_RECENT_USER, "30003", own + "|userid=30003" + im + "DEL_RECENT_USER"},
      {C2S_LOGIN_IGNORE_ASSOCIATION, LoginPayload(),
       "username=alice|userpass=p/:}w|domain=d1|version=0|internalversion=0|ignored=1|"
       "ignoredassociation=1|status=2" +
           im + "LOGIN"},
      {C2S_ACCOUNT_ASS, Bytes<msg::ui::AccountAssociate>([](auto& m) {
         // This packet carries no fromuid or touid, and its keys name the two accounts "unreg" and
         // "binding". The next row takes the same message but expects both own ids and numbered
         // keys.
         m.set_username1("u1");
         m.set_password1("p1");
         m.set_domain1("d1");
         m.set_username2("u2");
         m.set_password2("p2");
         m.set_domain2("d2");
       }),
       "unregusername=u1|unregpass=p1|unregdomain=d1|bindingusername=u2|bindingpass=p2|"
       "bindingdomain=d2" +
           im + "ACCOUNT_ASS"},
      {C2S_ASS_ACCOUNT, Bytes<msg::ui::AccountAssociate>([](auto& m) {
         m.set_username1("u1");
         m.set_password1("p1");
         m.set_domain1("d1");
         m.set_username2("u2");
         m.set_password2("p2");
         m.set_domain2("d2");
       }),
       own + "|username1=u1|password1=p1|domain1=d1|username2=u2|password2=p2|domain2=d2" + im +
           "ASS_ACCOUNT"},
      {C2S_ADD_NOTACTIVEUSER, Bytes<msg::ui::AddDomainActive>([](auto& m) {
         m.set_domain("d");
         m.set_domainuserid("du");
         m.set_username("name");
       }),
       own + "|domain=d|domainuserid=du|username=name" + im + "ADD_NOTACTIVEUSER"},
      {C2S_ADD_GROUP, "Friends>", own + "|groupname=Friends/:}" + im + "ADD_GROUP"},
      {C2S_DELETE_GROUP, "12", own + "|groupid=12" + im + "DELETE_GROUP"},
      {C2S_UPDATE_GROUP, Bytes<msg::ui::Group>([](auto& m) {
         // Only fromuid is expected here, without the touid that most other rows have.
         m.set_groupid(12);
         m.set_groupname("G");
       }),
       "fromuid=10001|groupid=12|groupname=G" + im + "UPDATE_GROUP"},
      {C2S_SET_THEME, "sunny", own + "|theme=sunny" + im + "SET_THEME"},
      {C2S_UPDATE_USER_STATUS, " -3x", own + "|status=-3" + im + "UPDATE_USER_STATUS"},
      {C2S_UPDATE_USER_STATUS, "abc", own + "|status=0" + im + "UPDATE_USER_STATUS"},
      {C2S_SET_INFO, Bytes<msg::ui::UpdateUserInfo>([](auto& m) {
         // The expected ids are 20002, from the own contact record, in fromuid, touid and userid
         // alike.
         m.set_theme("t");
         m.set_nickname("n");
         m.set_userface(99);
       }),
       "fromuid=20002|touid=20002|nickname=n|theme=t|userface=99|userid=20002" + im + "SET_INFO"},
      {C2S_SET_USERFACE, Bytes<msg::ui::UseerImage>([](auto& m) {
         m.set_imgmd5("m");
         m.set_fileid("f");
         m.set_fileext("png");
         m.set_userface(99);
         // This id fills both fromuid and touid in place of the own number. The group id set next
         // is expected nowhere in the packet.
         m.set_userid(30003);
         m.set_groupid(5);
       }),
       "fromuid=30003|touid=30003|imgmd5=m|fileid=f|fileext=png|userface=99" + im + "SET_USERFACE"},
      {C2S_USER_DATA_KEY_INPUT, "30003", toPeer + "|msgtype=key_input|subcmd=1|flag=1" + userData},
      {C2S_MESSAGE, Bytes<msg::ui::Message>([](auto& m) {
         m.set_userid(30003);
         // The '>' comes out as "/:}", while the '*' in the picture name passes unchanged, so
         // escaping isn't applied to both characters.
         m.set_msg("a>b");
         m.set_fontface("Song");
         m.set_timeclient(1700000000);
         m.set_fontcolor(255);
         m.set_fontflag(1);
         m.set_fontsize(12);
         m.set_piccount(1);
         m.set_picname("p.jpg*");
         m.set_messagetype(msg::ui::Message::CHATMSG_TEXT_TYPE1);
       }),
       toPeer +
           "|msg=a/:}b|fontface=Song|fontsize=12|fontcolor=255|fontflag=1|piccount=1|"
           "picname=p.jpg*|timeclient=1700000000|messagetype=1|to=0" +
           im + "MESSAGE"},
      // A payload that does not parse still gives every key.
      {C2S_MESSAGE, "\xFF\xFF\xFF",
       "fromuid=10001|touid=0|msg=|fontface=|fontsize=0|fontcolor=0|fontflag=0|piccount=0|"
       "picname=|timeclient=0|messagetype=0|to=0" +
           im + "MESSAGE"},
      {C2S_FETCH_LEAVEWORD, "", own + im + "FETCH_LEAVEWORD"},
      {C2S_USER_DATA_SHAKE, "30003", toPeer + "|msgtype=shake|subcmd=1" + userData},
      {C2S_MESSAGE_REPLY, "3000000000", own + "|messageid=3000000000" + im + "MESSAGE_REPLY"},
      {C2S_USER_DATA_AUDIO_CALL_REQUEST, "30003", toPeer + "|subcmd=8" + userData},
      {C2S_USER_DATA_AUDIO_CALL_ACCEPT, "30003", toPeer + "|subcmd=9" + userData},
      {C2S_USER_DATA_AUDIO_CALL_REJECT, "30003", toPeer + "|subcmd=10" + userData},
      {C2S_USER_DATA_AUDIO_CALL_HANGUP, "30003", toPeer + "|subcmd=11" + userData},
      {C2S_PUT_AVCALL, "30003", toPeer + im + "PUT_AVCALL"},
      {C2S_USER_DATA_RUN_ITEM_AUDIO, "30003",
       "calltype=2|subcmd=1|fromuid=10001|msgtype=run_item|touid=30003|" + runItemCall + userData},
      {C2S_USER_DATA_RUN_ITEM_VIDEO, "40004",
       "calltype=1|subcmd=1|fromuid=10001|msgtype=run_item|touid=40004|" + runItemNone + userData},
      {C2S_USER_DATA_AUDIO_MCU_CHANGE, "30003",
       "channelindex=0|ip0=3|ip1=4|ip2=5|port=6|" + toPeer + "|msgtype=audio_mcu_change|subcmd=1" +
           userData},
      {C2S_USER_DATA_VIDEO_MCU_CHANGE, "30003",
       "channelindex=0|ip0=7|ip1=8|ip2=9|port=10|" + toPeer + "|msgtype=video_mcu_change|subcmd=1" +
           userData},
      {51, "30003", ""},
      {C2S_REJECT_AVCALL, "30003", toPeer + im + "REJECT_AVCALL"},
      {C2S_ACCEPT_AVCALL, "30003", toPeer + im + "ACCEPT_AVCALL"},
      {C2S_HANGUP_AVCALL, "30003", toPeer + im + "HANGUP_AVCALL"},
      {C2S_USER_DATA_FILE_REQUEST, Bytes<msg::p2p::FileChannelInfo>([](auto& m) {
         m.set_filechannelid(900);
         m.set_filename("a>.txt");
         // 5000000000 is expected as 705032704, which is 5000000000 - 4294967296: the length goes
         // out as its low 32 bits.
         m.set_filelength(5000000000);
         m.set_touid(30003);
         m.set_type(1);
       }),
       "filechannelid=900|filename=a/:}.txt|filelength=705032704|" + toPeer + "|type=1|subcmd=2" +
           userData},
      {C2S_USER_DATA_FILE_ACCEPT, FileKeyPayload(900, 30003),
       "filechannelid=900|" + toPeer + "|subcmd=3" + userData},
      {C2S_USER_DATA_FILE_REJECT, FileKeyPayload(900, 30003),
       "filechannelid=900|" + toPeer + "|subcmd=4" + userData},
      {C2S_USER_DATA_FILE_CANCEL, FileKeyPayload(900, 30003),
       "filechannelid=900|" + toPeer + "|subcmd=5" + userData},
      {C2S_USER_DATA_FILE_DONE, FileKeyPayload(900, 30003),
       "filechannelid=900|" + toPeer + "|subcmd=14" + userData},
      {C2S_USER_DATA_FILE_CANCEL_FOR_OFFLINE, FileKeyPayload(900, 30003),
       "filechannelid=900|" + toPeer + "|foroffline=1|subcmd=5" + userData},
      {C2S_REJECT_OFFLINE_FILE, FileKeyPayload(901, 30003),
       toPeer + "|localfilename=srv/:}1|filename=doc.pdf|filelength=1234" + im +
           "REJECT_OFFLINE_FILE"},
      {C2S_REJECT_OFFLINE_FILE, FileKeyPayload(902, 30003),
       toPeer + "|localfilename=|filename=|filelength=0" + im + "REJECT_OFFLINE_FILE"},
      {C2S_USER_DATA_FILE_SDP, Bytes<msg::p2p::ChannelInfo>([](auto& m) {
         m.set_filechannelid(900);
         // Four different numbers for the address parts and the port, so that a swap between them
         // shows.
         m.set_ip0(1);
         m.set_ip1(2);
         m.set_ip2(3);
         m.set_port(4000);
         m.set_touid(30003);
       }),
       "filechannelid=900|ip0=1|ip1=2|ip2=3|port=4000|" + toPeer + "|msgtype=file_sdp|subcmd=1" +
           userData},
      {C2S_USER_DATA_FILE_ACK, FileKeyPayload(900, 30003),
       "filechannelid=900|" + toPeer + "|msgtype=file_ack|subcmd=1" + userData},
      {C2S_USER_DATA_FILE_START, FileKeyPayload(900, 30003),
       "filechannelid=900|" + toPeer + "|msgtype=file_start|subcmd=1" + userData},
      {C2S_USER_DATA_P2P_START, "30003", nat + toPeer + "|p2ptype=P2P_START|subcmd=13" + userData},
      {C2S_USER_DATA_P2P_START_ACK, "30003",
       nat + toPeer + "|p2ptype=P2P_START_ACK|subcmd=13" + userData},
      {C2S_USER_DATA_P2P_CMD, "30003", toPeer + "|p2ptype=P2P_CMD|subcmd=13" + userData},
      {C2S_USER_DATA_P2P_CMD_ACK, "30003", toPeer + "|p2ptype=P2P_CMD_ACK|subcmd=13" + userData},
      {C2S_USER_DATA_P2P_FETCH, "40004",
       "fromuid=10001|touid=40004|p2ptype=P2P_FETCH|subcmd=13" + userData},
      // A peer whose link state is known: the two ids only.
      {C2S_USER_DATA_P2P_FETCH, "30003", "fromuid=10001|touid=30003"},
      {C2S_USER_DATA_P2P_FETCH_ACK, "30003",
       toPeer + "|p2ptype=P2P_FETCH_ACK|subcmd=13" + userData},
      {C2S_GROUP_FETCH_GROUP_LIST, "", own + group + "FETCH_GROUP_LIST"},
      {C2S_GET_GROUP_INFO, GroupItemPayload(4294967396),
       own + "|groupid=100" + group + "GET_GROUP_INFO"},
      {C2S_GET_GROUP_INFO, "", own + "|groupid=0" + group + "GET_GROUP_INFO"},
      {C2S_FETCH_GROUP_MEMBER_LIST, "3000000000",
       own + "|groupid=3000000000" + group + "FETCH_GROUP_MEMBER_LIST"},
      {C2S_GROUP_MSG, Bytes<msg::ui::MyGroupChatMessage>([](auto& m) {
         // Picture count and name are left unset and expected as 0 and empty. Unlike a message to
         // one user, this one has no messagetype key.
         m.set_groupid(100);
         m.set_msg("hey>");
         m.set_fontface("Song");
         m.set_timeclient(1700000000);
         m.set_fontcolor(1);
         m.set_fontflag(2);
         m.set_fontsize(9);
       }),
       own +
           "|groupid=100|msg=hey/:}|fontface=Song|fontsize=9|fontcolor=1|fontflag=2|piccount=0|"
           "picname=|timeclient=1700000000|to=0" +
           group + "GROUP_MSG"},
      {C2S_APPLY_JOIN_GROUP, Bytes<msg::ui::MyGroupApplyJoin>([](auto& m) {
         m.set_groupid(100);
         m.set_touid(30003);
         m.set_msg("let me in");
         m.set_groupcreator("c");
         m.set_groupname("g");
       }),
       toPeer + "|groupid=100|groupcreator=c|groupname=g|msg=let me in" + group +
           "APPLY_JOIN_GROUP"},
      {C2S_APPLY_JOIN_GROUP_VALIDATION, Bytes<msg::ui::MyGroupApplyJoinValidation>([](auto& m) {
         // Expected under the same command name as the row above. What marks it is validation=1
         // and the absence of the group's creator and name.
         m.set_groupid(100);
         m.set_touid(30003);
         m.set_msg("ok");
       }),
       toPeer + "|groupid=100|msg=ok|validation=1" + group + "APPLY_JOIN_GROUP"},
      {C2S_ACCEPT_JOIN_GROUP, Bytes<msg::ui::MyGroupAcceptJoin>([](auto& m) {
         m.set_groupid(100);
         m.set_touid(30003);
         m.set_username("bob");
         m.set_msg("welcome");
       }),
       toPeer + "|groupid=100|username=bob|msg=welcome" + group + "ACCEPT_JOIN_GROUP"},
      {C2S_REJECT_JOIN_GROUP, Bytes<msg::ui::MyGroupRejectJoin>([](auto& m) {
         m.set_groupid(100);
         m.set_touid(30003);
         m.set_username("bob");
         m.set_msg("no");
       }),
       toPeer + "|groupid=100|username=bob|msg=no" + group + "REJECT_JOIN_GROUP"},
      {C2S_EXIT_GROUP, GroupDelPayload(100), own + "|groupid=100" + group + "EXIT_GROUP"},
      {C2S_GROUP_ADD_GROUP, Bytes<msg::ui::MyGroupAdd>([](auto& m) {
         m.set_groupname("g");
         m.set_grouptype("t");
         m.set_groupbulletin("b");
         m.set_groupvalidation(2);
       }),
       own + "|groupname=g|grouptype=t|groupbulletin=b|groupvalidation=2" + group + "ADD_GROUP"},
      {C2S_ADD_GROUP_MEMBER, Bytes<msg::ui::MyGroupAddGroupMember>([](auto& m) {
         m.set_groupid(100);
         // Set only to show that it stays out of the packet, as in the accept row further down.
         m.set_longnumber2(9);
         m.set_touid(30003);
         m.set_userid(40004);
         m.set_membertype("m");
       }),
       toPeer + "|userid=40004|groupid=100|membertype=m" + group + "ADD_GROUP_MEMBER"},
      {C2S_ACCEPT_ADD_GROUP_MEMBER, Bytes<msg::ui::MyGroupAcceptRejectAdd>([](auto& m) {
         m.set_groupid(100);
         m.set_longnumber2(9);
         m.set_touid(30003);
       }),
       toPeer + "|groupid=100" + group + "ACCEPT_ADD_GROUP_MEMBER"},
      {C2S_REJECT_ADD_GROUP_MEMBER, Bytes<msg::ui::MyGroupAcceptRejectAdd>([](auto& m) {
         m.set_groupid(100);
         m.set_touid(30003);
       }),
       toPeer + "|groupid=100" + group + "REJECT_ADD_GROUP_MEMBER"},
      {C2S_MODIFY_GROUP, Bytes<msg::ui::MyGroupModifyGroup>([](auto& m) {
         m.set_groupid(100);
         m.set_groupname("n");
         m.set_groupnote("no");
         m.set_grouptype("ty");
         m.set_grouptheme("th");
         m.set_groupbulletin("bu");
         m.set_groupkeyword("kw");
         m.set_modifynickname(1);
         m.set_groupvalidation(2);
         // Expected as 4294967295, as the roaming time is in the settings row.
         m.set_recvmessagetype(-1);
       }),
       own +
           "|groupid=100|groupname=n|grouptype=ty|grouptheme=th|groupbulletin=bu|groupkeyword=kw|"
           "groupnote=no|modifynickname=1|groupvalidation=2|recvmessagetype=4294967295" +
           group + "MODIFY_GROUP"},
      {C2S_MODIFY_GROUP_EXT, Bytes<msg::ui::MyGroupModifyGroupExt>([](auto& m) {
         // The shorter sibling of MODIFY_GROUP: only these four fields are expected beside the own
         // ids.
         m.set_groupid(100);
         m.set_groupnote("no");
         m.set_modifynickname(1);
         m.set_recvmessagetype(2);
       }),
       own + "|groupid=100|groupnote=no|modifynickname=1|recvmessagetype=2" + group +
           "MODIFY_GROUP_EXT"},
      {C2S_GROUP_DELETE_GROUP, GroupDelPayload(100), own + "|groupid=100" + group + "DELETE_GROUP"},
      {C2S_DELETE_GROUP_MEMBER, Bytes<msg::ui::MyGroupDelGroupMember>([](auto& m) {
         m.set_groupid(100);
         // The packet goes to 30003 while the member concerned is 40004, so mixing up touid and
         // memberid would fail the row.
         m.set_touid(30003);
         m.set_memberid(40004);
       }),
       toPeer + "|groupid=100|memberid=40004" + group + "DELETE_GROUP_MEMBER"},
      {C2S_EMPTY_88, GroupDelPayload(100), ""},
      {C2S_SET_GROUP_MEMBER_NICKNAME, Bytes<msg::ui::MyGroupSetGrpNickName>([](auto& m) {
         m.set_groupid(100);
         m.set_userid(40004);
         m.set_groupnickname("nick");
       }),
       own + "|userid=40004|groupid=100|groupnickname=nick" + group + "SET_GROUP_MEMBER_NICKNAME"},
      {C2S_GET_MEMBER_LEVEL, "", own + im + "GET_MEMBER_LEVEL"},
      {C2S_GROUP_FETCH_BULLETIN, "", own + group + "FETCH_BULLETIN"},
      {C2S_GET_UPMAPNUM, Bytes<msg::ui::MyGroupUpMap>([](auto& m) { m.set_groupid(100); }),
       own + "|groupid=100" + group + "GET_UPMAPNUM"},
      {C2S_GROUP_MEMBER_STATUS, GroupItemPayload(100),
       own + "|groupid=100" + group + "GROUP_MEMBER_STATUS"},
      {C2S_GET_LEAVE_WORD_GROUP, "100",
       own + "|groupid=100|limit=20" + group + "GET_LEAVE_WORD_GROUP"},
      {C2S_GET_GROUP_INFO_BY_NUM, GroupItemPayload(123456),
       own + "|groupid=0|groupnum=123456" + group + "GET_GROUP_INFO"},
      {C2S_ADD_GROUP_MANAGER, Bytes<msg::ui::MyGroupGroupManager>([](auto& m) {
         m.set_groupid(100);
         m.set_userid(40004);
       }),
       own + "|groupid=100|userid=40004" + group + "ADD_GROUP_MANAGER"},
      {C2S_DEL_GROUP_MANAGER, Bytes<msg::ui::MyGroupGroupManager>([](auto& m) {
         m.set_groupid(100);
         m.set_userid(40004);
       }),
       own + "|groupid=100|userid=40004" + group + "DEL_GROUP_MANAGER"},
      {98, "", ""},
      {-1, "", ""},
      {1000000, LoginPayload(), ""},
  };
}

std::string Expected(const std::string& pairs) { return pairs.empty() ? "" : TextOf(pairs); }

class RequestEncoder : public ::testing::Test {
 protected:
  // Serves the tests that call Encode directly; the table test seeds again for each row.
  void SetUp() override { Seed(caches_.p2p); }

  std::string Encode(int command, const std::string& payload) {
    // A new packet for each call, because the encoder leaves keys already present in place when it
    // has no builder for the index.
    C2SPacket packet;
    encoder_.Encode(packet, command, payload);
    return packet.ToText();
  }

  // Has to stay declared before `encoder_`, which borrows its address and must be destroyed first.
  EncoderCaches caches_;
  C2SRequestEncoder encoder_{&caches_};
};

TEST_F(RequestEncoder, EveryCommandIndexGivesItsPacket) {
  std::set<int> covered;
  for (const EncodeCase& c : CommandTable()) {
    SCOPED_TRACE(::testing::Message() << "command " << c.command);
    // Each case on a freshly seeded blackboard: some builders change it.
    caches_ = EncoderCaches();
    Seed(caches_.p2p);
    EXPECT_EQ(Encode(c.command, c.payload), Expected(c.pairs));
    covered.insert(c.command);
  }
  // Makes a newly added index fail until it has a row in the table. The rows for 98, -1 and
  // 1000000 lie outside 0..97 and serve only the comparison above.
  for (int command = 0; command < C2S_COMMAND_LIMIT; ++command) {
    EXPECT_TRUE(covered.count(command)) << "no case for command " << command;
  }
}

TEST_F(RequestEncoder, EmptyPacketOfAnIndexWithoutBuilderIsTheFiveByteFrame) {
  const FrameKey key = FrameKey::FromText("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345").value();
  // The first three lie within 0..97 but have no builder; 98 and -1 lie just outside. Both ways
  // must end in the same untouched packet.
  for (int command : {2, 51, 88, 98, -1}) {
    SCOPED_TRACE(command);
    C2SPacket packet;
    encoder_.Encode(packet, command, "30003");
    // The length is given because the literal starts with a zero byte; without it the expected
    // string would be empty.
    EXPECT_EQ(EncodeFrame(packet, key), std::string("\0\0\0\1\0", 5));
  }
}

TEST_F(RequestEncoder, BlankNicknameGoesOutEmpty) {
  struct Case {
    const char* nickname;
    const char* sent;
  };
  // Pairs each name with what must be sent. A name of blanks alone, wide and no-break ones
  // included, becomes empty, whereas one with any other character keeps its outer blanks. The rule
  // is thus a test for blankness and not a trim.
  const Case cases[] = {
      {"   ", ""},
      {"\t \xE3\x80\x80\xC2\xA0", ""},  // tab, blank, ideographic space, no-break space
      {"", ""},
      {"Bob ", "Bob "},
      {" \xE5\xBC\xA0 ", " \xE5\xBC\xA0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nickname);
    msg::ui::UpdateUserName name;
    name.set_userid(30003);
    name.set_nickname(c.nickname);
    C2SPacket packet;
    encoder_.Encode(packet, C2S_UPDATE_NICK_NAME, pb::Serialize(name));
    EXPECT_EQ(packet.GetString("nickname"), c.sent);
  }
}

// Encodes twice with one encoder and changes the id in between. An encoder that had stored the
// number at construction or at first use would fail the second check.
TEST_F(RequestEncoder, OwnUserNumberIsReadWhenEncoding) {
  EXPECT_EQ(Encode(C2S_FETCH_FRIEND_LIST, ""), Expected("fromuid=10001|touid=10001|src=IM|"
                                                        "cmd=FETCH_FRIEND_LIST"));
  caches_.loginUser.userId = -1;  // a number above 2^31 - 1, as the cache hands it out
  EXPECT_EQ(Encode(C2S_FETCH_FRIEND_LIST, ""),
            Expected("fromuid=4294967295|touid=4294967295|src=IM|cmd=FETCH_FRIEND_LIST"));
}

TEST_F(RequestEncoder, RejectingAnOfflineFileForgetsItsRecord) {
  // Makes sure there is a record to remove; otherwise the final check could pass without any
  // removal.
  ASSERT_EQ(caches_.p2p.downloads.size(), 1u);
  Encode(C2S_REJECT_OFFLINE_FILE, FileKeyPayload(901, kPeerWithCall));
  // This covers the order as well: were the record removed before it was read, the fake's lookup
  // would insert an empty one again and the map would not be empty.
  EXPECT_TRUE(caches_.p2p.downloads.empty());
}

TEST_F(RequestEncoder, OnlyP2PStartResetsTheLinkState) {
  // Relies on the peer-to-peer indexes lying next to each other, from START to FETCH_ACK.
  for (int command = C2S_USER_DATA_P2P_START; command <= C2S_USER_DATA_P2P_FETCH_ACK; ++command) {
    Encode(command, "30003");
  }
  // One entry means one reset, for the peer named in the payload; a second command that reset the
  // link would add another.
  EXPECT_EQ(caches_.p2p.resetPeers, std::vector<int>{kPeerWithCall});
}

TEST(RequestEncoderWithoutCaches, ReadsOwnNumberZeroAndEmptyRecords) {
  C2SRequestEncoder encoder(nullptr);
  // Starts below 0 and includes the limit itself, so both range checks are crossed. Nothing is
  // compared here: the loop passes when each builder gets through without a cache.
  for (int command = -1; command <= C2S_COMMAND_LIMIT; ++command) {
    C2SPacket packet;
    encoder.Encode(packet, command, "30003");
  }
  C2SPacket packet;
  encoder.Encode(packet, C2S_USER_DATA_RUN_ITEM_AUDIO, "30003");
  EXPECT_EQ(packet.GetString("fromuid"), "0");
  // The relay keys are written even without a blackboard, with 0 in place of the call's numbers.
  EXPECT_EQ(packet.GetString("audiomcuport"), "0");
}

// Encoding and framing a login writes nothing to the debugger output, even while it is on: no
// packet text, frame or password is ever logged.
TEST_F(RequestEncoder, LoginLeavesNoTraceInTheDebugOutput) {
  const char* previous = std::getenv("VELOTRIX_DEBUG");
  // Copied now, because the pointer from getenv may no longer be valid once setenv has changed the
  // variable.
  const std::string saved = previous ? previous : "";
  setenv("VELOTRIX_DEBUG", "1", 1);
  const FrameKey key = FrameKey::FromText("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345").value();
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  C2SPacket packet;
  encoder_.Encode(packet, C2S_LOGIN, LoginPayload());
  const std::string frame = EncodeFrame(packet, key);
  const C2SPacket back = DecodeFrame(frame.data(), frame.size(), key);
  // Both captures end before the checks, so that a failure message reaches the real output.
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // An earlier unset variable is unset again and not left as an empty one, so later tests in the
  // process find the environment as it was.
  if (previous) {
    setenv("VELOTRIX_DEBUG", saved.c_str(), 1);
  } else {
    unsetenv("VELOTRIX_DEBUG");
  }
  // Proves that the silent run did encode the login: the password has come back through the frame
  // with its '>' restored from the escape.
  EXPECT_EQ(back.GetString("userpass"), "p>w");
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace velotrix
