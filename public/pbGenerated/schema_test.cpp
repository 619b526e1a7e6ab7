// The wire form of the schemas: every message's type name, field numbers, scalar types and labels;
// every example byte string of the field tables comes out of the serializer byte for byte and
// parses back whole; the generated defaults of msg.ui.filemsg.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "public/bus_codes.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/db.pb.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/msg.platform.pb.h"
#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/pbGenerated/testing/hex_test_util.h"

namespace velotrix::pb {
namespace {

using test_util::FromHex;
using test_util::ToHex;

// One message as its field table declares it: field n is the n-th word of `fields`, its type
// (i int32, j int64, b bool, e enum, s string, y bytes) with "?" when optional.
struct Layout {
  // Compared with the name the parsed message reports about itself, so a type argument paired with
  // the wrong string in a row fails the test. Its package prefix also feeds the message counts at
  // the end of the table test.
  const char* typeName;
  // Position is the field number, so a word put in the middle renumbers each field after it. In "i
  // s?" field 1 is a required int32 and field 2 an optional string.
  const char* fields;
  // Parses bytes as the message; stores its type name and the message written again.
  bool (*parse)(std::string_view bytes, std::string* typeName, std::string* kept);
};

// Gives each message type a function of one common signature, so rows of different types can sit
// in one array and be run by one loop.
template <typename M>
bool ParseAndWriteAgain(std::string_view bytes, std::string* typeName, std::string* kept) {
  M message;
  // The result is held back rather than returned at once: the message is written again after a
  // failed parse too, because the test also compares the bytes kept when a required field is
  // missing.
  const bool ok = Parse(bytes, &message);
  *typeName = message.GetTypeName();
  *kept = Serialize(message);
  return ok;
}

// The type argument only selects the parser, while the two strings state what is expected of it.
// Nothing is derived from the message here, so the table stays an independent statement of the
// schema.
template <typename M>
Layout Declared(const char* typeName, const char* fields) {
  return {typeName, fields, &ParseAndWriteAgain<M>};
}

// Writes base-128 digits, lowest seven bits first, with the top bit set on each byte that has a
// successor. For 300 the loop writes AC (the low bits 2C plus 80) and shifts to 2, which ends it
// as 02.
void AppendVarint(uint64_t value, std::string* bytes) {
  // The cast keeps only the low eight bits, so the higher bits still present in `value` do not
  // matter here. A value below 0x80, zero included, skips the loop and takes the single byte
  // written after it.
  for (; value >= 0x80; value >>= 7) *bytes += static_cast<char>(value | 0x80);
  *bytes += static_cast<char>(value);
}

struct FieldBytes {
  int number;
  // Decides whether parsing is expected to succeed when this field alone is left out.
  bool optional;
  std::string sent;  // the field as the probe writes it
  std::string kept;  // the field as the message of that type keeps and writes it again
};

// Each field of `fields` with a probe value that tells the scalar types apart: the varint
// 2^32 + 2 stays whole in an int64, keeps its low 32 bits (2, a valid value of every enum here) in
// an int32 or enum, and reads as true in a bool; texts and bytes carry one byte.
std::vector<FieldBytes> Probe(const char* fields) {
  std::vector<FieldBytes> probe;
  std::istringstream words(fields);
  std::string word;
  // Numbers start at 1 and rise with the words, without gaps. The loop ends when no word is left
  // to extract.
  for (int number = 1; words >> word; ++number) {
    // Only a two-character word ending in "?" makes the field optional; a bare type letter means
    // required.
    FieldBytes field{number, word.size() == 2 && word[1] == '?', "", ""};
    const char type = word[0];
    const bool delimited = type == 's' || type == 'y';
    // The tag is the field number shifted left by three, with the wire type in the low bits: 2 for
    // length-delimited, 0 for varint. Field 1 as an int32 gives 08, field 2 as a string gives 12,
    // and from field 16 on the tag needs two bytes.
    AppendVarint(static_cast<uint64_t>(number) << 3 | (delimited ? 2 : 0), &field.sent);
    // Both forms start with the same tag, since a field that was understood is written again under
    // its own number and wire type. Only the value after it may differ.
    field.kept = field.sent;
    if (delimited) {
      // A length of one and the letter z. The escape ends at z because z is no hexadecimal digit;
      // a letter from a to f there would be read as part of the number.
      field.sent += "\x01z";
      field.kept += "\x01z";
    } else {
      // 2^32 + 2 is sent as 82 80 80 80 10. A parser that reads the field with another width or
      // type writes something else back, which is how a wrong letter in the table comes to light.
      AppendVarint((uint64_t{1} << 32) + 2, &field.sent);
      if (type == 'j') AppendVarint((uint64_t{1} << 32) + 2, &field.kept);
      // Only the low 32 bits survive, so five value bytes go in and the single byte 02 comes out.
      // Had the schema declared an int64, all five would return and the comparison would fail.
      if (type == 'i' || type == 'e') field.kept += '\x02';
      // A nonzero varint reads as true, and true is written as 1, not as the number that was sent.
      if (type == 'b') field.kept += '\x01';
    }
    probe.push_back(field);
  }
  return probe;
}

// Every message of the five packages against its field table: the type name; every declared field
// kept with its number and scalar type (a wrong number, wire type or type shows in the bytes
// written again); nothing known past the last field; and the required-field check failing exactly
// when a required field is left out.
TEST(Schemas, EveryMessageHasTheNumbersTypesAndLabelsOfItsTable) {
  using namespace msg::ui;
  // The rows are the reference, so a change to a schema needs the matching change here. A new
  // msg.ui or msg.platform row also needs its count at the end of the test raised.
  const Layout layouts[] = {
      Declared<cache::Msg>("cache.Msg", "i s?"),
      Declared<db::Message>("db.Message", "j i i s j j i i j i s s i i i s i s b b"),
      Declared<db::BulletinMsg>("db.BulletinMsg", "j s j j j i s s s s i i i i"),
      Declared<db::ReadMsgType>("db.ReadMsgType", "i j"),
      Declared<db::GroupMsg>("db.GroupMsg", "j j j i s i s i i i s i s b b b"),
      Declared<msg::sw::Login2DB>("msg.sw.Login2DB", "j s s s i i s i s b i"),
      Declared<msg::sw::LastLogin2DB>("msg.sw.LastLogin2DB", "i b i j s s s s i"),
      Declared<Login>("msg.ui.Login", "s i i s s b b s"),
      Declared<UserGroup>("msg.ui.UserGroup", "j i s"),
      Declared<UpdateUserName>("msg.ui.UpdateUserName", "j s"),
      Declared<Group>("msg.ui.Group", "i s"),
      Declared<SystemMsg>("msg.ui.SystemMsg", "j s i s s i i s"),
      Declared<KeyInput>("msg.ui.KeyInput", "j s i i"),
      Declared<Message>("msg.ui.Message", "j s s i i i i i s e"),
      Declared<PipeMsg>("msg.ui.PipeMsg", "s s s"),
      Declared<UpdateUserInfo>("msg.ui.UpdateUserInfo", "s s i"),
      Declared<UseerImage>("msg.ui.UseerImage", "s s s i j j"),
      Declared<UserServerSet>("msg.ui.UserServerSet", "i i i i i i i i i i"),
      Declared<EmotionAdd>("msg.ui.EmotionAdd", "i i s s"),
      Declared<DomainInfo>("msg.ui.DomainInfo", "s s"),
      Declared<AddDomainActive>("msg.ui.AddDomainActive", "s s s j"),
      Declared<AvMsg>("msg.ui.AvMsg", "e i? j"),
      Declared<filemsg>("msg.ui.filemsg", "e i? i? s? s? j"),
      Declared<UserData>("msg.ui.UserData", "i s i s s s s s s s s i i s s s s s s s s s s s s"),
      Declared<AddOffLineFile>("msg.ui.AddOffLineFile", "s s s i s s"),
      Declared<DownloadReq>("msg.ui.DownloadReq", "s s s s"),
      Declared<DownloadData>("msg.ui.DownloadData", "s s"),
      Declared<DownloadOver>("msg.ui.DownloadOver", "s s s"),
      Declared<DelUserFile>("msg.ui.DelUserFile", "s s"),
      Declared<AcceptOfflineFile>("msg.ui.AcceptOfflineFile", "s s s s"),
      Declared<AccountAssociate>("msg.ui.AccountAssociate", "s s s s s s"),
      Declared<AccountAssociateRes>("msg.ui.AccountAssociateRes", "i i i s s"),
      Declared<MyGroupAdd>("msg.ui.MyGroupAdd", "s s s i"),
      Declared<MyGroupDel>("msg.ui.MyGroupDel", "j"),
      Declared<MyGroupExit>("msg.ui.MyGroupExit", "j"),
      Declared<MyGroupApplyJoin>("msg.ui.MyGroupApplyJoin", "j j s s s"),
      Declared<MyGroupApplyJoinValidation>("msg.ui.MyGroupApplyJoinValidation", "j j s"),
      Declared<MyGroupAcceptJoin>("msg.ui.MyGroupAcceptJoin", "j j s s"),
      Declared<MyGroupRejectJoin>("msg.ui.MyGroupRejectJoin", "j j s s"),
      Declared<MyGroupAddGroupMember>("msg.ui.MyGroupAddGroupMember", "j j j j s"),
      Declared<MyGroupAcceptRejectAdd>("msg.ui.MyGroupAcceptRejectAdd", "j j j"),
      Declared<MyGroupDelGroupMember>("msg.ui.MyGroupDelGroupMember", "j j j"),
      Declared<MyGroupModifyGroup>("msg.ui.MyGroupModifyGroup", "j s s s s s s j i i i s"),
      Declared<MyGroupModifyGroupExt>("msg.ui.MyGroupModifyGroupExt", "j s i i"),
      Declared<MyGroupModifyGroupMember>("msg.ui.MyGroupModifyGroupMember", "j j s i s"),
      Declared<MyGroupSetGrpNickName>("msg.ui.MyGroupSetGrpNickName", "j j s"),
      Declared<MyGroupChatMessage>("msg.ui.MyGroupChatMessage", "j s s i i i i i s"),
      Declared<MyGroupGetGroupItem>("msg.ui.MyGroupGetGroupItem", "j"),
      Declared<MyGroupNotifyMsg>("msg.ui.MyGroupNotifyMsg", "j j s"),
      Declared<MyGroupUpMap>("msg.ui.MyGroupUpMap", "j"),
      Declared<MyGroupUpMapNotifyMsg>("msg.ui.MyGroupUpMapNotifyMsg", "j j"),
      Declared<MyGroupGroupManager>("msg.ui.MyGroupGroupManager", "j j"),
      Declared<GroupMgrAcptReply>("msg.ui.GroupMgrAcptReply", "j j j s s"),
      Declared<ConnectTest>("msg.ui.ConnectTest", "s i s s i s"),
      Declared<msg::p2p::ChannelInfo>("msg.p2p.ChannelInfo", "j j j j i j"),
      Declared<msg::p2p::FileChannelInfo>("msg.p2p.FileChannelInfo", "j s j j i"),
      Declared<msg::p2p::FilePathInfo>("msg.p2p.FilePathInfo", "j j s"),
      Declared<msg::p2p::FileChannelKey>("msg.p2p.FileChannelKey", "j j i"),
      Declared<msg::p2p::FileTransData>("msg.p2p.FileTransData", "j j y j i"),
      Declared<msg::p2p::AVRunItem>("msg.p2p.AVRunItem", "j j j j j i j j j i"),
      Declared<msg::platform::CheckAccount>("msg.platform.CheckAccount", "s s"),
      Declared<msg::platform::CheckAccountResponse>("msg.platform.CheckAccountResponse", "i s"),
      Declared<msg::platform::CheckVersion>("msg.platform.CheckVersion", "s i"),
      Declared<msg::platform::CheckVersionResponse>("msg.platform.CheckVersionResponse", "i"),
      Declared<msg::platform::UserExit>("msg.platform.UserExit", "s"),
      Declared<msg::platform::LoginSuccess>("msg.platform.LoginSuccess", "s s s s s"),
      Declared<msg::platform::AssociateAccount>("msg.platform.AssociateAccount", "s s s"),
      Declared<msg::platform::LogoutSuccess>("msg.platform.LogoutSuccess", "s"),
      Declared<msg::platform::GetUser>("msg.platform.GetUser", "s"),
      Declared<msg::platform::GetUserResponse>("msg.platform.GetUserResponse", "s s"),
      Declared<msg::platform::OpenChatWindow>("msg.platform.OpenChatWindow", "s s s s s s"),
      Declared<msg::platform::ProcessExit>("msg.platform.ProcessExit", "s i i i s"),
      Declared<msg::platform::GetSrceenCoordinate>("msg.platform.GetSrceenCoordinate", "s"),
      Declared<msg::platform::GetSrceenCoordinateResponse>(
          "msg.platform.GetSrceenCoordinateResponse", "i i i s"),
      Declared<msg::platform::OpenGroupWindow>("msg.platform.OpenGroupWindow", "s s s s s s"),
  };
  // The counts guard the table itself: a row lost from one of these two packages would otherwise
  // only mean less testing, with no failure to show it.
  int uiMessages = 0;
  int platformMessages = 0;
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.typeName);
    // The trailing dot is part of the seven characters compared, so only names directly inside the
    // package prefix match. A name shorter than the requested length is simply compared whole.
    if (std::string_view(layout.typeName).substr(0, 7) == "msg.ui.") ++uiMessages;
    if (std::string_view(layout.typeName).substr(0, 13) == "msg.platform.") ++platformMessages;
    const std::vector<FieldBytes> probe = Probe(layout.fields);
    std::string beyond;  // a field numbered past the table: unknown, so dropped
    // The tag of the number just after the last declared one, with wire type 0. For the two fields
    // of cache.Msg it is 3 << 3, the byte 18. Were that number a declared varint field, its value
    // 07 would show up in the bytes written again.
    AppendVarint((probe.size() + 1) << 3, &beyond);
    beyond += '\x07';

