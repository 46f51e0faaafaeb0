/*
 * Tests wrappers that open pipes, socket pairs, sockets and accepted connections with
 * close-on-exec always set and non-blocking mode set only when asked. It also tests helpers that
 * read a stat's modification and change times and that turn an errno into its message text.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "base/posix_compat.h"
#include "base/testing/temp_home.h"

namespace quor {
namespace {

// FD_CLOEXEC is a descriptor flag read with F_GETFD, while O_NONBLOCK is a file status flag read
// with F_GETFL, hence the two different queries.
bool is_cloexec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }
bool is_nonblocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

TEST(PosixCompat, PipesAndSocketsGetTheAskedFlags) {
  for (bool nonblocking : {false, true}) {
    int fds[2] = {-1, -1};
    ASSERT_EQ(open_cloexec_pipe(fds, nonblocking), 0) << std::strerror(errno);
    for (int fd : fds) {
      EXPECT_TRUE(is_cloexec(fd));
      EXPECT_EQ(is_nonblocking(fd), nonblocking);
    }
    // Still an ordinary pipe: what goes in one end comes out the other.
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    char c = 0;
    EXPECT_EQ(::read(fds[0], &c, 1), 1);
    EXPECT_EQ(c, 'x');
    if (nonblocking) {
      // Once the non-blocking pipe is empty, read fails with EAGAIN instead of waiting.
      EXPECT_EQ(::read(fds[0], &c, 1), -1);
      EXPECT_EQ(errno, EAGAIN);
    }
    ::close(fds[0]);
    ::close(fds[1]);

    int pair[2] = {-1, -1};
    ASSERT_EQ(open_cloexec_socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0) << std::strerror(errno);
    for (int fd : pair) {
      EXPECT_TRUE(is_cloexec(fd));
      // This call is given no non-blocking argument, so both ends are expected to block in either
      // pass of the loop.
      EXPECT_FALSE(is_nonblocking(fd));
      ::close(fd);
    }

    int s = open_cloexec_socket(AF_UNIX, SOCK_STREAM, 0, nonblocking);
    ASSERT_GE(s, 0) << std::strerror(errno);
    EXPECT_TRUE(is_cloexec(s));
    EXPECT_EQ(is_nonblocking(s), nonblocking);
    ::close(s);
  }
  errno = 0;
  // An invalid address family makes the call return -1 and leave errno set.
  EXPECT_EQ(open_cloexec_socket(-1, SOCK_STREAM, 0), -1);
  EXPECT_NE(errno, 0);
}

TEST(PosixCompat, AcceptedConnectionsAreCloseOnExecAndBlocking) {
  testing::TempDir dir;
  std::string path = dir / "s.sock";
  int listener = open_cloexec_socket(AF_UNIX, SOCK_STREAM, 0, /*nonblocking=*/true);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The {} initializer zeroes sun_path, so copying the path bytes without their terminator still
  // leaves one, as long as the path fits.
  std::memcpy(addr.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  EXPECT_EQ(accept_cloexec(listener), -1);  // nobody yet, and the listener does not wait
  EXPECT_EQ(errno, EAGAIN);
  int client = open_cloexec_socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int conn = accept_cloexec(listener);
  ASSERT_GE(conn, 0) << std::strerror(errno);
  EXPECT_TRUE(is_cloexec(conn));
  // The accepted socket is expected to block even though the listener does not, so it does not
  // take on the listener's mode.
  EXPECT_FALSE(is_nonblocking(conn));
  ::close(conn);
  ::close(client);
  ::close(listener);
}

TEST(PosixCompat, StatTimesAreTheFileTimes) {
  testing::TempDir dir;
  std::string path = dir / "f";
  std::ofstream(path) << "x";
  const timespec times[2] = {{1000, 5}, {1700000000, 123456789}};
  // The first entry sets the access time and the second sets the modification time; flag 0 follows
  // symlinks.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  timespec m = stat_mtime(st);
  EXPECT_EQ(m.tv_sec, 1700000000);
  EXPECT_EQ(m.tv_nsec, 123456789);
  // The status change time is the time of that very change: not the one set.
  timespec c = stat_ctime(st);
  EXPECT_GT(c.tv_sec, 1700000000);
}

TEST(PosixCompat, StrerrorTextNamesTheError) {
  EXPECT_EQ(strerror_text(ENOENT), "No such file or directory");
  EXPECT_EQ(strerror_text(EACCES), "Permission denied");
  // Unknown numbers still give some text, never an empty one.
  EXPECT_FALSE(strerror_text(99999).empty());
}

}  // namespace
}  // namespace quor
