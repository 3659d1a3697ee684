// SPDX-License-Identifier: Apache-2.0
// When the agent asks the scheduler: the request folder it watches, how it sees the folder
// move, and the pace of its requests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "PreviewAgent/ChangeSignal.h"
#include "tests/support/files.h"

namespace {

using morv::agent::FolderChange;
using morv::agent::FolderStamp;
using std::chrono::milliseconds;

// The rows pin how the configuration is read. The directive's name matches in any letter case,
// with blanks before it and a tab after it. A line starting with # is skipped, and the last valid
// line wins, so /srv/c beats /srv/a. A relative path, a longer name such as RequestRootX and a
// missing value each leave the default, as does a missing file.
TEST(ChangeSignal, RequestFolderIsTheConfiguredRequestRoot) {
  morv::test::TempDir dir;
  struct Case {
    const char* conf;  // nullptr: no file
    const char* folder;
  } const cases[] = {
      {nullptr, "/var/spool/cups"},
      {"ServerRoot /etc/cups\nLogLevel warn\n", "/var/spool/cups"},
      {"RequestRoot /srv/spool\n", "/srv/spool"},
      {"  requestroot\t/srv/a  \n#RequestRoot /srv/b\nREQUESTROOT /srv/c\n", "/srv/c"},
      {"RequestRoot spool\nRequestRootX /srv/x\nRequestRoot\n", "/var/spool/cups"},
  };
  for (const Case& c : cases) {
    const std::string conf = dir / "cups-files.conf";
    // The rows share one path, so a file left by an earlier row must go before a row that expects
    // none.
    unlink(conf.c_str());
    if (c.conf != nullptr) {
      ASSERT_TRUE(morv::test::WriteFile(conf, c.conf));
    }
    EXPECT_EQ(morv::agent::SchedulerRequestFolder(conf), c.folder)
        << (c.conf ? c.conf : "(no file)");
  }
}

TEST(ChangeSignal, AFileAddedRenamedOrRemovedMovesTheFolder) {
  morv::test::TempDir dir;
  const std::string spool = dir / "spool";
  ASSERT_TRUE(morv::test::MakeDirs(spool));
  // An old modification time, so that the next change differs whatever the clock's grain.
  const struct timespec old[2] = {{1, 0}, {1, 0}};
  // ASSERT_EQ returns from the lambda only, so a failed utimensat marks the test failed but does
  // not stop it.
  auto age = [&] { ASSERT_EQ(utimensat(AT_FDCWD, spool.c_str(), old, 0), 0); };
  age();
  FolderStamp stamp(spool);
  EXPECT_EQ(stamp.Look(), FolderChange::kChanged) << "the first look";
  EXPECT_EQ(stamp.Look(), FolderChange::kSame);
  ASSERT_TRUE(morv::test::WriteFile(spool + "/d00001-001", "%PDF"));
  EXPECT_EQ(stamp.Look(), FolderChange::kChanged) << "a document spooled";
  EXPECT_EQ(stamp.Look(), FolderChange::kSame);
  age();
  // Setting the old time is itself a change of the folder. This look takes it in, so that the
  // kChanged expected next can only come from the rename.
  stamp.Look();
  ASSERT_EQ(rename((spool + "/d00001-001").c_str(), (spool + "/c00001").c_str()), 0);
  EXPECT_EQ(stamp.Look(), FolderChange::kChanged) << "renamed";
  age();
  stamp.Look();
  ASSERT_EQ(unlink((spool + "/c00001").c_str()), 0);
  EXPECT_EQ(stamp.Look(), FolderChange::kChanged) << "removed";
  // rmdir needs an empty folder, which the unlink above has left.
  ASSERT_EQ(rmdir(spool.c_str()), 0);
  EXPECT_EQ(stamp.Look(), FolderChange::kUnknown);
  ASSERT_TRUE(morv::test::MakeDirs(spool));
  EXPECT_EQ(stamp.Look(), FolderChange::kChanged) << "made again";
}

// Both limits are inclusive. A changed folder is due at 0 ms, and an unchanged one at 30000 ms but
// not at 29999. A pending retry or an unreadable folder shortens the wait to 1500 ms.
TEST(ChangeSignal, TheSchedulerIsAskedWhenTheFolderMovedOrTooLongAgo) {
  struct Case {
    FolderChange change;
    bool retry;
    int since_ms;
    bool due;
  } const cases[] = {
      {FolderChange::kChanged, false, 0, true},     {FolderChange::kSame, false, 1500, false},
      {FolderChange::kSame, false, 29999, false},   {FolderChange::kSame, false, 30000, true},
      {FolderChange::kSame, true, 1499, false},     {FolderChange::kSame, true, 1500, true},
      {FolderChange::kUnknown, false, 1499, false}, {FolderChange::kUnknown, false, 1500, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(morv::agent::PollDue(c.change, c.retry, milliseconds(c.since_ms)), c.due)
        << static_cast<int>(c.change) << " retry " << c.retry << " after " << c.since_ms;
  }
}

}  // namespace
