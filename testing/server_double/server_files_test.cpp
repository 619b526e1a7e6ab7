// The file service of the stand-in server: uploads pulled block by block and checked against
// their MD5, offers to a user or a group's members repeated until downloaded or rejected, and
// downloads served block by block; refusals and bad blocks from either side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "file_index.h"
#include "kept_message_log.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/small_file_system.h"
#include "public/block_file_reader.h"
#include "public/md5_checksum.h"
#include "public/string_conversion.h"
#include "request_handlers.h"

namespace velotrix::server {
namespace {

constexpr uint32_t kFilesNow = 1700000123;

// Seeds the generator with the size, so the same size gives the same bytes in every run and two
// sizes give unrelated ones. Two different contents of one size therefore need another trick, such
// as a pattern one byte shorter plus a fixed last byte. Size 0 gives an empty string.
std::string Pattern(size_t size) {
  std::mt19937 random(size);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// The digest as text of 32 lower-case hexadecimal digits, the form in which the server takes
// "filemd5".
std::string Md5(const std::string& bytes) {
  return UnicodeToUtf8(GetBufferMD5(bytes.data(), bytes.size()));
}

// Builds the header alone and does not look at what is appended to it, so a test can announce a
// length that the following bytes do not have.
std::string Header(uint32_t position, uint32_t length) {
  std::string bytes(kBlockHeaderLength, '\0');
  WriteBlockHeader(BlockHeader{position, length}, reinterpret_cast<uint8_t*>(bytes.data()));
  return bytes;
}

// Copies by length, because block data may hold zero bytes. A packet without an attachment gives
// an empty string, which HeaderOf then reports as a failed read.
std::string AttachmentOf(const C2SPacket& packet) {
  size_t length = 0;
  const char* data = packet.GetAttachment(&length);
  return data == nullptr ? std::string() : std::string(data, length);
}

// A header that cannot be read fails the test but still returns a zeroed one. Its length of 0 is
// also what ends the loop in Download, so a bad answer cannot keep that loop running.
BlockHeader HeaderOf(const std::string& bytes) {
  Result<BlockHeader> header =
      ReadBlockHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_TRUE(header.ok());
  return header.ok() ? *header : BlockHeader{};
}

// A file that cannot be opened reads as empty text, so comparing with expected text fails rather
// than crashes.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The sessions belong to the state that logged them in. Restart renews alice_ and bob_, but a
// session a test made for itself, such as carol's, has to be logged in again after each Restart.
class FileService : public ::testing::Test {
 protected:
  // The work sits in Restart because ASSERT macros return from the function they stand in and so
  // cannot be used in a constructor. GoogleTest skips the test body when a fatal failure happened
  // here.
  FileService() { Restart(""); }

  // A server started (again) with the seed and the data folder `folder` (empty: none); alice and
  // bob log in anew.
  void Restart(const std::string& folder) {
    // Three accounts and one group holding all of them. Carol is not logged in by the fixture,
    // which makes her the absent receiver in the tests of kept messages.
    Result<ServerSeed> seed = ParseSeed(
        "user id=1001 name=alice password=pw1\n"
        "user id=1002 name=bob password=pw2\n"
        "user id=1003 name=carol password=pw3\n"
        "group id=5001 name=Partners creator=1001 members=1001,1002,1003\n");
    ASSERT_TRUE(seed.ok()) << seed.message();
    // The old state is dropped without ending its sessions, so whatever is to survive must already
    // have been written to the folder by then.
    state_ = std::make_unique<ServerState>(std::move(*seed));
    state_->fileFolder = folder;
    // Loading comes before the logins, so both sessions meet a server that already knows its
    // stored files, offers and messages.
    Status loaded = LoadStoredFiles(*state_, kFilesNow);
    ASSERT_TRUE(loaded) << loaded.message();
    // The counter is not reset by a restart, so a session id is not used twice within a test.
    alice_ = LoggedIn(++sessions_, "alice", "pw1");
    bob_ = LoggedIn(++sessions_, "bob", "pw2");
  }

  // The session starts with user id 0, and the login handler fills it in through the reference
  // that Send passes on. An id still 0 afterwards means that the login was refused.
  SessionInfo LoggedIn(uint64_t id, const std::string& name, const std::string& password) {
    SessionInfo session{id, 0};
    Send(session,
         "<cmd=LOGIN><src=IM><status=1><username=" + name + "><userpass=" + password + ">");
    EXPECT_NE(session.userId, 0u);
    return session;
  }

  // Runs one request to its end and returns all it caused: toSender holds the answers to this
  // session, toUsers the packets for others. An empty attachment is not set at all, so the request
  // then carries none.
  Outgoing Send(SessionInfo& session, const std::string& text, const std::string& attachment = "") {
    C2SPacket request;
    request.ParseText(text);
    if (!attachment.empty()) request.SetAttachment(attachment.data(), attachment.size());
    Outgoing out;
    HandleRequest(*state_, session, request, kFilesNow, &out);
    return out;
  }

  // Uploads `content` as alice's file for bob (channel 7), answering each block request with its
  // block, in order, until `stopAfter` blocks went up; the server's name of the copy, empty when
  // no UPLOAD_OVER came. *positions (when given): the positions asked for, in order.
  std::string Upload(const std::string& content, const std::string& md5,
                     std::vector<uint32_t>* positions = nullptr, size_t stopAfter = SIZE_MAX) {
    const std::string keys = "<channelid=7><dstid=1002><src=FS_UF><userid=1002>";
    Outgoing out = Send(alice_, "<cmd=UPLOAD_REQ>" + keys + "<filename=a.bin><filelength=" +
                                    std::to_string(content.size()) + "><filemd5=" + md5 + ">");
    // The server may have several block requests out at once, so its answers queue up here. They
    // are taken from the front while new ones join the back, which keeps the blocks in the order
    // they were asked for.
    std::deque<C2SPacket> answers(out.toSender.begin(), out.toSender.end());
    size_t sent = 0;
    while (!answers.empty() && sent < stopAfter) {
      const C2SPacket answer = answers.front();
      answers.pop_front();
      // Anything that is neither the end nor a block request is passed over, the first answer to
      // UPLOAD_REQ included. After a refusal the queue thus runs dry and the function returns an
      // empty name.
      if (answer.GetCmd() == "UPLOAD_OVER") return answer.GetString("localfilename");
      if (answer.GetCmd() != "UPLOAD_DATA") continue;
      const BlockHeader ask = HeaderOf(AttachmentOf(answer));
      EXPECT_LE(ask.length, kBlockDataLength);
      if (positions != nullptr) positions->push_back(ask.position);
      // substr cuts at the end of the content, and the header below carries the size actually
      // taken. For 5000 bytes, a request at 4096 can bring no more than 904.
      const std::string data = content.substr(ask.position, ask.length);
      out = Send(alice_, "<cmd=UPLOAD_DATA>" + keys,
                 Header(ask.position, static_cast<uint32_t>(data.size())) + data);
      ++sent;
      answers.insert(answers.end(), out.toSender.begin(), out.toSender.end());
    }
    // With the default SIZE_MAX this is not reached. When the limit is hit, requests still in the
    // queue stay unanswered, as with a client that stops in the middle of a window.
    if (sent == stopAfter) Send(alice_, "<cmd=UPLOAD_STOP>" + keys);
    return "";
  }

  // Downloads bob's offer of `localName` (channel 9) block by block; the bytes received.
  std::string Download(const std::string& localName) {
    const std::string keys = "<channelid=9><dstid=1002><src=FS_UF><userid=1001>";
    Outgoing out = Send(bob_, "<cmd=DOWNLOAD_REQ>" + keys + "<localfilename=" + localName + ">");
    // at(0) throws when there is no answer, which fails the test instead of reading past an empty
    // vector. An absent "errcode" reads as empty and stands for success.
    EXPECT_EQ(out.toSender.at(0).GetString("errcode"), "");
    std::string received;
    for (;;) {
      // Each request names a full block at the number of bytes received so far and leaves it to
      // the server to shorten the last one. For 4097 bytes, the requests at 0, 4096 and 4097 bring
      // 4096, 1 and 0 bytes, and the empty block ends the loop.
      out = Send(bob_, "<cmd=DOWNLOAD_DATA>" + keys,
                 Header(static_cast<uint32_t>(received.size()), kBlockDataLength));
      const std::string block = AttachmentOf(out.toSender.at(0));
      const BlockHeader header = HeaderOf(block);
      EXPECT_EQ(header.position, received.size());
      EXPECT_EQ(header.length, block.size() - kBlockHeaderLength);
      if (header.length == 0) break;
      received += block.substr(kBlockHeaderLength);
    }
    // Without this message the offer would stay; it is what makes the server drop the offer after
    // a complete transfer.
    Send(bob_, "<cmd=DOWNLOAD_OVER>" + keys);
    return received;
  }

  // Turns each offer into a line such as "IM a.bin 10": source, file name and size. IM marks an
  // offer to one user, GROUP one to a group. Asking does not use an offer up.
  std::vector<std::string> OffersTo(SessionInfo& session) {
    std::vector<std::string> offers;
    for (const C2SPacket& p : Send(session, "<cmd=GET_OFFLINE_FILE><src=IM>").toSender) {
      offers.push_back(p.GetSrc() + " " + p.GetString("filename") + " " +
                       std::to_string(p.GetUInt("filesize")));
    }
    return offers;
  }

  std::unique_ptr<ServerState> state_;
  uint64_t sessions_ = 0;
  SessionInfo alice_;
  SessionInfo bob_;
};

TEST_F(FileService, FilesOfEverySizeComeDownAsTheyWentUp) {
  // The sizes lie around the block length of 4096: empty, one byte, one short of a block, exactly
  // one, one over. The last takes 768 full blocks and one of 5 bytes.
  for (size_t size : {0, 1, 4095, 4096, 4097, 3 * 1024 * 1024 + 5}) {
    SCOPED_TRACE(size);
    const std::string content = Pattern(size);
    const std::string localName = Upload(content, Md5(content));
    ASSERT_FALSE(localName.empty());
    Send(alice_, "<cmd=ADD_OFFLINE_FILE><src=IM><touid=1002><filename=a.bin><localfilename=" +
                     localName + ">");
    // Expecting exactly one entry also shows that the offer of the previous round is gone.
    EXPECT_EQ(OffersTo(bob_), std::vector<std::string>{"IM a.bin " + std::to_string(size)});
    const std::string received = Download(localName);
    // Comparing digests keeps a failure from printing megabytes of binary data.
    EXPECT_EQ(Md5(received), Md5(content));
    EXPECT_TRUE(OffersTo(bob_).empty());  // downloaded: offered no more
  }
}

TEST_F(FileService, UploadsThatCannotBeKeptAreRefused) {
  const std::string content = Pattern(5000);
  // This MD5 is well formed, so the request is accepted and all blocks are pulled; the mismatch
  // can only show once the last one is in. The "short" text below fails at the request.
  EXPECT_EQ(Upload(content, Md5("other")), "");  // the bytes do not match their MD5
  EXPECT_EQ(Upload(content, "short"), "");
  const struct {
    const char* length;
  } cases[] = {{"4294967296"}, {"99999999999"}, {"-1"}, {""}, {"12x"}};
  // 4294967296 is 2^32, one more than a 32-bit length can hold. The others are far larger,
  // negative, empty or not wholly a number. The MD5 sent with them is well formed, so the length
  // is what gets refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Outgoing out = Send(alice_, std::string("<cmd=UPLOAD_REQ><channelid=8><src=FS_UF><userid=1002>"
                                            "<filemd5=") +
                                    Md5("") + "><filelength=" + c.length + ">");
    ASSERT_EQ(out.toSender.size(), 1u);
    EXPECT_EQ(out.toSender[0].GetString("errcode"), "error");
  }
  // Covers the mismatched upload as well: its bytes had all arrived, yet no entry may remain.
  EXPECT_TRUE(state_->files.empty());
}

