// SPDX-License-Identifier: Apache-2.0
// The printer-information file module, both sides in this process: what one side writes the
// other reads, and the folders and files another user could have put in the way, once for
// both sides. DeviceInfoProbe's and PPDAmender's suites show that the programs use it.
#include "common/printer_info_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/files.h"

namespace morv::printer_info {
namespace {

using namespace std::chrono_literals;
using morv::test::Exists;
using morv::test::ReadFile;

constexpr const char* kName = "TRPrinterInfo.xml";
constexpr uid_t kNobody = 65534;
// The lock waits of these tests: the bound itself is the programs' business.
constexpr auto kShortWait = 200ms;

class PrinterInfoFileTest : public ::testing::Test {
 public:
  std::string Folder() const { return root_ / "YroTemp"; }
  std::string File() const { return Folder() + "/" + kName; }

  void MakeFolder(mode_t mode = 01777) {
    ASSERT_TRUE(morv::test::MakeDirs(Folder()));
    ASSERT_EQ(chmod(Folder().c_str(), mode), 0);
  }

  WriteResult Put(const std::string& text, std::chrono::milliseconds wait = kShortWait) {
    return Write(Folder(), kName, reinterpret_cast<const uint8_t*>(text.data()), text.size(), wait);
  }
  ReadResult Get(size_t limit = kMaxFileSize, std::chrono::milliseconds wait = kShortWait) {
    return Read(Folder(), kName, limit, wait);
  }

