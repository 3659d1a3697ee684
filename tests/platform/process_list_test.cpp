// SPDX-License-Identifier: Apache-2.0
// The process list: each process's executable and the signature of the bundle holding it.
#include "platform/process_list.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/bundle.h"
#include "tests/platform/app_bundles.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

using morv::test::MakeSleeperBundle;
using morv::test::TempDir;

TEST(ProcessWalk, FindsBundleSignatureAndExecutable) {
  TempDir dir;
  const std::string bundle_path = MakeSleeperBundle(dir, "Walker");
  // Run the bundle's own copy of sleep so /proc/PID/exe lies inside the bundle.
  const std::string exe = bundle_path + "/Contents/MacOS/Walker";
  std::filesystem::copy_file("/bin/sleep", exe, std::filesystem::copy_options::overwrite_existing);
  morv::test::ProcessOptions options;
  options.args = {"30"};
  morv::test::Process sleeper(exe, options);
  ASSERT_TRUE(sleeper.started());
  const std::string exe_link = "/proc/" + std::to_string(sleeper.pid()) + "/exe";
  ASSERT_TRUE(morv::test::WaitUntil([&] {
    std::error_code ec;
    return std::filesystem::read_symlink(exe_link, ec) == exe;
  }));

  bool found = false, self_found = false;
  morv::platform::ProcessWalk walk;
  morv::platform::ProcessInfo info;
  while (walk.Next(&info)) {
    if (info.pid == sleeper.pid()) {
      found = true;
      EXPECT_EQ(info.executable_path, exe);
      ASSERT_TRUE(info.signature);
      EXPECT_EQ(morv::platform::FourCharCodeText(*info.signature), "Slp1");
    }
    if (info.pid == getpid()) {
      self_found = true;
      EXPECT_FALSE(info.signature);  // not inside a bundle
    }
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(self_found);
  sleeper.Signal(SIGKILL);
  sleeper.Wait();
}

}  // namespace