// What no client of ours sends, or a file for no one, is refused at the request: not a block is
// asked for.
TEST_F(FileService, UploadRequestRefusedBeforeAnyBlock) {
  const std::string md5 = Md5("abc");
  std::string upper = md5;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can have.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    const char* name;
    std::string keys;
  } cases[] = {
      {"upper-case MD5", "<src=FS_UF><userid=1002><filemd5=" + upper + ">"},
      {"MD5 of 31 digits", "<src=FS_UF><userid=1002><filemd5=" + md5.substr(1) + ">"},
      {"MD5 not hexadecimal", "<src=FS_UF><userid=1002><filemd5=" + md5.substr(1) + "g>"},
      {"no such user", "<src=FS_UF><userid=9999><filemd5=" + md5 + ">"},
      {"no such group", "<src=FS><groupid=7777><filemd5=" + md5 + ">"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outgoing out =
        Send(alice_, "<cmd=UPLOAD_REQ><channelid=8><filename=a.bin><filelength=3>" + c.keys);
    ASSERT_EQ(out.toSender.size(), 1u);
    EXPECT_EQ(out.toSender[0].GetCmd(), "UPLOAD_REQ");
    EXPECT_EQ(out.toSender[0].GetString("errcode"), "error");
  }
  EXPECT_TRUE(state_->files.empty());
  // The same file for bob, with its MD5 as clients write it, is pulled.
  Outgoing out = Send(alice_,
                      "<cmd=UPLOAD_REQ><channelid=8><filename=a.bin><filelength=3>"
                      "<src=FS_UF><userid=1002><filemd5=" +
                          md5 + ">");
  ASSERT_FALSE(out.toSender.empty());
  EXPECT_EQ(out.toSender[0].GetString("errcode"), "");
  // The first answer accepts the request and the last one already asks for a block, so the
  // refusals above came from the changed field and not from the common part of the request.
  EXPECT_EQ(out.toSender.back().GetCmd(), "UPLOAD_DATA");
}

