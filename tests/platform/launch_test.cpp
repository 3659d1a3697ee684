// SPDX-License-Identifier: Apache-2.0
// The detached start of an application bundle.
#include "platform/launch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "tests/platform/app_bundles.h"
#include "tests/support/files.h"

namespace {

using morv::test::MakeSleeperBundle;
using morv::test::TempDir;

TEST(StartApplicationBundle, StartsDetachedAndReportsFailures) {
  TempDir dir;
  const std::string bundle_path = MakeSleeperBundle(dir, "Sleeper 'q'");
  pid_t pid = 0;
  ASSERT_EQ(morv::platform::StartApplicationBundle(bundle_path, &pid), 0);
  ASSERT_GT(pid, 0);
  // A session of its own, standard streams on /dev/null, and not our child.
  EXPECT_NE(getsid(pid), getsid(0));
  for (int fd = 0; fd <= 2; ++fd) {
    char target[PATH_MAX] = {};
    ASSERT_GT(readlink(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(),
                       target, sizeof target - 1),
              0);
    EXPECT_STREQ(target, "/dev/null");
  }
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // No zombie of the intermediate process either.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  kill(pid, SIGKILL);

  EXPECT_EQ(morv::platform::StartApplicationBundle(dir / "Absent.app"), -ENOENT);
  const std::string plain = dir / "Plain.app";
  ASSERT_TRUE(morv::test::WriteFile(plain + "/Contents/MacOS/Plain", "not executable"));
  EXPECT_EQ(morv::platform::StartApplicationBundle(plain), -EACCES);
}

}  // namespace
