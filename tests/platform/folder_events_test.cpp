// SPDX-License-Identifier: Apache-2.0
// Folder change events (inotify) on a real folder.
#include "platform/folder_events.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

using morv::platform::FolderEvents;
using Change = FolderEvents::Change;
using morv::test::TempDir;
using morv::test::WriteFile;

TEST(FolderEvents, WatchFailsWithNegativeErrno) {
  TempDir dir;
  FolderEvents events;
  EXPECT_EQ(events.Watch(dir / "missing"), -ENOENT);
  EXPECT_FALSE(events.watching());
  ASSERT_TRUE(WriteFile(dir / "file", "x"));
  EXPECT_EQ(events.Watch(dir / "file"), -ENOTDIR);
  EXPECT_EQ(events.Drain(), Change::kLost);  // nothing watched
}

// Each change of an entry is reported once, then the folder is quiet again; the folder going
// away drops the watch.
// The caller's own attribute changes and removals, announced, are no change, each once; what
// the next Drain does not use up is forgotten.
TEST(FolderEvents, AnnouncedOwnChangesAreNotReported) {
  TempDir dir;
  const std::string folder = dir / "spool";
  ASSERT_TRUE(morv::test::MakeDirs(folder));
  for (const char* name : {"a.pdf", "b.pdf", "a.plist"}) {
    ASSERT_TRUE(WriteFile(folder + "/" + name, "x"));
  }
  FolderEvents events;
  ASSERT_EQ(events.Watch(folder), 0);
  const std::string attribute(32, '\0');
  const auto mark = [&](const char* name) {
    ASSERT_EQ(setxattr((folder + "/" + name).c_str(), "user.com.apple.FinderInfo", attribute.data(),
                       attribute.size(), 0),
              0);
  };

  mark("a.pdf");
  ASSERT_EQ(unlink((folder + "/a.plist").c_str()), 0);
  events.ExpectOwn({"a.pdf"}, {"a.plist"});
  EXPECT_EQ(events.Drain(), Change::kNone);

  // Another name's change, and an announced deletion where the change was an attribute.
  mark("b.pdf");
  events.ExpectOwn({"a.pdf"}, {"b.pdf"});
  EXPECT_EQ(events.Drain(), Change::kChanged);
  // An announcement left over from an earlier Drain does not hide a later change.
  events.ExpectOwn({"b.pdf"}, {});
  EXPECT_EQ(events.Drain(), Change::kNone);
  mark("b.pdf");
  EXPECT_EQ(events.Drain(), Change::kChanged);
}

TEST(FolderEvents, ChangesOfEntriesAndOfTheFolderItself) {
  TempDir dir;
  const std::string folder = dir / "spool";
  ASSERT_TRUE(morv::test::MakeDirs(folder));
  ASSERT_TRUE(WriteFile(folder + "/old", "x"));
  FolderEvents events;
  ASSERT_EQ(events.Watch(folder), 0);
  EXPECT_TRUE(events.watching());
  EXPECT_EQ(events.Drain(), Change::kNone);

  const std::string attribute(32, '\0');
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"created", [&] { ASSERT_TRUE(WriteFile(folder + "/new", "x")); }},
      {"renamed in",
       [&] {
         ASSERT_TRUE(WriteFile(dir / "outside", "x"));
         ASSERT_EQ(std::rename((dir / "outside").c_str(), (folder + "/moved").c_str()), 0);
       }},
      {"attribute",
       [&] {
         ASSERT_EQ(setxattr((folder + "/old").c_str(), "user.com.apple.FinderInfo",
                            attribute.data(), attribute.size(), 0),
                   0);
       }},
      {"deleted", [&] { ASSERT_EQ(unlink((folder + "/old").c_str()), 0); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    change();
    EXPECT_EQ(events.Drain(), Change::kChanged);
    EXPECT_EQ(events.Drain(), Change::kNone);
  }

  ASSERT_EQ(std::rename(folder.c_str(), (dir / "gone").c_str()), 0);
  EXPECT_EQ(events.Drain(), Change::kLost);
  EXPECT_FALSE(events.watching());
  ASSERT_TRUE(morv::test::MakeDirs(folder));
  EXPECT_EQ(events.Watch(folder), 0);
  EXPECT_EQ(events.Drain(), Change::kNone);
}

}  // namespace