TEST_F(FileService, UploadKeepsAWindowOfRequestsOutInOrder) {
  const std::string content = Pattern(20 * 4096 + 5);
  std::vector<uint32_t> positions;
  const std::string localName = Upload(content, Md5(content), &positions);
  ASSERT_FALSE(localName.empty());
  std::vector<uint32_t> expected;
  // The 81925 bytes give 21 positions, from 0 to 81920, the last for a block of 5 bytes. Each may
  // occur once only and in rising order, although several requests are out together.
  for (uint32_t position = 0; position < content.size(); position += 4096) {
    expected.push_back(position);
  }
  EXPECT_EQ(positions, expected);
  EXPECT_EQ(state_->files[localName].bytes, content);
  // The first answer already asks for a window of blocks.
  Outgoing out = Send(alice_,
                      "<cmd=UPLOAD_REQ><channelid=8><src=FS_UF><userid=1002>"
                      "<filename=b.bin><filelength=" +
                          std::to_string(content.size()) + "><filemd5=" + Md5("x") + ">");
  // One answer accepts the upload and one request follows for each place in the window. This needs
  // a file of at least that many blocks. The MD5 of "x" does not belong to the content, which does
  // not matter before all bytes have arrived.
  EXPECT_EQ(out.toSender.size(), 1u + state_->uploadWindow);
}

