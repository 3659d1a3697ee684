// SPDX-License-Identifier: Apache-2.0
// The spool writer in the test process: which spool folders it accepts for a user, and what it
// does when a job's names are taken.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "PreviewAgent/SpoolWriter.h"
#include "tests/support/files.h"

namespace {

using morv::agent::OpenSpoolFolder;
using morv::agent::SpoolResult;
using morv::agent::WriteSpoolJob;
using morv::platform::UniqueFD;

// Runs OpenSpoolFolder and WriteSpoolJob on real folders in a temporary directory and checks
// return codes, contents and modes. The fixture skips unless the process is root, because Folder
// gives directories to other user ids. The first test feeds a table of paths to OpenSpoolFolder
// and expects 0 or a negative errno. The second opens one spool folder and hands its descriptor,
// with one PDF descriptor, to several WriteSpoolJob calls in turn, so later calls meet the files
// that earlier steps left there.
constexpr uid_t kUser = 12345;
constexpr uid_t kOther = 54321;

class SpoolWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getuid() != 0) GTEST_SKIP() << "makes folders of other users";
  }
  // A folder `name` in the test folder with `owner` and `mode`.
  std::string Folder(const std::string& name, uid_t owner, mode_t mode) {
    const std::string path = dir_ / name;
    EXPECT_TRUE(morv::test::MakeDirs(path));
    EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
    // The mode is set after creation so that the umask cannot trim it; 01777 and 0777 must arrive
    // exactly, as the tests turn on them.
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }
  morv::test::TempDir dir_;
};

TEST_F(SpoolWriter, AcceptsOnlyFoldersNobodyElseCanChange) {
  // Made before the table with a parent that only root can change, so the -EPERM for "open/unsafe"
  // comes from the child alone.
  Folder("open", 0, 0755);
  // The folders come into being while this table is initialized. "shared" and "unsticky" differ
  // only in the sticky bit, without which any user could rename or remove another's entries.
  // "others" has the bit but is refused for its owner, whom the bit does not restrain. The
  // "/../shared" row ends at an acceptable folder, so its -EINVAL is due to the ".." itself.
  const struct {
    std::string path;
    int expected;
  } cases[] = {
      {Folder("own", kUser, 0700), 0},
      {Folder("shared", 0, 01777), 0},
      {Folder("unsticky", 0, 0777), -EPERM},
      {Folder("others", kOther, 01777), -EPERM},
      {Folder("writable", 0, 0777) + "/../shared", -EINVAL},
      {Folder("open/unsafe", kOther, 0777), -EPERM},
      {Folder("loose", 0, 0777) + "/" + "inner", -EPERM},
      {dir_ / "link", -ELOOP},
      {dir_ / "link/x", -ELOOP},
      {dir_ / "missing", -ENOENT},
  };
  // The folder has to exist, or the "loose/inner" row could fail as missing instead of for its
  // changeable parent.
  morv::test::MakeDirs(dir_ / "loose/inner");
  // The target is accepted under its own name, so -ELOOP shows that the link is refused, both as
  // the last component and in the middle of a path.
  ASSERT_EQ(symlink((dir_ / "shared").c_str(), (dir_ / "link").c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    UniqueFD folder;
    EXPECT_EQ(OpenSpoolFolder(c.path, kUser, &folder), c.expected);
    EXPECT_EQ(static_cast<bool>(folder), c.expected == 0);
  }
}

TEST_F(SpoolWriter, WritesBothFilesWholeAndGoesAroundTakenNames) {
  const std::string spool = Folder("spool", 0, 01777);
  UniqueFD folder;
  ASSERT_EQ(OpenSpoolFolder(spool, kUser, &folder), 0);
  // 200016 bytes in all, so a copy that stopped after a first short block would show in the
  // comparison.
  const std::string pdf_data = "%PDF-1.4\n" + std::string(200000, 'x') + "\n%%EOF\n";
  const std::string source = dir_ / "source.pdf";
  ASSERT_TRUE(morv::test::WriteFile(source, pdf_data));
  UniqueFD pdf(open(source.c_str(), O_RDONLY | O_CLOEXEC));

  // Free names: written as asked, 0600, without the copying mark.
  SpoolResult result;
  ASSERT_EQ(WriteSpoolJob(folder.get(), kUser, "job-1", pdf.get(), "a='1'", &result), 0);
  EXPECT_EQ(result.base_name, "job-1");
  EXPECT_TRUE(result.taken.empty());
  EXPECT_EQ(morv::test::ReadFile(spool + "/job-1.pdf"), pdf_data);
  EXPECT_EQ(morv::test::ReadFile(spool + "/job-1.plist"), "a='1'");
  struct stat st {};
  ASSERT_EQ(stat((spool + "/job-1.pdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  char info[32] = {};
  // The returned length carries the check: info starts zeroed, so comparing the bytes alone would
  // also pass if the attribute were absent.
  ASSERT_EQ(getxattr((spool + "/job-1.pdf").c_str(), "user.com.apple.FinderInfo", info, 32), 32);
  EXPECT_EQ(std::string(info, 32), std::string(32, '\0'));

  // A link, a FIFO and another user's file are named; the user's own old file is not.
  const std::string victim = dir_ / "victim";
  ASSERT_TRUE(morv::test::WriteFile(victim, "keep"));
  ASSERT_EQ(symlink(victim.c_str(), (spool + "/job-2.pdf").c_str()), 0);
  // Only the second name of the pair is taken here; job-3.pdf is still free when the attempt
  // starts.
  ASSERT_EQ(mkfifo((spool + "/job-3.plist").c_str(), 0666), 0);
  ASSERT_TRUE(morv::test::WriteFile(spool + "/job-4.pdf", "other"));
  ASSERT_EQ(chown((spool + "/job-4.pdf").c_str(), kOther, kOther), 0);
  ASSERT_TRUE(morv::test::WriteFile(spool + "/job-5.pdf", "old"));
  ASSERT_EQ(chown((spool + "/job-5.pdf").c_str(), kUser, kUser), 0);
  const struct {
    std::string base, taken;
  } cases[] = {
      {"job-2", "job-2.pdf"}, {"job-3", "job-3.plist"}, {"job-4", "job-4.pdf"}, {"job-5", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    // The same PDF descriptor serves every call, so the writer cannot rely on the offset the
    // previous call left.
    ASSERT_EQ(WriteSpoolJob(folder.get(), kUser, c.base, pdf.get(), "b='2'", &result), 0);
    EXPECT_TRUE(result.base_name.starts_with(c.base + "-")) << result.base_name;
    // result is reused, so a name from an earlier row must not linger: after job-4 reports
    // "job-4.pdf", job-5 must report an empty list even though it too gets a suffixed name.
    EXPECT_EQ(result.taken,
              c.taken.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.taken});
    EXPECT_EQ(morv::test::ReadFile(spool + "/" + result.base_name + ".pdf"), pdf_data);
  }
  EXPECT_EQ(morv::test::ReadFile(victim), "keep");
  EXPECT_FALSE(morv::test::Exists(spool + "/job-3.pdf"));  // the attempt left nothing behind
}

}  // namespace
