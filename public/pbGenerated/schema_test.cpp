// The wire form of the schemas: every example byte string of the field tables comes out of the
// serializer byte for byte and parses back whole; the generated defaults of msg.ui.filemsg.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "public/bus_codes.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/db.pb.h"
#include "public/pbGenerated/hex_test_util.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"

namespace velotrix::pb {
namespace {

using test_util::FromHex;
using test_util::ToHex;

struct WireExample {
  const char* name;
  std::function<std::string()> serialize;
  // Parses the bytes as the same message type; stores the message serialized again.
  std::function<bool(const std::string& bytes, std::string* again)> parseBack;
  const char* hex;
};

template <typename M>
WireExample Example(const char* name, std::function<void(M&)> fill, const char* hex) {
  return {name,
          [fill] {
            M message;
            fill(message);
            return Serialize(message);
          },
          [](const std::string& bytes, std::string* again) {
            M message;
            const bool ok = Parse(bytes, &message);
            *again = Serialize(message);
            return ok;
          },
          hex};
}

template <typename M>
void FillGroupId300(M& m) {
  m.set_groupid(300);
}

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
            m.set_groupid(0);
          },
          "0A 01 78 12 01 79 1A 01 7A 20 63 28 91 4E 30 00"),
      Example<msg::ui::filemsg>(
          "filemsg leaves its unset default texts out",
          [](auto& m) {
            m.set_handletype(msg::ui::filemsg::FILEMSG_HANDLETYPE_1);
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
  };
  for (const auto& example : examples) {
    SCOPED_TRACE(example.name);
    const std::string bytes = example.serialize();
    EXPECT_EQ(ToHex(bytes), example.hex);
    std::string again;
    EXPECT_TRUE(example.parseBack(bytes, &again));
    EXPECT_EQ(ToHex(again), example.hex);
  }
}

TEST(Schemas, FileMsgDefaultsComeBackOnClearAndAfterADroppedHandleType) {
  msg::ui::filemsg m;
  EXPECT_EQ(m.handletype(), 1);
  EXPECT_EQ(m.text4(), " ");
  EXPECT_EQ(m.text5(), " ");
  EXPECT_FALSE(m.has_handletype() || m.has_text4() || m.has_text5());

  m.set_handletype(msg::ui::filemsg::FILEMSG_HANDLETYPE_8);
  m.set_text4("x");
  m.set_number2(5);
  m.Clear();
  EXPECT_EQ(m.handletype(), 1);
  EXPECT_EQ(m.text4(), " ");
  EXPECT_EQ(m.number2(), 0);
  EXPECT_FALSE(m.has_text4());

  // 9 lies outside the enum: dropped, so the required field is missing and reads its default.
  EXPECT_FALSE(Parse(FromHex("08 09 30 07"), &m));
  EXPECT_FALSE(m.has_handletype());
  EXPECT_EQ(m.handletype(), 1);
  EXPECT_EQ(m.longnumber6(), 7);
}

}  // namespace
}  // namespace velotrix::pb