TEST_F(FileService, BadUploadBlocksAreAskedForAgainOnceTheRequestsOutAreAnswered) {
  // With a single request out, each bad block is at once the last one awaited, so the repeated
  // request comes in the same answer and can be checked case by case.
  state_->uploadWindow = 1;
  const std::string content = Pattern(6000);
  const std::string keys = "<channelid=7><dstid=1002><src=FS_UF><userid=1002>";
  Send(alice_, "<cmd=UPLOAD_REQ>" + keys +
                   "<filename=a.bin><filelength=6000><filemd5=" + Md5(content) + ">");
  const struct {
    const char* name;
    // The blocks fail in different ways: too short for a header, a valid block from the wrong
    // place, 100 bytes announced with 10 present, and 6001 bytes for a file of 6000. After each,
    // the upload still stands at 0.
    std::string block;
  } cases[] = {
      {"short", "abc"},
      {"wrong position", Header(4096, 10) + content.substr(4096, 10)},
      {"length beyond the bytes", Header(0, 100) + content.substr(0, 10)},
      {"beyond the file", Header(0, 6001) + Pattern(6001)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outgoing out = Send(alice_, "<cmd=UPLOAD_DATA>" + keys, c.block);
    ASSERT_EQ(out.toSender.size(), 1u);
    const BlockHeader ask = HeaderOf(AttachmentOf(out.toSender[0]));
    EXPECT_EQ(ask.position, 0u);
    EXPECT_EQ(ask.length, 4096u);
  }

  // Two requests out: the first answer is bad, the second comes out of turn; only then are both
  // blocks asked for again.
  state_->uploadWindow = 2;
  // A second channel gives a separate upload, while the one on channel 7 is still waiting for its
  // first block.
  const std::string keys8 = "<channelid=8><dstid=1002><src=FS_UF><userid=1002>";
  EXPECT_EQ(Send(alice_, "<cmd=UPLOAD_REQ>" + keys8 +
                             "<filename=a.bin><filelength=6000><filemd5=" + Md5(content) + ">")
                .toSender.size(),
            3u);
  // The bad block gets no answer yet, because the request for 4096 is still out.
  EXPECT_TRUE(Send(alice_, "<cmd=UPLOAD_DATA>" + keys8, "abc").toSender.empty());
  Outgoing out =
      Send(alice_, "<cmd=UPLOAD_DATA>" + keys8, Header(4096, 1904) + content.substr(4096, 1904));
  // The block at 4096 was intact and reached the end of the file, 4096 + 1904 = 6000, but block 0
  // was missing before it. Both are therefore requested again, in order.
  ASSERT_EQ(out.toSender.size(), 2u);
  EXPECT_EQ(HeaderOf(AttachmentOf(out.toSender[0])).position, 0u);
  EXPECT_EQ(HeaderOf(AttachmentOf(out.toSender[1])).position, 4096u);
}

TEST_F(FileService, StoppedUploadGoesOnWhereItStoppedWhenTheSameFileIsSentAgain) {
  const std::string content = Pattern(10 * 4096);
  // Three blocks are stored before the stop, so the next upload of the same content should begin
  // at 3 * 4096 = 12288.
  EXPECT_EQ(Upload(content, Md5(content), nullptr, 3), "");
  // Another file of that name and size (another MD5) starts a copy of its own.
  const std::string other = Pattern(10 * 4096 - 1) + "!";
  std::vector<uint32_t> positions;
  const std::string otherName = Upload(other, Md5(other), &positions);
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.front(), 0u);
  positions.clear();
  // The complete upload of the other file lies in between, and the unfinished copy must have
  // outlasted it.
  const std::string localName = Upload(content, Md5(content), &positions);
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.front(), 3u * 4096);
  EXPECT_NE(localName, otherName);
  EXPECT_EQ(state_->files[localName].bytes, content);
  EXPECT_EQ(state_->files[otherName].bytes, other);
}

// The messages kept for users who were away, and those handed out but not yet acknowledged,
// outlive a restart (here as after a crash: no session ended) as the files do; once fetched and
// acknowledged, they are gone for good.
TEST_F(FileService, KeptMessagesOutliveARestartWithTheirDataFolder) {
  testing::ScopedTempHome folder;
  Restart(folder.Path());
  // Carol is not logged in, so this message is kept. The group message after it is kept for her
  // alone, since bob is online and gets it directly.
  Send(alice_, "<cmd=MESSAGE><src=IM><touid=1003><msg=for carol>");
  Send(alice_, "<cmd=GROUP_MSG><src=GROUP><groupid=5001><msg=for the group>");
  // Bob is online and the message is handed to him, but he does not acknowledge it. After the
  // restart it must therefore come back to him like one kept while he was away.
  ASSERT_EQ(Send(alice_, "<cmd=MESSAGE><src=IM><touid=1002><msg=for bob>").toUsers.size(), 1u);
  // Each request brings one message, so the loop asks until the closing answer comes. It sends no
  // other acknowledgement, and after the next restart nothing may be left.
  auto fetchAll = [&](SessionInfo& session) {
    std::vector<std::string> texts;
    for (;;) {
      Outgoing out = Send(session, "<cmd=FETCH_LEAVEWORD><src=IM>");
      // None left: the request comes back from the user to the user.
      if (out.toSender.empty() || out.toSender[0].GetFromUid() == session.userId) return texts;
      texts.push_back(out.toSender[0].GetString("msg"));
    }
  };
  // One request brings the group's messages together, followed by an end packet of another
  // command, which the comparison filters out.
  auto fetchGroup = [&](SessionInfo& session) {
    std::vector<std::string> texts;
    for (const C2SPacket& packet :
         Send(session, "<cmd=GET_LEAVE_WORD_GROUP><src=GROUP><groupid=5001>").toSender) {
      if (packet.GetCmd() == "GET_LEAVE_WORD_GROUP") texts.push_back(packet.GetString("msg"));
    }
    return texts;
  };

  Restart(folder.Path());
  // Restart logs in only alice and bob, and the carol session of an earlier state would mean
  // nothing to the new one.
  SessionInfo carol = LoggedIn(++sessions_, "carol", "pw3");
  EXPECT_EQ(fetchAll(carol), std::vector<std::string>{"for carol"});
  EXPECT_EQ(fetchAll(bob_), std::vector<std::string>{"for bob"});
  EXPECT_EQ(fetchGroup(carol), std::vector<std::string>{"for the group"});

  Restart(folder.Path());
  carol = LoggedIn(++sessions_, "carol", "pw3");
  EXPECT_TRUE(fetchAll(carol).empty());
  EXPECT_TRUE(fetchAll(bob_).empty());
  EXPECT_TRUE(fetchGroup(carol).empty());

  // A file that is not a log stops the start, and is left as it is.
  std::ofstream(folder.Join(kKeptMessageLogName)) << "my notes\n";
  ServerState broken{ServerSeed()};
  broken.fileFolder = folder.Path();
  EXPECT_FALSE(LoadStoredFiles(broken, kFilesNow).ok());
  EXPECT_EQ(ReadText(folder.Join(kKeptMessageLogName)), "my notes\n");
}