    // Every field once, then every field but one.
    for (size_t left = 0; left <= probe.size(); ++left) {
      const bool leftOut = left < probe.size();
      SCOPED_TRACE(leftOut ? "without field " + std::to_string(probe[left].number) : "whole");
      std::string sent;
      std::string expected;
      // Both strings are built in rising field number, the order in which the serializer writes.
      // Otherwise the comparison would fail on order alone.
      for (size_t f = 0; f < probe.size(); ++f) {
        if (f == left) continue;
        sent += probe[f].sent;
        expected += probe[f].kept;
      }
      std::string typeName;
      std::string kept;
      // For "i s?" parsing must fail without field 1 and succeed without field 2 or with both. The
      // left operand also guards the index: in the whole pass `left` is one past the end and
      // `probe[left]` is not evaluated.
      EXPECT_EQ(layout.parse(sent + beyond, &typeName, &kept), !leftOut || probe[left].optional);
      EXPECT_EQ(typeName, layout.typeName);
      // Checked after a refused parse as well: the fields that were present must still have been
      // kept, and the one past the table must be gone. Hexadecimal text keeps a mismatch readable.
      EXPECT_EQ(ToHex(kept), ToHex(expected));
    }
  }
  // A missing or surplus msg.ui row fails here even when each remaining row passes.
  EXPECT_EQ(uiMessages, 47);
  EXPECT_EQ(platformMessages, 15);
}

