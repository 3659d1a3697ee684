// SPDX-License-Identifier: Apache-2.0
// The I/O registry folder tree: matching order, parents, sized property reads.
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/files.h"

namespace {

using morv::platform::registry::Entry;
using morv::platform::registry::Registry;
using morv::test::TempDir;
using morv::test::WriteFile;

// Builds folder trees in a temporary directory and reads them through Registry, where a folder is
// an entry and a file in it a property. MatchingServices finds the entries whose IOClass file
// holds the wanted class, ParentEntry climbs one folder, and GetProperty copies a file into the
// caller's buffer. Both tests also plant symbolic links, which must not be followed.
constexpr char kLun[] = "torvins_MORV_iokit_FWPrintClassDriverLUN";

TEST(Registry, MatchesDepthFirstInByteOrderAndWalksParents) {
  TempDir dir;
  const std::string root = dir / "reg";
  // The newline at the end is not part of the class, so this entry still matches.
  WriteFile(root + "/fw1/unit0/lun0/IOClass", std::string(kLun) + "\n");
  WriteFile(root + "/fw0/unit0/lun0/IOClass", kLun);
  // Lies below another match: the search has to go on into an entry it has already reported.
  WriteFile(root + "/fw0/unit0/lun0/nested/IOClass", kLun);
  WriteFile(root + "/fw0/unit0/other/IOClass", "SomethingElse");
  WriteFile(root + "/Fw2/IOClass", kLun);  // upper case sorts first in byte order
  symlink((root + "/fw0").c_str(), (root + "/fw3").c_str());  // links are not entries

  Registry reg(root);
  std::vector<Entry> found;
  ASSERT_EQ(reg.MatchingServices(kLun, &found), 0);
  std::vector<std::string> paths;
  for (auto& e : found) paths.push_back(e.path().substr(root.size()));
  EXPECT_EQ(paths, (std::vector<std::string>{"/Fw2", "/fw0/unit0/lun0", "/fw0/unit0/lun0/nested",
                                             "/fw1/unit0/lun0"}));

  Entry unit, device, top, none;
  ASSERT_TRUE(reg.ParentEntry(found[1], &unit));
  EXPECT_EQ(unit.path(), root + "/fw0/unit0");
  ASSERT_TRUE(reg.ParentEntry(unit, &device));
  ASSERT_TRUE(reg.ParentEntry(device, &top));
  EXPECT_EQ(top.path(), root);
  // The root is the topmost entry, reached in three steps from lun0, and has no parent even though
  // its folder has one.
  EXPECT_FALSE(reg.ParentEntry(top, &none));
}

TEST(Registry, PropertyReadsAreSizedAndNeverLeaveTheEntry) {
  TempDir dir;
  const std::string root = dir / "reg";
  WriteFile(root + "/fw0/GUID", std::string("\x01\x02\x03", 3));
  // One byte more than the 64-byte buffer used below.
  WriteFile(root + "/fw0/Big", std::string(65, 'x'));
  WriteFile(root + "/secret", "outside");
  symlink((root + "/secret").c_str(), (root + "/fw0/Linked").c_str());
  Registry reg(root);
  const Entry fw0(root + "/fw0");

  char buf[8] = {};
  // Capacity on the way in and bytes read on the way out, so it is set again before each call.
  size_t size = sizeof buf;
  ASSERT_TRUE(reg.GetProperty(fw0, "GUID", buf, &size));
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::string(buf, 3), "\x01\x02\x03");

  char big[64];
  size = sizeof big;
  EXPECT_FALSE(reg.GetProperty(fw0, "Big", big, &size)) << "too large for the buffer";
  // Each name fails for its own reason: no such file, a link, a path out of the entry, a property
  // this entry lacks, and no name at all.
  for (const char* name : {"Missing", "Linked", "../secret", "IOClass", ""}) {
    size = sizeof buf;
    EXPECT_FALSE(reg.GetProperty(fw0, name, buf, &size)) << name;
  }
  std::vector<Entry> found;
  // A missing root counts as a registry without entries and succeeds, while a root that is a file
  // is an error.
  EXPECT_EQ(Registry(dir / "absent").MatchingServices(kLun, &found), 0);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(Registry(root + "/fw0/GUID").MatchingServices(kLun, &found), -ENOTDIR);
}

}  // namespace