// The whole-file form of the kept messages that earlier servers wrote is read once, a damaged
// line costing that message alone, and the log takes its place; a file of that name that is not
// ours stops the start.
TEST_F(FileService, KeptMessagesOfTheWholeFileFormAreReadIntoTheLog) {
  testing::ScopedTempHome folder;
  auto hex = [](const std::string& text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned, so bytes from 0x80 up give an index from 0 to 15 after the
    // shift rather than a negative one. For example, '<' is 0x3C and becomes "3c".
    for (unsigned char c : text) {
      out += kDigits[c >> 4];
      out += kDigits[c & 0x0F];
    }
    return out;
  };
  // After the header come a message for user 1003 outside any group (0), one whose group field is
  // not a number, and one of group 5001. The damaged line is the third of the file, which is the
  // number the report must name.
  std::ofstream(folder.Join(kKeptMessagesName))
      << "velotrix-server messages 1\n"
      << "message 1003 0 " << hex("<cmd=FETCH_LEAVEWORD><fromuid=1001><msg=kept><src=IM>") << "\n"
      << "message 1003 x 00\n"
      << "message 1003 5001 " << hex("<cmd=GET_LEAVE_WORD_GROUP><groupid=5001><msg=g><src=GROUP>")
      << "\n";
  std::vector<std::string> told;
  ServerState restarted{ServerSeed()};
  restarted.fileFolder = folder.Path();
  // The callback receives one text for each line that could not be read, while the load as a whole
  // still succeeds.
  ASSERT_TRUE(
      LoadStoredFiles(restarted, kFilesNow, [&](const std::string& t) { told.push_back(t); }).ok());
  ASSERT_EQ(restarted.kept.Offline().size(), 1u);
  EXPECT_EQ(restarted.kept.Offline()[0].keys.GetString("msg"), "kept");
  ASSERT_EQ(restarted.kept.GroupOffline().size(), 1u);
  EXPECT_EQ(restarted.kept.GroupOffline()[0].keys.GetString("msg"), "g");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("line 3: "), std::string::npos) << told[0];
  // The old file must be gone once the log holds its messages; otherwise a later start could read
  // them a second time.
  EXPECT_FALSE(std::filesystem::exists(folder.Join(kKeptMessagesName)));
  EXPECT_TRUE(std::filesystem::exists(folder.Join(kKeptMessageLogName)));

  // From the log now, as they were.
  Restart(folder.Path());
  SessionInfo carol = LoggedIn(++sessions_, "carol", "pw3");
  Outgoing out = Send(carol, "<cmd=FETCH_LEAVEWORD><src=IM>");
  ASSERT_EQ(out.toSender.size(), 1u);
  EXPECT_EQ(out.toSender[0].GetString("msg"), "kept");
  EXPECT_EQ(out.toSender[0].GetFromUid(), 1001u);
  out = Send(carol, "<cmd=GET_LEAVE_WORD_GROUP><src=GROUP><groupid=5001>");
  // The message and the end packet.
  ASSERT_EQ(out.toSender.size(), 2u);
  EXPECT_EQ(out.toSender[0].GetString("msg"), "g");

  // With the log removed, the whole-file form is again the only source of messages, so the start
  // has to judge the foreign text under that name.
  std::filesystem::remove(folder.Join(kKeptMessageLogName));
  std::ofstream(folder.Join(kKeptMessagesName)) << "my notes\n";
  ServerState broken{ServerSeed()};
  broken.fileFolder = folder.Path();
  EXPECT_FALSE(LoadStoredFiles(broken, kFilesNow).ok());
}