 protected:
  morv::test::TempDir root_;
};

TEST_F(PrinterInfoFileTest, WhatIsWrittenIsReadThenConsumed) {
  MakeFolder();
  for (const std::string& text :
       {std::string(), std::string("<plist/>"), std::string(1 << 20, 'x')}) {
    SCOPED_TRACE(text.size());
    EXPECT_EQ(Put(text).outcome, WriteOutcome::kWritten);
    struct stat st {};
    ASSERT_EQ(stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const ReadResult read = Get();
    ASSERT_EQ(read.outcome, ReadOutcome::kRead);
    EXPECT_EQ(read.bytes, text);
    EXPECT_EQ(read.size, static_cast<intmax_t>(text.size()));
  }
  // A second write replaces the first whole, leaving no temporary file behind.
  EXPECT_EQ(Put("second").outcome, WriteOutcome::kWritten);
  const ReadResult read = Get();
  EXPECT_EQ(read.bytes, "second");
  ASSERT_TRUE(morv::test::WriteFile(Folder() + "/other", "stays"));
  Consume(read, Folder(), kName);
  EXPECT_FALSE(Exists(File()));
  EXPECT_TRUE(Exists(Folder() + "/other"));  // a folder with anything else in it stays
  ASSERT_EQ(unlink((Folder() + "/other").c_str()), 0);
  EXPECT_EQ(Put("third").outcome, WriteOutcome::kWritten);
  Consume(Get(), Folder(), kName);
  EXPECT_FALSE(Exists(Folder()));
}

TEST_F(PrinterInfoFileTest, AbsentFolderOrFileAndOversizedFile) {
  EXPECT_EQ(Get().outcome, ReadOutcome::kAbsent);
  const WriteResult no_folder = Put("x");
  EXPECT_EQ(no_folder.outcome, WriteOutcome::kFailed);
  EXPECT_STREQ(no_folder.step, "folder");
  EXPECT_EQ(no_folder.error, ENOENT);
  MakeFolder();
  EXPECT_EQ(Get().outcome, ReadOutcome::kAbsent);
  ASSERT_EQ(Put("12345").outcome, WriteOutcome::kWritten);
  const ReadResult too_large = Get(/*limit=*/4);
  EXPECT_EQ(too_large.outcome, ReadOutcome::kTooLarge);
  EXPECT_EQ(too_large.size, 5);
  Consume(too_large, Folder(), kName);  // nothing was read: nothing goes
  EXPECT_EQ(ReadFile(File()), "12345");
  EXPECT_EQ(Get(/*limit=*/5).bytes, "12345");
}

// Folders and files another user could have put in the way of either side: neither side
// follows, reads, truncates or replaces them, and the victim behind a link stays as it was.
TEST_F(PrinterInfoFileTest, HostileFoldersAndFilesOnBothSides) {
  const bool root = geteuid() == 0;
  const std::string victim_folder = root_ / "victim";
  const std::string victim = victim_folder + "/" + kName;
  struct Row {
    const char* what;
    bool needs_root;
    std::function<void(PrinterInfoFileTest&)> plant;
    WriteOutcome write;
    ReadOutcome read;
  };
  const Row rows[] = {
      {"folder is a link to another folder", false,
       [&](PrinterInfoFileTest& t) {
         ASSERT_EQ(symlink(victim_folder.c_str(), t.Folder().c_str()), 0);
       },
       WriteOutcome::kLeftAlone, ReadOutcome::kAbsent},
      {"folder writable by all without the sticky bit", false,
       [](PrinterInfoFileTest& t) { t.MakeFolder(0777); }, WriteOutcome::kFolderNotTrusted,
       ReadOutcome::kFolderNotTrusted},
      {"folder writable by its group", false, [](PrinterInfoFileTest& t) { t.MakeFolder(0770); },
       WriteOutcome::kFolderNotTrusted, ReadOutcome::kFolderNotTrusted},
      {"another user's folder", true,
       [](PrinterInfoFileTest& t) {
         t.MakeFolder(0755);
         ASSERT_EQ(chown(t.Folder().c_str(), kNobody, kNobody), 0);
       },
       WriteOutcome::kFolderNotTrusted, ReadOutcome::kFolderNotTrusted},
      {"another user's sticky folder", true,
       [](PrinterInfoFileTest& t) {
         t.MakeFolder(01777);
         ASSERT_EQ(chown(t.Folder().c_str(), kNobody, kNobody), 0);
       },
       WriteOutcome::kFolderNotTrusted, ReadOutcome::kFolderNotTrusted},
      {"file is a link", false,
       [&](PrinterInfoFileTest& t) {
         t.MakeFolder();
         ASSERT_EQ(symlink(victim.c_str(), t.File().c_str()), 0);
       },
       WriteOutcome::kLeftAlone, ReadOutcome::kAbsent},
      {"file is a second name of another file", false,
       [&](PrinterInfoFileTest& t) {
         t.MakeFolder();
         ASSERT_EQ(link(victim.c_str(), t.File().c_str()), 0);
       },
       WriteOutcome::kLeftAlone, ReadOutcome::kAbsent},
      {"file is a FIFO", false,
       [](PrinterInfoFileTest& t) {
         t.MakeFolder();
         ASSERT_EQ(mkfifo(t.File().c_str(), 0666), 0);
       },
       WriteOutcome::kLeftAlone, ReadOutcome::kAbsent},
      {"file is a folder", false,
       [](PrinterInfoFileTest& t) {
         t.MakeFolder();
         ASSERT_TRUE(morv::test::MakeDirs(t.File()));
       },
       WriteOutcome::kLeftAlone, ReadOutcome::kAbsent},
      {"another user's file", true,
       [](PrinterInfoFileTest& t) {
         t.MakeFolder();
         ASSERT_TRUE(morv::test::WriteFile(t.File(), "planted"));
         ASSERT_EQ(chown(t.File().c_str(), kNobody, kNobody), 0);
       },
       WriteOutcome::kLeftAlone, ReadOutcome::kAbsent},
  };
  for (const Row& row : rows) {
    if (row.needs_root && !root) continue;
    SCOPED_TRACE(row.what);
    morv::test::RemoveAll(Folder());
    ASSERT_TRUE(morv::test::WriteFile(victim, "precious"));
    row.plant(*this);
    struct stat before {};
    ASSERT_EQ(lstat(File().c_str(), &before) == 0 || errno == ENOENT, true);

    EXPECT_EQ(Put("new").outcome, row.write);
    EXPECT_EQ(ReadFile(victim), "precious");
    const ReadResult read = Get();
    EXPECT_EQ(read.outcome, row.read);
    EXPECT_EQ(read.bytes, "");
    Consume(read, Folder(), kName);
    EXPECT_EQ(ReadFile(victim), "precious");
    struct stat after {};
    if (lstat(File().c_str(), &after) == 0) {
      EXPECT_EQ(after.st_ino, before.st_ino);  // whatever was planted is still there
    }
  }
}

// A lock held past the wait by another user: the writer replaces the file all the same, the
// reader gives up. Another process holds it (as nobody, where the test may change user).
TEST_F(PrinterInfoFileTest, LockHeldByAnotherUser) {
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  MakeFolder();
  ASSERT_EQ(Put("old").outcome, WriteOutcome::kWritten);
  ASSERT_EQ(chmod(File().c_str(), 0644), 0);
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(ready[0]);
    close(release[1]);
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(1);
    const int fd = open(File().c_str(), O_RDONLY);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(2);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(3);
    (void)!read(release[0], &byte, 1);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);

  EXPECT_EQ(Get().outcome, ReadOutcome::kLockTimedOut);
  const auto start = std::chrono::steady_clock::now();
  const WriteResult written = Put("new");
  EXPECT_GE(std::chrono::steady_clock::now() - start, kShortWait);
  EXPECT_EQ(written.outcome, WriteOutcome::kWritten);

  close(release[1]);
  close(ready[0]);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Get().bytes, "new");
}

// A reader that waits for the writer's lock reads the file that replaced the one it waited
// for, whole; a writer that waited for a reader replaces the file once the reader is done.
TEST_F(PrinterInfoFileTest, ReaderAndWriterWaitForEachOther) {
  MakeFolder();
  ASSERT_EQ(Put("old").outcome, WriteOutcome::kWritten);
  {
    const int old_fd = open(File().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old_fd, 0);
    ASSERT_EQ(flock(old_fd, LOCK_EX), 0);
    std::thread writer([&] {
      std::this_thread::sleep_for(100ms);
      ASSERT_TRUE(morv::test::WriteFile(Folder() + "/.new", "replacement"));
      ASSERT_EQ(rename((Folder() + "/.new").c_str(), File().c_str()), 0);
      close(old_fd);
    });
    const ReadResult read = Get(kMaxFileSize, 10s);
    writer.join();
    EXPECT_EQ(read.outcome, ReadOutcome::kRead);
    EXPECT_EQ(read.bytes, "replacement");
  }
  {
    const int reader_fd = open(File().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader_fd, 0);
    ASSERT_EQ(flock(reader_fd, LOCK_SH), 0);
    std::thread reader([&] {
      std::this_thread::sleep_for(100ms);
      close(reader_fd);
    });
    EXPECT_EQ(Put("after the reader", 10s).outcome, WriteOutcome::kWritten);
    reader.join();
    EXPECT_EQ(Get().bytes, "after the reader");
  }
}

}  // namespace
}  // namespace morv::printer_info