// One concrete message with its exact bytes. The message type is hidden inside the two functions,
// so examples of different types share one array.
struct WireExample {
  const char* name;
  std::function<std::string()> serialize;
  // Parses the bytes as the same message type; stores the message serialized again.
  std::function<bool(const std::string& bytes, std::string* again)> parseBack;
  // Upper-case pairs separated by single spaces, the form ToHex is compared in; other spacing or
  // case would fail although the bytes agree.
  const char* hex;
};

// M has to be named at the call, because the fillers are mostly generic lambdas from which it
// cannot be deduced. Naming it fixes their parameter as M& when they become a std::function.
template <typename M>
WireExample Example(const char* name, std::function<void(M&)> fill, const char* hex) {
  return {name,
          [fill] {
            // A new message for each call, so no field from an earlier run can slip into the
            // bytes.
            M message;
            fill(message);
            return Serialize(message);
          },
          [](const std::string& bytes, std::string* again) {
            // Parsing starts from an empty message too, so what is written again can only come
            // from the bytes.
            M message;
            const bool ok = Parse(bytes, &message);
            *again = Serialize(message);
            return ok;
          },
          hex};
}

// Shared by the four messages whose only field is a required int64 group id, which is why their
// expected bytes are the same: tag 08, then 300 as AC 02.
template <typename M>
void FillGroupId300(M& m) {
  m.set_groupid(300);
}