TEST_F(FileService, FilesAndOffersOutliveARestartWithTheirDataFolder) {
  testing::ScopedTempHome folder;
  Restart(folder.Path());
  const std::string content = Pattern(3 * 4096 + 7);
  const std::string first = Upload(content, Md5(content));
  ASSERT_FALSE(first.empty());
  Send(alice_, "<cmd=ADD_OFFLINE_FILE><src=IM><touid=1002><localfilename=" + first + ">");
  const std::string unfinished = Pattern(5 * 4096);
  // Two blocks of five arrive before the stop. The unfinished copy has to survive the restart as
  // well, so that the later upload goes on at 8192.
  Upload(unfinished, Md5(unfinished), nullptr, 2);
  const std::vector<C2SPacket> offered = Send(bob_, "<cmd=GET_OFFLINE_FILE><src=IM>").toSender;
  ASSERT_EQ(offered.size(), 1u);

  Restart(folder.Path());
  const std::vector<C2SPacket> again = Send(bob_, "<cmd=GET_OFFLINE_FILE><src=IM>").toSender;
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].ToText(), offered[0].ToText());  // the same name and time: the same offer
  EXPECT_EQ(Download(first), content);
  std::vector<uint32_t> positions;
  EXPECT_FALSE(Upload(unfinished, Md5(unfinished), &positions).empty());
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.front(), 2u * 4096);
  // A name is never given out again, not even one whose index entry was lost.
  std::vector<std::string> names;
  for (const auto& [name, file] : state_->files) names.push_back(name);
  // Builds the very name the server would give out next and puts a stray file there. The server
  // has to notice the file on disk and move on to another name, though its index knows nothing of
  // it.
  const std::string next = "f" + std::to_string(state_->nextFileNumber) + state_->nameTag + ".dat";
  std::ofstream(folder.Join(next)) << "left over";
  const std::string third = Upload(content, Md5(content));
  EXPECT_EQ(std::count(names.begin(), names.end(), third), 0);
  EXPECT_NE(third, next);

  // And a new folder gives other names than this one.
  testing::ScopedTempHome otherFolder;
  Restart(otherFolder.Path());
  // The same content in a fresh folder: were names made from a running number alone, the first one
  // here could repeat a name of the other folder.
  EXPECT_EQ(std::count(names.begin(), names.end(), Upload(content, Md5(content))), 0);

  // A file that is not an index stops the start, and is left as it is.
  std::ofstream(folder.Join(kFileIndexName)) << "my notes\n";
  ServerState broken{ServerSeed()};
  broken.fileFolder = folder.Path();
  EXPECT_FALSE(LoadStoredFiles(broken, kFilesNow).ok());
  std::ifstream notes(folder.Join(kFileIndexName));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}), "my notes\n");
}

TEST_F(FileService, HostileMd5TextsAreRefusedAndEveryIndexFieldReadsBackAsItWas) {
  testing::ScopedTempHome folder;
  Restart(folder.Path());
  const std::string content = Pattern(5000);
  const std::string stored = Upload(content, Md5(content));
  ASSERT_FALSE(stored.empty());
  Send(alice_, "<cmd=ADD_OFFLINE_FILE><src=IM><touid=1002><localfilename=" + stored + ">");
  // Texts that are no MD5, among them ones that would split an index line or pass for "none".
  for (const std::string& md5 : {std::string(), std::string("-"), Md5(content).substr(1),
                                 Md5(content) + "0", std::string(16, ' ') + std::string(16, 'a'),
                                 std::string(31, 'a') + "\n", std::string(31, 'a') + "g"}) {
    SCOPED_TRACE(md5);
    // The packet is built with setters and not from text, so that the line break and the blanks
    // reach the handler exactly as given.
    C2SPacket request;
    request.SetCmd("UPLOAD_REQ");
    request.SetSrc("FS_UF");
    request.SetUInt("channelid", 8);
    request.SetUInt("userid", 1002);
    request.SetString("filename", "b.bin");
    request.SetUInt("filelength", 10);
    request.SetString("filemd5", md5);
    Outgoing out;
    HandleRequest(*state_, alice_, request, kFilesNow, &out);
    ASSERT_EQ(out.toSender.size(), 1u);
    EXPECT_EQ(out.toSender[0].GetString("errcode"), "error");
  }
  EXPECT_EQ(state_->files.size(), 1u);

  // Restarted, the folder serves what it kept.
  Restart(folder.Path());
  // The offer was made without a file name and still shows "a.bin", the name given at the upload.
  EXPECT_EQ(OffersTo(bob_), std::vector<std::string>{"IM a.bin 5000"});
  EXPECT_EQ(Download(stored), content);

  // Whatever a field holds comes back from the index byte for byte.
  FileIndex index;
  index.nameTag = "-x y";
  index.nextFileNumber = 7;
  // The string with the zero byte needs its explicit length, since the literal would otherwise end
  // before its first character. The "f " in front of each text keeps the local names distinct and
  // puts a blank into every one.
  for (const std::string& text : {std::string(), std::string("-"), std::string("a b\nc\r"),
                                  std::string("\0\xFF", 2), Md5(content)}) {
    index.files.push_back({"f " + text, 1001, 10, text, true, text});
    OfflineFile offer;
    offer.from = 1001;
    offer.to = 1002;
    offer.localName = "f " + text;
    offer.name = text;
    index.offers.push_back(offer);
  }
  Result<FileIndex> read = ParseFileIndex(FormatFileIndex(index));
  ASSERT_TRUE(read.ok()) << read.message();
  EXPECT_TRUE(read->skipped.empty());
  // Equal text alone would not reveal a field that is lost when it is written, because both sides
  // would lack it. The fields are therefore compared one by one as well.
  EXPECT_EQ(FormatFileIndex(*read), FormatFileIndex(index));
  ASSERT_EQ(read->files.size(), index.files.size());
  for (size_t i = 0; i < index.files.size(); ++i) {
    EXPECT_EQ(read->files[i].md5, index.files[i].md5) << i;
    EXPECT_EQ(read->files[i].name, index.files[i].name) << i;
    EXPECT_EQ(read->offers[i].name, index.offers[i].name) << i;
  }
  EXPECT_EQ(read->nameTag, index.nameTag);
}

