// SPDX-License-Identifier: Apache-2.0
// Unix socket addresses at any path length: a long path goes through its folder's descriptor.
#include "platform/unix_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "tests/support/files.h"

namespace {

using morv::platform::UniqueFD;
using morv::platform::UnixSocketAddress;

// Checks the socket address built for long and short paths. A path too long for sun_path is
// reached through a descriptor of its folder, so that descriptor must stay open until bind or
// connect has used the address. The first test listens and connects through such addresses, then
// tries a short path; the second covers failures.
TEST(UnixSocketAddress, LongPathsAreReachedThroughTheirFolder) {
  morv::test::TempDir dir;
  // This name alone exceeds the 108 bytes of sun_path on Linux.
  const std::string deep = dir / std::string(120, 'd');
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  const std::string path = deep + "/sock";

  UniqueFD folder;
  sockaddr_un addr;
  ASSERT_EQ(UnixSocketAddress(path, &folder, &addr), 0);
  EXPECT_TRUE(folder);
  EXPECT_EQ(std::string(addr.sun_path).rfind("/proc/self/fd/", 0), 0u) << addr.sun_path;

  // The address serves to listen and to connect.
  UniqueFD listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener.get(), 1), 0);
  struct stat st;
  // Looking under the real path proves that bind made the socket in the deep folder.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  UniqueFD client(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  UniqueFD client_folder;
  sockaddr_un client_addr;
  ASSERT_EQ(UnixSocketAddress(path, &client_folder, &client_addr), 0);
  EXPECT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&client_addr), sizeof client_addr),
            0);

  // A short path is used as it is.
  UniqueFD unused;
  ASSERT_EQ(UnixSocketAddress("/run/x.sock", &unused, &addr), 0);
  EXPECT_STREQ(addr.sun_path, "/run/x.sock");
  EXPECT_FALSE(unused);
}

TEST(UnixSocketAddress, FailuresAreNegativeErrno) {
  morv::test::TempDir dir;
  UniqueFD folder;
  sockaddr_un addr;
  EXPECT_EQ(UnixSocketAddress(dir / (std::string(120, 'x') + "/sock"), &folder, &addr), -ENOENT);
  // Here the last component itself is too long, so going through the folder cannot shorten the
  // address enough.
  EXPECT_EQ(UnixSocketAddress(dir / std::string(120, 'n'), &folder, &addr), -ENAMETOOLONG);
}

}  // namespace