// Accepting and rejecting a join have the same field layout, so one filler and one byte string
// serve both. 10001 is 78 * 128 + 17, which gives 91 (17 with the top bit set) and 4E (78).
template <typename M>
void FillJoinAnswer(M& m) {
  m.set_groupid(300);
  m.set_touid(10001);
  m.set_username("u");
  m.set_msg("m");
}

TEST(Schemas, ExamplesSerializeByteForByteAndParseBack) {
  const WireExample examples[] = {
      Example<cache::Msg>(
          "bus element with present empty data",
          [](auto& m) {
            m.set_type(5);
            m.set_data("");
          },
          "08 05 12 00"),
      Example<cache::Msg>(
          "time-out pair",
          [](auto& m) {
            m.set_type(29);
            m.set_data(" ");
          },
          "08 1D 12 01 20"),
      Example<cache::Msg>(
          "negative type is a ten-byte varint", [](auto& m) { m.set_type(-1); },
          "08 FF FF FF FF FF FF FF FF FF 01"),
      Example<cache::Msg>(
          "login failure nests a pair",
          [](auto& m) {
            cache::Msg pair;
            pair.set_type(29);
            pair.set_data(" ");
            m.set_type(SRVNOTE_LOGIN_FAILED);
            // The inner message travels as the plain content of the data field. It serializes to
            // the five bytes 08 1D 12 01 20, hence the length 05 after tag 12.
            m.set_data(Serialize(pair));
          },
          "08 71 12 05 08 1D 12 01 20"),
      Example<msg::ui::UpdateUserInfo>(
          "UpdateUserInfo",
          [](auto& m) {
            m.set_theme("a");
            m.set_nickname("b");
            m.set_userface(99);
          },
          "0A 01 61 12 01 62 18 63"),
      Example<msg::ui::UpdateUserInfo>(
          "negative int32 takes ten bytes after its tag",
          [](auto& m) {
            m.set_theme("");
            m.set_nickname("");
            // A negative int32 is widened to 64 bits before it is written. Nine bytes carry seven
            // bits each, 63 in all, and the tenth carries the last one: nine times FF, then 01.
            m.set_userface(-1);
          },
          "0A 00 12 00 18 FF FF FF FF FF FF FF FF FF 01"),
      Example<msg::ui::UseerImage>(
          "UseerImage writes a groupid of 0 that was set",
          [](auto& m) {
            m.set_imgmd5("x");
            m.set_fileid("y");
            m.set_fileext("z");
            m.set_userface(99);
            m.set_userid(10001);
            // Having been set is what counts, not the value: the zero is written as 30 00. Leaving
            // the call out would leave a required field missing.
            m.set_groupid(0);
          },
          "0A 01 78 12 01 79 1A 01 7A 20 63 28 91 4E 30 00"),
      Example<msg::ui::filemsg>(
          "filemsg leaves its unset default texts out",
          [](auto& m) {
            m.set_handletype(msg::ui::filemsg::FILEMSG_HANDLETYPE_1);
            // Only the two required fields are set. Fields 2 to 5 are optional and stay unset, so
            // the output goes from tag 08 straight to tag 30.
            m.set_longnumber6(7);
          },
          "08 01 30 07"),
      Example<msg::ui::MyGroupDel>("MyGroupDel", FillGroupId300<msg::ui::MyGroupDel>, "08 AC 02"),
      Example<msg::ui::MyGroupExit>("MyGroupExit", FillGroupId300<msg::ui::MyGroupExit>,
                                    "08 AC 02"),
      Example<msg::ui::MyGroupUpMap>("MyGroupUpMap", FillGroupId300<msg::ui::MyGroupUpMap>,
                                     "08 AC 02"),
      Example<msg::ui::MyGroupGetGroupItem>(
          "MyGroupGetGroupItem", FillGroupId300<msg::ui::MyGroupGetGroupItem>, "08 AC 02"),
      Example<msg::ui::MyGroupAcceptJoin>("MyGroupAcceptJoin",
                                          FillJoinAnswer<msg::ui::MyGroupAcceptJoin>,
                                          "08 AC 02 10 91 4E 1A 01 75 22 01 6D"),
      Example<msg::ui::MyGroupRejectJoin>("MyGroupRejectJoin",
                                          FillJoinAnswer<msg::ui::MyGroupRejectJoin>,
                                          "08 AC 02 10 91 4E 1A 01 75 22 01 6D"),
      Example<msg::ui::MyGroupGroupManager>(
          "MyGroupGroupManager",
          [](auto& m) {
            m.set_groupid(300);
            m.set_userid(10001);
          },
          "08 AC 02 10 91 4E"),
      Example<msg::ui::MyGroupChatMessage>(
          "MyGroupChatMessage writes zeros and empty texts that were set",
          [](auto& m) {
            m.set_groupid(300);
            m.set_msg("\xC4\xE3");  // two GBK bytes: texts carry no character-set check
            m.set_fontface("F");
            m.set_timeclient(1);
            m.set_fontcolor(0);
            m.set_fontflag(0);
            m.set_fontsize(9);
            m.set_piccount(0);
            m.set_picname("");
          },
          "08 AC 02 12 02 C4 E3 1A 01 46 20 01 28 00 30 00 38 09 40 00 4A 00"),
      Example<msg::ui::ConnectTest>(
          "ConnectTest writes every empty text that was set",
          [](auto& m) {
            m.set_proxyhost("");
            // 8080 is 63 * 128 + 16, which gives the bytes 90 3F.
            m.set_proxyport(8080);
            m.set_proxyuser("");
            m.set_proxypassword("");
            m.set_proxytype(1);
            m.set_proxydomain("");
          },
          "0A 00 10 90 3F 1A 00 22 00 28 01 32 00"),
      Example<db::Message>(
          "chat record carries all twenty fields",
          [](auto& m) {
            m.set_msgid(7);
            m.set_msgtype(0);
            m.set_handletype(0);
            m.set_msgguid("");
            m.set_touid(10001);
            m.set_fromuid(10002);
            m.set_timeclient(0);
            m.set_chattime(0);
            m.set_fileid(0);
            m.set_filesize(0);
            m.set_filepath("");
            m.set_fontface("");
            m.set_fontcolor(0);
            m.set_fontflag(0);
            m.set_fontsize(0);
            // Field 16 is the first whose tag outgrows one byte: 16 << 3 | 2 is 130, written as 82
            // 01. The fields after it have two-byte tags as well.
            m.set_msg("");
            m.set_piccount(0);
            m.set_picpathname("");
            m.set_isexe(false);
            m.set_isread(false);
          },
          "08 07 10 00 18 00 22 00 28 91 4E 30 92 4E 38 00 40 00 48 00 50 00 5A 00 62 00 68 00 "
          "70 00 78 00 82 01 00 88 01 00 92 01 00 98 01 00 A0 01 00"),
      Example<db::ReadMsgType>(
          "a 32-bit id with its top bit set travels as a positive int64",
          [](auto& m) {
            m.set_kind(2);
            // 2^32 - 1 fills four bytes of seven bits and leaves four bits for the fifth, FF FF FF
            // FF 0F. Passed on as an int32 of -1 it would take ten bytes and come back negative.
            m.set_userid(int64_t{4294967295});
          },
          "08 02 10 FF FF FF FF 0F"),
      Example<msg::p2p::FileChannelKey>(
          "int32 of -1 takes eleven bytes with its tag",
          [](auto& m) {
            m.set_filechannelid(1);
            m.set_userid(2);
            m.set_type(-1);
          },
          "08 01 10 02 18 FF FF FF FF FF FF FF FF FF 01"),
      Example<msg::p2p::FileTransData>(
          "FileTransData with no bytes still carries data",
          [](auto& m) {
            m.set_channelid(1);
            m.set_userid(2);
            m.set_data("");
            m.set_datalen(0);
            m.set_type(3);
          },
          "08 01 10 02 1A 00 20 00 28 03"),
      Example<msg::platform::ProcessExit>(
          "ProcessExit as the handler sends it: ten-byte negatives, a zero and the text 0",
          [](auto& m) {
            m.set_reply_pipe("p");
            // The low seven bits of -32767 are 1 and the next seven are 0, giving 81 80. The third
            // group has only its lowest bit clear, giving FE, and the sign bits fill the rest up
            // to ten bytes.
            m.set_number2(-32767);
            m.set_number3(-1);
            m.set_number4(0);
            // The character 0, byte 30, with its length before it, in contrast to the number 0 of
            // the field above, which is the single byte 00.
            m.set_text5("0");
          },
          "0A 01 70 10 81 80 FE FF FF FF FF FF FF 01 18 FF FF FF FF FF FF FF FF FF 01 20 00 2A 01 "
          "30"),
  };
  for (const auto& example : examples) {
    SCOPED_TRACE(example.name);
    const std::string bytes = example.serialize();
    EXPECT_EQ(ToHex(bytes), example.hex);
    std::string again;
    EXPECT_TRUE(example.parseBack(bytes, &again));
    // The second comparison catches a field that parses without error but is lost or changed on
    // the way.
    EXPECT_EQ(ToHex(again), example.hex);
  }
}