TEST_F(FileService, IndexLineThatCannotBeReadCostsThatLineAloneAndIsReported) {
  testing::ScopedTempHome folder;
  Restart(folder.Path());
  const std::string first = Pattern(100);
  const std::string second = Pattern(200);
  const std::string a = Upload(first, Md5(first));
  const std::string b = Upload(second, Md5(second));
  for (const std::string& name : {a, b}) {
    Send(alice_, "<cmd=ADD_OFFLINE_FILE><src=IM><touid=1002><localfilename=" + name + ">");
  }
  // A line of the first form's raw MD5 that a blank split, and a line nobody wrote, between
  // the good ones.
  std::ifstream in(folder.Join(kFileIndexName));
  std::string text(std::istreambuf_iterator<char>(in), {});
  // The file lines stand before the offers, so inserting after this line break puts the two bad
  // lines between the good records. The first has seven fields where six belong, because the blank
  // cuts its MD5 in two.
  const size_t offers = text.find("\noffer ");
  ASSERT_NE(offers, std::string::npos);
  text.insert(offers + 1, "file 6162 1001 10 0cc175b9c0f1 b6a831c399e269772661 1 6162\nbogus\n");
  std::ofstream(folder.Join(kFileIndexName), std::ios::trunc) << text;

  ServerState restarted{ServerSeed()};
  restarted.fileFolder = folder.Path();
  std::vector<std::string> reported;
  Status loaded = LoadStoredFiles(restarted, kFilesNow,
                                  [&](const std::string& problem) { reported.push_back(problem); });
  ASSERT_TRUE(loaded) << loaded.message();
  EXPECT_EQ(restarted.files.size(), 2u);
  EXPECT_EQ(restarted.seed.offlineFiles.size(), 2u);
  ASSERT_EQ(reported.size(), 2u);
  // The reports come in the order of the lines, and the good records on both sides of them were
  // still read.
  EXPECT_NE(reported[0].find("file: 6 fields expected"), std::string::npos) << reported[0];
  EXPECT_NE(reported[1].find("unknown record: bogus"), std::string::npos) << reported[1];
  // The index written again holds what was read: the next start reports nothing.
  reported.clear();
  ServerState again{ServerSeed()};
  again.fileFolder = folder.Path();
  // The first load rewrote the index without the bad lines, so this one must succeed with nothing
  // to report.
  ASSERT_TRUE(
      LoadStoredFiles(again, kFilesNow, [&](const std::string& p) { reported.push_back(p); }));
  EXPECT_TRUE(reported.empty());
  EXPECT_EQ(again.files.size(), 2u);
}

TEST_F(FileService, IndexOfTheFirstFormIsReadWithItsMd5AsItWasWritten) {
  testing::ScopedTempHome folder;
  const std::string content = Pattern(10);
  // The ten bytes have to match the size and the MD5 in the index line below. In that line the
  // names are written in hexadecimal and the MD5 as plain text.
  std::ofstream(folder.Join("f1-tag.dat"), std::ios::binary) << content;
  std::ofstream(folder.Join(kFileIndexName))
      << "velotrix-server files 1\ntag 2d746167\nnext 2\nfile 66312d7461672e646174 1001 10 " +
             Md5(content) +
             " 1 612e62696e\noffer 1001 1002 0 1700000000 10 66312d7461672e646174 "
             "612e62696e\n";
  Restart(folder.Path());
  ASSERT_EQ(state_->files.count("f1-tag.dat"), 1u);
  EXPECT_EQ(state_->files["f1-tag.dat"].md5, Md5(content));
  // Works without any upload in this run: the offer line of the index alone entitles bob to the
  // file.
  EXPECT_EQ(Download("f1-tag.dat"), content);
}

