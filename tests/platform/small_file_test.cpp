// SPDX-License-Identifier: Apache-2.0
// Small files read whole: only regular files, never through a link at the name, never blocking
// on a FIFO, never past the limit.
#include "platform/small_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/unique_fd.h"
#include "tests/support/files.h"

namespace {

using morv::platform::ReadSmallFile;
using morv::test::TempDir;

TEST(SmallFile, ReadsRegularFilesWithinTheLimitOnly) {
  TempDir dir;
  ASSERT_TRUE(morv::test::WriteFile(dir / "eight", "12345678"));
  ASSERT_TRUE(morv::test::WriteFile(dir / "empty", ""));
  ASSERT_TRUE(morv::test::MakeDirs(dir / "folder"));
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink((dir / "eight").c_str(), (dir / "link").c_str()), 0);
  const struct {
    const char* name;
    size_t limit;
    int result;
    std::string data;
  } cases[] = {
      {"eight", 8, 0, "12345678"},  {"eight", 100, 0, "12345678"}, {"eight", 7, -EFBIG, ""},
      {"empty", 0, 0, ""},          {"folder", 100, -EINVAL, ""},  {"fifo", 100, -EINVAL, ""},
      {"link", 100, -ELOOP, ""},    {"absent", 100, -ENOENT, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = "stale";
    EXPECT_EQ(ReadSmallFile(AT_FDCWD, (dir / c.name).c_str(), c.limit, &data), c.result);
    EXPECT_EQ(data, c.data);
  }
  // Relative to a folder descriptor.
  const morv::platform::UniqueFD folder(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  std::string data;
  EXPECT_EQ(ReadSmallFile(folder.get(), "eight", 8, &data), 0);
  EXPECT_EQ(data, "12345678");
}

// A file that grows between its size and its reading is caught by the byte read past the
// limit: /proc files report size 0 and hold more.
TEST(SmallFile, AFileLongerThanItsSizeSaysIsStillBounded) {
  std::string data;
  EXPECT_EQ(morv::platform::ReadSmallFile(AT_FDCWD, "/proc/self/status", 16, &data), -EFBIG);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(morv::platform::ReadSmallFile(AT_FDCWD, "/proc/self/status", 1 << 20, &data), 0);
  EXPECT_NE(data.find("Pid:"), std::string::npos);
}

}  // namespace
