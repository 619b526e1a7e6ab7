// Local pipes: names, whole frames with zero bytes, the cut of a long frame, servers that ended,
// cooperative stops, and peers of another user refused on both ends.
#include "platform/local_pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

#include "platform/testing/scoped_temp_home.h"
#include "platform/unique_fd.h"

namespace velotrix::platform {
namespace {

constexpr char16_t kPipe[] = u"\\\\.\\pipe\\Velotrix_chinese";

class LocalPipeTest : public ::testing::Test {
 protected:
  void TearDown() override { SetPipePeerUidForTesting(std::nullopt); }

  PipeListener Listen(const char16_t* name = kPipe) {
    Result<PipeListener> listener = PipeListener::Create(name, 255);
    EXPECT_TRUE(listener.ok()) << listener.message();
    return listener.ok() ? std::move(listener).value() : PipeListener();
  }

  // A client that skips every check of ConnectPipeSocket.
  static UniqueFd RawConnect(const std::string& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      return UniqueFd();
    }
    return fd;
  }

  testing::ScopedTempHome home_;
};

TEST_F(LocalPipeTest, NamesMapIntoThePipeFolderOnly) {
  Result<std::string> path = PipeSocketPath(kPipe);
  ASSERT_TRUE(path.ok()) << path.message();
  EXPECT_EQ(*path, home_.Join("run/pipe/Velotrix_chinese"));
  struct stat info {};
  ASSERT_EQ(::stat(home_.Join("run/pipe").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const char16_t* bad : {u"Velotrix", u"\\\\.\\pipe\\", u"\\\\.\\pipe\\..",
                              u"\\\\.\\pipe\\a\\b", u"\\\\.\\pipe\\a/b"}) {
    EXPECT_FALSE(PipeSocketPath(bad).ok());
  }
}

TEST_F(LocalPipeTest, FramesWithZeroBytesGoWholeAndALongFrameIsCut) {
  PipeListener listener = Listen();
  auto accepted = std::async(std::launch::async, [&] { return listener.Accept(); });
  Result<PipeConnection> client = ConnectPipeSocket(kPipe, 2000);
  ASSERT_TRUE(client.ok()) << client.message();
  Result<PipeConnection> server = accepted.get();
  ASSERT_TRUE(server.ok()) << server.message();
  EXPECT_EQ(server->PeerPid(), ::getpid());

  const std::string withZeros("\x06\x0a\x00\x20\x00", 5);
  std::string longFrame(1500, 'x');
  longFrame[0] = '\x02';
  longFrame[1024] = '\x05';  // would read as a close frame if the rest came as a frame of its own
  ASSERT_TRUE(client->WriteFrame(withZeros).ok());
  ASSERT_TRUE(client->WriteFrame(longFrame).ok());
  ASSERT_TRUE(client->WriteFrame("\x03").ok());
  EXPECT_EQ(server->ReadFrame(1024).value(), withZeros);
  EXPECT_EQ(server->ReadFrame(1024).value(), longFrame.substr(0, 1024));
  EXPECT_EQ(server->ReadFrame(1024).value(), "\x03");
  // The answer travels back on the same connection; closing ends the peer's reads.
  ASSERT_TRUE(server->WriteFrame("\x05").ok());
  EXPECT_EQ(client->ReadFrame(1024).value(), "\x05");
  *server = PipeConnection();
  EXPECT_FALSE(client->ReadFrame(1024).ok());
}

TEST_F(LocalPipeTest, NoServerFailsAtOnceAndAnEndedServersFileIsReplaced) {
  EXPECT_FALSE(ConnectPipeSocket(kPipe, 2000).ok());  // no file at all
  {
    // A server that ended without removing its socket file.
    const std::string path = PipeSocketPath(kPipe).value();
    UniqueFd dead(::socket(AF_UNIX, SOCK_SEQPACKET, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(dead.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  }
  Result<PipeConnection> refused = ConnectPipeSocket(kPipe, 2000);
  EXPECT_FALSE(refused.ok());
  PipeListener listener = Listen();
  ASSERT_TRUE(listener.IsOpen());
  Result<PipeListener> second = PipeListener::Create(kPipe, 1);
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.message().find("in use"), std::string::npos) << second.message();
  listener = PipeListener();
  EXPECT_FALSE(::access(PipeSocketPath(kPipe).value().c_str(), F_OK) == 0);
}

TEST_F(LocalPipeTest, ShutdownEndsABlockedAcceptAndABlockedRead) {
  PipeListener listener = Listen();
  auto accepted = std::async(std::launch::async, [&] { return listener.Accept(); });
  listener.Shutdown();
  EXPECT_FALSE(accepted.get().ok());
  EXPECT_FALSE(listener.Accept().ok());  // stays stopped

  PipeListener other = Listen(u"\\\\.\\pipe\\QZ2012_Hooklnie_chinese{X}");
  auto serverSide = std::async(std::launch::async, [&] { return other.Accept(); });
  Result<PipeConnection> client = ConnectPipeSocket(u"\\\\.\\pipe\\QZ2012_Hooklnie_chinese{X}", 0);
  ASSERT_TRUE(client.ok());
  Result<PipeConnection> server = serverSide.get();
  ASSERT_TRUE(server.ok());
  auto read = std::async(std::launch::async, [&] { return server->ReadFrame(1024); });
  server->Shutdown();
  EXPECT_FALSE(read.get().ok());
}

// A socket path holds at most 107 bytes: whatever the data folder's length, up to the longest path
// the system takes, the pipe is served and reached through its open folder.
TEST_F(LocalPipeTest, PathsLongerThanASocketAddressAreReachedThroughTheFolder) {
  for (const size_t length : {size_t{150}, size_t{3900}}) {
    SCOPED_TRACE(length);
    ASSERT_EQ(::setenv("VELOTRIX_HOME", home_.MakeLongFolder(length).c_str(), 1), 0);
    PipeListener listener = Listen();
    auto accepted = std::async(std::launch::async, [&] { return listener.Accept(); });
    Result<PipeConnection> client = ConnectPipeSocket(kPipe, 0);
    ASSERT_TRUE(client.ok()) << client.message();
    Result<PipeConnection> server = accepted.get();
    ASSERT_TRUE(server.ok()) << server.message();
    ASSERT_TRUE(client->WriteFrame("\x04").ok());
    EXPECT_EQ(server->ReadFrame(1024).value_or("?"), "\x04");
    // A second server is told the pipe is in use; the first one's file goes with it.
    EXPECT_FALSE(PipeListener::Create(kPipe, 1).ok());
    const std::string path = PipeSocketPath(kPipe).value();
    listener = PipeListener();
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
  }
  ASSERT_EQ(::setenv("VELOTRIX_HOME", home_.Path().c_str(), 1), 0);
}

// The pipe folder planted as a link is refused, and nothing is made where it points.
TEST_F(LocalPipeTest, PipeFolderThatIsALinkIsRefused) {
  const std::string elsewhere = home_.Join("elsewhere");
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(home_.Join("run").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), home_.Join("run/pipe").c_str()), 0);
  Result<PipeListener> listener = PipeListener::Create(kPipe, 1);
  ASSERT_FALSE(listener.ok());
  EXPECT_NE(listener.message().find("run/pipe\" is a link"), std::string::npos)
      << listener.message();
  EXPECT_FALSE(ConnectPipeSocket(kPipe, 0).ok());
  EXPECT_EQ(::rmdir(elsewhere.c_str()), 0);  // still empty
}

// Seam: both ends are told to expect another user, so this process is that other user.
TEST_F(LocalPipeTest, PeersOfAnotherUserAreRefusedOnBothEnds) {
  PipeListener listener = Listen();
  SetPipePeerUidForTesting(::geteuid() + 1);
  Result<PipeConnection> client = ConnectPipeSocket(kPipe, 0);
  ASSERT_FALSE(client.ok());
  EXPECT_NE(client.message().find("another user"), std::string::npos) << client.message();

  auto accepted = std::async(std::launch::async, [&] { return listener.Accept(); });
  UniqueFd raw = RawConnect(PipeSocketPath(kPipe).value());
  ASSERT_TRUE(raw.IsValid());
  char byte;
  EXPECT_EQ(::recv(raw.Get(), &byte, 1, 0), 0);  // closed by the server
  listener.Shutdown();
  EXPECT_FALSE(accepted.get().ok());  // the refused client was never handed out
}

// As root, a real process of another user connects and is refused by SO_PEERCRED.
TEST_F(LocalPipeTest, ProcessOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  PipeListener listener = Listen();
  const std::string path = PipeSocketPath(kPipe).value();
  // Let the other user reach the socket: only its owner check stands in the way.
  for (const std::string& folder : {home_.Path(), home_.Join("run"), home_.Join("run/pipe")}) {
    ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
  }
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  auto accepted = std::async(std::launch::async, [&] { return listener.Accept(); });
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) _exit(3);
    char byte;
    _exit(::recv(fd.Get(), &byte, 1, 0) == 0 ? 0 : 4);  // 0: the server closed it
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (const std::string& folder : {home_.Path(), home_.Join("run"), home_.Join("run/pipe")}) {
    ::chmod(folder.c_str(), 0700);
  }
  Result<PipeConnection> own = ConnectPipeSocket(kPipe, 0);
  ASSERT_TRUE(own.ok()) << own.message();
  Result<PipeConnection> server = accepted.get();
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(server->PeerPid(), ::getpid());
}

}  // namespace
}  // namespace velotrix::platform
