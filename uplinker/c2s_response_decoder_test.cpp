/*
 * Feeds C2SResponseDecoder::Dispatch packets written as <name=value> text, some with a binary
 * attachment, and checks what comes out. The effects are read back from two fakes: notifications
 * from the bus, and the friend-refetch flag and upload records from the caches. File notifications
 * are compared as serialized protobuf bytes or parsed again field by field.
 */
#include "c2s_response_decoder.h"

#include <gtest/gtest.h>

#include "public/bus_codes.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "uplinker/testing/session_test_support.h"

namespace velotrix {
namespace {

using testing::FakeBus;
using testing::FakeCaches;

class ResponseDecoder : public ::testing::Test {
 protected:
  void Dispatch(const std::string& text, const std::string& attachment = {}) {
    C2SPacket packet;
    packet.SetTextAndAttachment(text, attachment.data(), attachment.size());
    decoder_.Dispatch(packet);
  }

  // Gives the exact bytes a notification must carry, so a difference in one field fails the
  // comparison. The userid field holds whichever id the packet names: kind 3 goes with FS_UF and
  // its userid, kind 4 with FS and its groupid.
  static std::string Key(int64_t channel, int64_t id, int32_t kind) {
    msg::p2p::FileChannelKey key;
    key.set_filechannelid(channel);
    key.set_userid(id);
    key.set_type(kind);
    return pb::Serialize(key);
  }