TEST_F(FileService, StartRemovesStaleIndexTemporariesAndRefusesAFolderItCannotWrite) {
  testing::ScopedTempHome folder;
  std::ofstream(folder.Join("files.idx.tmpQ1w2E3")) << "half an index";
  std::ofstream(folder.Join("files.idx.tmp")) << "not one of ours";
  Restart(folder.Path());
  // Only a temporary with a suffix after ".tmp" counts as a leftover of the server; the bare name
  // stays. The index itself is written at the start even though there is nothing to store yet.
  EXPECT_FALSE(std::filesystem::exists(folder.Join("files.idx.tmpQ1w2E3")));
  EXPECT_TRUE(std::filesystem::exists(folder.Join("files.idx.tmp")));
  EXPECT_TRUE(std::filesystem::exists(folder.Join(kFileIndexName)));

  std::ofstream(folder.Join("a-file")) << "x";
  const struct {
    const char* name;
    std::string folder;
  } cases[] = {
      {"a folder that is missing", folder.Join("missing")},
      {"a file in the folder's place", folder.Join("a-file")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerState state{ServerSeed()};
    state.fileFolder = c.folder;
    Status loaded = LoadStoredFiles(state, kFilesNow);
    EXPECT_FALSE(loaded.ok());
  }
  // A full disk refuses the index as a read-only folder would.
  const std::string disk = folder.Join("small");
  const Status ran = testing::RunOnSmallFileSystem(disk, 64 * 1024, [&] {
    // An ASSERT in the lambda leaves only the lambda. The disk has to be full before the load, so
    // that writing the index is the step that fails.
    ASSERT_TRUE(testing::FillUp(disk + "/filler").ok());
    ServerState state{ServerSeed()};
    state.fileFolder = disk;
    Status loaded = LoadStoredFiles(state, kFilesNow);
    EXPECT_FALSE(loaded.ok());
    EXPECT_NE(loaded.message().find("cannot be written"), std::string::npos) << loaded.message();
  });
  // Where no small file system can be set up, this part is skipped rather than counted as a
  // failure.
  if (!ran.ok()) GTEST_SKIP() << "no small file system here: " << ran.message();
}

TEST_F(FileService, NamesInMemoryDifferFromThoseOfAnEarlierRun) {
  const std::string content = Pattern(10);
  const std::string first = Upload(content, Md5(content));
  Restart("");
  // Both uploads are the first of a fresh state and carry the same bytes, so only the start of the
  // server can make the two names differ.
  EXPECT_NE(Upload(content, Md5(content)), first);
}

TEST_F(FileService, OffersRepeatAtEachLoginUntilDownloadedOrRejected) {
  const std::string content = Pattern(10);
  const std::string first = Upload(content, Md5(content));
  Send(alice_, "<cmd=ADD_OFFLINE_FILE><src=IM><touid=1002><localfilename=" + first + ">");
  // The same bytes sent again after a complete upload get a name of their own, so the two offers
  // can be taken or refused separately.
  const std::string second = Upload(content, Md5(content));
  Send(alice_, "<cmd=ADD_OFFLINE_FILE><src=GROUP><groupid=5001><localfilename=" + second + ">");
  // Only the uploader offers a copy, and only a whole one.
  Send(bob_, "<cmd=ADD_OFFLINE_FILE><src=IM><touid=1003><localfilename=" + first + ">");
  EXPECT_EQ(OffersTo(bob_), (std::vector<std::string>{"IM a.bin 10", "GROUP a.bin 10"}));
  EXPECT_EQ(OffersTo(bob_).size(), 2u);  // asked again: offered again
  SessionInfo carol = LoggedIn(++sessions_, "carol", "pw3");
  EXPECT_EQ(OffersTo(carol), std::vector<std::string>{"GROUP a.bin 10"});
  // Alice belongs to the group too, but the uploader is not offered her own file.
  EXPECT_TRUE(OffersTo(alice_).empty());

  // A stopped download keeps the offer; a rejected one goes.
  const std::string keys = "<channelid=9><src=FS_UF><userid=1001>";
  Send(bob_, "<cmd=DOWNLOAD_REQ>" + keys + "<localfilename=" + first + ">");
  Send(bob_, "<cmd=DOWNLOAD_STOP>" + keys);
  EXPECT_EQ(OffersTo(bob_).size(), 2u);
  Send(bob_, "<cmd=REJECT_OFFLINE_FILE><src=IM><touid=1001><localfilename=" + first + ">");
  EXPECT_EQ(OffersTo(bob_), std::vector<std::string>{"GROUP a.bin 10"});
  // Not offered, not served.
  Outgoing out = Send(bob_, "<cmd=DOWNLOAD_REQ>" + keys + "<localfilename=" + first + ">");
  EXPECT_EQ(out.toSender.at(0).GetString("errcode"), "error");
  // The refused request opened no download on this channel, so the request for a block gets no
  // answer at all.
  EXPECT_TRUE(Send(bob_, "<cmd=DOWNLOAD_DATA>" + keys, Header(0, 4096)).toSender.empty());
}

TEST_F(FileService, DownloadRequestsOutsideTheFileGetShortOrEmptyBlocks) {
  const std::string content = Pattern(5000);
  const std::string localName = Upload(content, Md5(content));
  Send(alice_, "<cmd=ADD_OFFLINE_FILE><src=IM><touid=1002><localfilename=" + localName + ">");
  const std::string keys = "<channelid=9><src=FS_UF><userid=1001>";
  Send(bob_, "<cmd=DOWNLOAD_REQ>" + keys + "<localfilename=" + localName + ">");
  const struct {
    std::string ask;
    uint32_t position;
    uint32_t length;
  } cases[] = {
      {Header(0, 0xFFFFFFFFu), 0, 4096},
      {Header(4900, 4096), 4900, 100},
      {Header(5000, 4096), 5000, 0},
      {Header(0xFFFFFFF0u, 4096), 0xFFFFFFF0u, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    Outgoing out = Send(bob_, "<cmd=DOWNLOAD_DATA>" + keys, c.ask);
    const std::string block = AttachmentOf(out.toSender.at(0));
    const BlockHeader header = HeaderOf(block);
    EXPECT_EQ(header.position, c.position);
    EXPECT_EQ(header.length, c.length);
    EXPECT_EQ(block.size(), kBlockHeaderLength + c.length);
    // The check also keeps substr from being called with a position beyond the content, which
    // would throw.
    if (c.length > 0) {
      EXPECT_EQ(block.substr(8), content.substr(c.position, c.length));
    }
  }
  // Five bytes are too few for a header of 8. Such a request gets no answer, whereas one outside
  // the file gets an empty block.
  EXPECT_TRUE(Send(bob_, "<cmd=DOWNLOAD_DATA>" + keys, "short").toSender.empty());
}

}  // namespace
}  // namespace velotrix::server