TEST(Schemas, FileMsgDefaultsComeBackOnClearAndAfterADroppedHandleType) {
  msg::ui::filemsg m;
  EXPECT_EQ(m.handletype(), 1);
  EXPECT_EQ(m.text4(), " ");
  EXPECT_EQ(m.text5(), " ");
  // Reading a default does not make a field present, so the getters above can return values while
  // nothing would be written for these fields.
  EXPECT_FALSE(m.has_handletype() || m.has_text4() || m.has_text5());

  // These values differ from the defaults, so the checks after Clear() cannot pass merely because
  // nothing had changed.
  m.set_handletype(msg::ui::filemsg::FILEMSG_HANDLETYPE_8);
  m.set_text4("x");
  m.set_number2(5);
  m.Clear();
  EXPECT_EQ(m.handletype(), 1);
  EXPECT_EQ(m.text4(), " ");
  // No default is declared for this field, so it falls back to plain zero, unlike the handle type,
  // which falls back to 1.
  EXPECT_EQ(m.number2(), 0);
  EXPECT_FALSE(m.has_text4());

  // 9 lies outside the enum: dropped, so the required field is missing and reads its default.
  EXPECT_FALSE(Parse(FromHex("08 09 30 07"), &m));
  EXPECT_FALSE(m.has_handletype());
  EXPECT_EQ(m.handletype(), 1);
  // The refused parse still went on past the dropped value: field 6, sent after it as 30 07, was
  // kept.
  EXPECT_EQ(m.longnumber6(), 7);
}

}  // namespace
}  // namespace velotrix::pb