  FakeBus bus_;
  FakeCaches caches_;
  // Declared after the fakes it points to, so it is built after them and destroyed before them.
  C2SResponseDecoder decoder_{&bus_, &caches_};
};

TEST_F(ResponseDecoder, EndOfTheFriendListLowersTheRefetchFlag) {
  Dispatch("<cmd=FETCH_FRIEND_END><src=IM>");
  EXPECT_FALSE(caches_.fetchingFriends);
  EXPECT_TRUE(bus_.Elements().empty());
}

// Several of these are near misses. FETCH_FRIEND_END lowers the flag when src is IM, but here src
// is im, so the match is case-sensitive. The flag must still be raised at the end, which also
// shows that it starts raised.
TEST_F(ResponseDecoder, UnknownAndEffectlessPacketsAreDropped) {
  for (const char* text :
       {"<cmd=FETCH_RECENT_END><src=IM>", "<cmd=TAB_ITEM><src=IM>", "<cmd=NO_SUCH><src=IM>",
        "<cmd=UPLOAD_REQ><src=FS_IM><channelid=5>", "<cmd=FETCH_FRIEND_END><src=im>",
        "<cmd=GROUP_MSG><src=GROUP>", "<cmd=LOGIN>", "", "<cmd=NO_SUCH><src=FS><groupid=1>"}) {
    SCOPED_TRACE(text);
    Dispatch(text);
  }
  EXPECT_TRUE(bus_.Elements().empty());
  EXPECT_TRUE(caches_.fetchingFriends);
  EXPECT_TRUE(caches_.UploadTexts().empty());
}

// Only errcode=error selects the error code; errcode=busy gives the same notification as no
// errcode.
TEST_F(ResponseDecoder, FileServerAnswersBecomeNotifications) {
  const struct {
    const char* text;
    int code;
    std::string data;
  } cases[] = {
      {"<channelid=5><cmd=DOWNLOAD_REQ><groupid=77><src=FS>", SRVNOTE_DOWNLOAD_REQ, Key(5, 77, 4)},
      {"<channelid=5><cmd=DOWNLOAD_REQ><errcode=busy><groupid=77><src=FS>", SRVNOTE_DOWNLOAD_REQ,
       Key(5, 77, 4)},
      {"<channelid=5><cmd=DOWNLOAD_REQ><errcode=error><groupid=77><src=FS>",
       SRVNOTE_DOWNLOAD_REQ_ERROR, Key(5, 77, 4)},
      {"<channelid=6><cmd=UPLOAD_REQ><src=FS_UF><userid=1002>", SRVNOTE_UPLOAD_REQ,
       Key(6, 1002, 3)},
      {"<channelid=6><cmd=UPLOAD_REQ><errcode=busy><src=FS_UF><userid=1002>", SRVNOTE_UPLOAD_REQ,
       Key(6, 1002, 3)},
      {"<channelid=6><cmd=UPLOAD_REQ><errcode=error><src=FS_UF><userid=1002>",
       SRVNOTE_UPLOAD_REQ_ERROR, Key(6, 1002, 3)},
      {"<channelid=7><cmd=UPLOAD_REQ><errcode=error><groupid=77><src=FS>", SRVNOTE_UPLOAD_REQ_ERROR,
       Key(7, 77, 4)},
      {"<channelid=6><cmd=DOWNLOAD_OVER><src=FS_UF><userid=1002>", SRVNOTE_DOWNLOAD_OVER,
       Key(6, 1002, 3)},
      {"<channelid=4294967295><cmd=UPLOAD_OVER><localfilename=f.dat><src=FS_UF><userid=9>",
       SRVNOTE_UPLOAD_OVER, Key(4294967295, 9, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new bus for each case lets the test demand exactly one element. The caches are shared, so
    // the check after the loop covers all cases together.
    FakeBus bus;
    C2SResponseDecoder decoder(&bus, &caches_);
    C2SPacket packet;
    packet.ParseText(c.text);
    decoder.Dispatch(packet);
    ASSERT_EQ(bus.Elements().size(), 1u);
    EXPECT_EQ(bus.Elements()[0].type, c.code);
    EXPECT_EQ(bus.Elements()[0].data, c.data);
  }
  // Only the UPLOAD_OVER case leaves a record: kind, id, channel, file name. Channel 4294967295 is
  // 2^32 - 1, which is -1 as a signed 32-bit number, while the key above keeps the full value.
  EXPECT_EQ(caches_.UploadTexts(), (std::vector<std::string>{"3 9 -1 f.dat"}));
}

TEST_F(ResponseDecoder, BlocksCarryTheAttachment) {
  const std::string block(4096, '\xA5');
  Dispatch("<channelid=3><cmd=DOWNLOAD_DATA><src=FS_UF><userid=1002>", block);
  // The length is given because the block contains zero bytes; built from the literal alone, the
  // string would end after its first byte.
  Dispatch("<channelid=3><cmd=UPLOAD_DATA><localfilename=srv-1><src=FS><groupid=8>",
           std::string("\1\0\0\0\0\x10\0\0", 8));
  // A block without an attachment is still announced, with length 0.
  Dispatch("<channelid=3><cmd=DOWNLOAD_DATA><src=FS_UF><userid=1002>");

  const std::vector<std::string> downloads = bus_.DataOf(SRVNOTE_DOWNLOAD_DATA);
  ASSERT_EQ(downloads.size(), 2u);
  msg::p2p::FileTransData data;
  ASSERT_TRUE(pb::Parse(downloads[0], &data));
  EXPECT_EQ(data.channelid(), 3);
  EXPECT_EQ(data.userid(), 1002);
  EXPECT_EQ(data.type(), 3);
  EXPECT_EQ(data.datalen(), 4096);
  EXPECT_EQ(data.data(), block);
  ASSERT_TRUE(pb::Parse(downloads[1], &data));
  EXPECT_EQ(data.datalen(), 0);
  EXPECT_EQ(data.data(), "");

  const std::vector<std::string> uploads = bus_.DataOf(SRVNOTE_UPLOAD_DATA);
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_TRUE(pb::Parse(uploads[0], &data));
  EXPECT_EQ(data.type(), 4);
  EXPECT_EQ(data.userid(), 8);
  EXPECT_EQ(data.datalen(), 8);
  EXPECT_EQ(caches_.UploadTexts(), (std::vector<std::string>{"4 8 3 srv-1"}));
}

}  // namespace
}  // namespace velotrix
