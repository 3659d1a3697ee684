// SPDX-License-Identifier: Apache-2.0
// The real backend and library printing into a regular-file data node on a full file system:
// a small tmpfs in a private mount namespace (root only).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;
using morv::test::TempDir;

// A regular-file data node on a full file system: a small tmpfs in a private mount namespace.
TEST(BackendDataNode, FullFileSystemEndsTheJobWithOneErrorLine) {
  if (getuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir root;
  const std::string lun = root / "run/MORV/IORegistry/fw0/unit0/lun0";
  ASSERT_TRUE(morv::test::WriteFile(root / "run/MORV/IORegistry/fw0/GUID",
                                    std::string("\x01\x23\x45\x67\x89\xab\xcd\xef", 8)));
  ASSERT_TRUE(morv::test::WriteFile(root / "run/MORV/IORegistry/fw0/unit0/Printer_Name", "Full"));
  ASSERT_TRUE(morv::test::MakeDirs(lun));
  const std::string input = root / "in";
  ASSERT_TRUE(morv::test::WriteFile(input, std::string(1u << 20, 'j')));

  morv::test::ProcessOptions options;
  options.args = {"-m",
                  "--propagation",
                  "private",
                  "bash",
                  "-c",
                  "mount -t tmpfs -o size=256k tmpfs \"$1\" || exit 99\n"
                  "echo torvins_MORV_iokit_FWPrintClassDriverLUN > \"$1/IOClass\"\n"
                  ": > \"$1/data\"\n"
                  "exec -a 'morvbe://Full/efcdab8967452301/?fw' \"$2\" 1 user title 1 ''",
                  "bash",
                  lun,
                  morv::test::Program("morvbe")};
  options.env["MORV_ROOT"] = root.path();
  options.unset_env = {"LD_LIBRARY_PATH", "PRINTER_STATE_REASONS"};
  options.stdin_file = input;
  const auto run = morv::test::Run("/usr/bin/unshare", options, "", 60s);
  ASSERT_NE(run.exit.status, 99) << run.err;
  EXPECT_FALSE(run.exit.timed_out);
  EXPECT_EQ(run.exit.status, 1);
  EXPECT_EQ(run.err,
            "INFO:  Ready\nSTATE: +connecting-to-device\nSTATE: -connecting-to-device\n"
            "ERROR:  The printer has no room for the print job.\nSTATE: +spool-area-full-error\n");
}

}  // namespace
