// SPDX-License-Identifier: Apache-2.0
// The file catalog on real files: Finder flag bytes, the Finder information attribute, data
// fork reads from either end, and folder listing in batches.
#include "platform/catalog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

namespace catalog = morv::platform::catalog;
using catalog::FinderInfo;
using catalog::ForkPosition;
using morv::test::TempDir;
using morv::test::WriteFile;

// Checks the catalog calls against real files made in a temporary folder, so the results depend on
// its file system supporting user extended attributes. Calls are judged by their return code, 0 or
// a negative errno, and outputs are compared where the call succeeds. Numbered() serves both as
// the information to store and as the earlier content of an output, which exposes bytes that a
// call moved or left alone. SetAttribute goes around the catalog to plant attributes of any size,
// and ListAll drains a folder iterator for the listing test.
constexpr const char* kAttribute = "user.com.apple.FinderInfo";

// 32 bytes numbered 0..31, so any byte that moves or changes shows.
FinderInfo Numbered() {
  FinderInfo info{};
  for (size_t i = 0; i < info.size(); ++i) info[i] = static_cast<uint8_t>(i);
  return info;
}

// Calls setxattr directly so that a test can store sizes other than 32 bytes. Flags of 0 create
// the attribute or replace an existing one. A failed ASSERT leaves only this helper: the failure
// is recorded, but the calling test goes on.
void SetAttribute(const std::string& path, const std::string& value) {
  ASSERT_EQ(setxattr(path.c_str(), kAttribute, value.data(), value.size(), 0), 0) << path;
}

TEST(CatalogFinderFlags, BigEndianAtBytesEightAndNine) {
  struct Case {
    uint8_t byte8, byte9;
    uint16_t flags;
  };
  // The pair 0x01, 0x04 is the telling one for byte order: byte 8 is the high half, giving 0x0104,
  // where a swapped read would give 0x0401.
  for (const Case& c :
       {Case{0x00, 0x00, 0x0000}, Case{0x40, 0x00, 0x4000}, Case{0x00, 0x0C, 0x000C},
        Case{0x01, 0x04, 0x0104}, Case{0xFF, 0xFE, 0xFFFE}}) {
    SCOPED_TRACE(c.flags);
    FinderInfo info = Numbered();
    info[8] = c.byte8;
    info[9] = c.byte9;
    EXPECT_EQ(catalog::FinderFlags(info), c.flags);

    FinderInfo written = Numbered();
    catalog::SetFinderFlags(&written, c.flags);
    EXPECT_EQ(written, info);  // bytes 8-9 set, every other byte as it was
  }
}

TEST(CatalogFinderInfo, AttributeSizesAndMissingFiles) {
  TempDir dir;
  const FinderInfo stored = Numbered();
  struct Case {
    const char* name;
    std::string attribute;  // "" = none
    int rc;
    FinderInfo info;  // expected when rc is 0
  };
  // A file without the attribute is a success with 32 zero bytes, not an error. Any stored size
  // other than 32 is -EINVAL, tried both below (16) and just above (33); the last member of those
  // rows is not compared.
  const std::vector<Case> cases = {
      {"absent", "", 0, FinderInfo{}},
      {"exact", std::string(stored.begin(), stored.end()), 0, stored},
      {"short", std::string(16, 'x'), -EINVAL, {}},
      {"long", std::string(33, 'x'), -EINVAL, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    ASSERT_TRUE(WriteFile(path, "data"));
    if (!c.attribute.empty()) SetAttribute(path, c.attribute);
    // The output starts out non-zero, so the "absent" case passes only if the call really clears
    // it to zeros.
    FinderInfo info = Numbered();
    EXPECT_EQ(catalog::GetFinderInfo(path, &info), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(info, c.info);
    }

    // The open fork must give the same code and bytes as the call by path, for each row of the
    // table.
    catalog::Fork fork;
    ASSERT_EQ(fork.Open(path), 0);
    info = Numbered();
    EXPECT_EQ(fork.GetFinderInfo(&info), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(info, c.info);
    }
  }
  FinderInfo info{};
  // A missing file is an error, unlike a file that is there but has no attribute.
  EXPECT_EQ(catalog::GetFinderInfo(dir / "missing", &info), -ENOENT);
}

TEST(CatalogFinderInfo, WrittenThroughPathAndForkNeverThroughALink) {
  TempDir dir;
  const std::string target = dir / "target";
  ASSERT_TRUE(WriteFile(target, "data"));
  ASSERT_EQ(symlink(target.c_str(), (dir / "link").c_str()), 0);

  FinderInfo info = Numbered();
  ASSERT_EQ(catalog::SetFinderInfo(target, info), 0);
  FinderInfo back{};
  ASSERT_EQ(catalog::GetFinderInfo(target, &back), 0);
  EXPECT_EQ(back, info);

  catalog::Fork fork;
  ASSERT_EQ(fork.Open(target), 0);
  // Changes bytes 8 and 9 from 8, 9 to 0x00, 0x0C, so the value written through the fork differs
  // from the one already stored by path. Without this step the comparison below would hold even if
  // the fork wrote nothing.
  catalog::SetFinderFlags(&info, 0x000C);
  ASSERT_EQ(fork.SetFinderInfo(info), 0);
  ASSERT_EQ(catalog::GetFinderInfo(target, &back), 0);
  EXPECT_EQ(back, info);

  // The link is looked at itself: it has no information, and gets none.
  ASSERT_EQ(catalog::GetFinderInfo(dir / "link", &back), 0);
  EXPECT_EQ(back, FinderInfo{});
  // Linux does not allow user attributes on symbolic links, so a write that does not follow the
  // link has to fail. Only the sign is checked, not the particular errno.
  EXPECT_LT(catalog::SetFinderInfo(dir / "link", Numbered()), 0);
  // Reads the target again, because a write that followed the link would have put Numbered() there
  // in place of the flags 0x000C.
  ASSERT_EQ(catalog::GetFinderInfo(target, &back), 0);
  EXPECT_EQ(back, info);
}

TEST(CatalogFork, OpensRegularFilesOnly) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "file", "data"));
  ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
  ASSERT_TRUE(morv::test::MakeDirs(dir / "folder"));
  // Nothing ever opens the other end of this FIFO. A plain blocking open for reading would wait
  // for a writer and hang the test, so Open has to refuse it without waiting.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::map<std::string, int> expected = {
      {"file", 0}, {"link", -ELOOP}, {"folder", -EINVAL}, {"fifo", -EINVAL}, {"missing", -ENOENT},
  };
  for (const auto& [name, rc] : expected) {
    SCOPED_TRACE(name);
    catalog::Fork fork;
    EXPECT_EQ(fork.Open(dir / name), rc);
    EXPECT_EQ(fork.is_open(), rc == 0);
  }
}

TEST(CatalogFork, ReadsExactCountsFromEitherEnd) {
  TempDir dir;
  const std::string content = "%PDF-1.4 body %%EOF\r\n";  // 21 bytes
  ASSERT_TRUE(WriteFile(dir / "a.pdf", content));
  catalog::Fork fork;
  ASSERT_EQ(fork.Open(dir / "a.pdf"), 0);
  int64_t size = 0;
  ASSERT_EQ(fork.Size(&size), 0);
  ASSERT_EQ(size, static_cast<int64_t>(content.size()));

  struct Case {
    ForkPosition position;
    int64_t offset;
    size_t count;
    int rc;
    std::string bytes;
  };
  const int64_t n = size;
  // Offsets from the end are added to the size: -7 means 21 - 7 = 14, where %%EOF begins. A range
  // must fit completely, so offset 18 with count 4 would end at 22 and gives -ENODATA, with no
  // short read reported. A start below 0, such as 21 - 22 = -1, gives -EINVAL instead.
  const std::vector<Case> cases = {
      {ForkPosition::kFromStart, 0, 4, 0, "%PDF"},
      {ForkPosition::kFromStart, 14, 7, 0, "%%EOF\r\n"},
      {ForkPosition::kFromStart, 0, static_cast<size_t>(n), 0, content},
      {ForkPosition::kFromEnd, -7, 7, 0, "%%EOF\r\n"},
      {ForkPosition::kFromEnd, -n, 4, 0, "%PDF"},
      {ForkPosition::kFromEnd, -7, 5, 0, "%%EOF"},
      // Fewer bytes than asked for: past the end from either side.
      {ForkPosition::kFromStart, 18, 4, -ENODATA, ""},
      {ForkPosition::kFromStart, n, 1, -ENODATA, ""},
      {ForkPosition::kFromEnd, 0, 1, -ENODATA, ""},
      {ForkPosition::kFromEnd, -2, 3, -ENODATA, ""},
      // Before the start.
      {ForkPosition::kFromEnd, -(n + 1), 1, -EINVAL, ""},
      {ForkPosition::kFromStart, -1, 1, -EINVAL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.position == ForkPosition::kFromEnd ? "end" : "start")
                                    << " offset " << c.offset << " count " << c.count);
    std::string buffer(c.count, '\0');
    EXPECT_EQ(fork.Read(c.position, c.offset, buffer.data(), c.count), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(buffer, c.bytes);
    }
  }

  // The end is taken when the read is made: a file that grew is read at its new end.
  ASSERT_TRUE(WriteFile(dir / "a.pdf", content + "more"));
  char tail[4];
  // The file now has 25 bytes, so -4 means offset 21. With the old size of 21 the read would start
  // at 17 and return the end of the old content.
  ASSERT_EQ(fork.Read(ForkPosition::kFromEnd, -4, tail, sizeof tail), 0);
  EXPECT_EQ(std::string(tail, sizeof tail), "more");
}

// Lists `folder` in batches of `batch_size`; the batch sizes seen and every entry by name.
std::map<std::string, catalog::CatalogEntry> ListAll(const std::string& folder, size_t batch_size,
                                                     std::vector<size_t>* sizes) {
  std::map<std::string, catalog::CatalogEntry> all;
  catalog::FolderIterator iterator;
  // EXPECT is used because the ASSERT macros cannot return from a function that has a result.
  EXPECT_EQ(iterator.Open(folder), 0);
  std::vector<catalog::CatalogEntry> batch;
  for (;;) {
    EXPECT_EQ(iterator.NextBatch(batch_size, &batch), 0);
    // An empty batch with code 0 marks the end of the folder; there is no separate end code.
    if (batch.empty()) break;
    sizes->push_back(batch.size());
    // The key is copied from entry.name before the entry is moved into the map. A repeated name is
    // dropped by emplace, so a duplicate shows as a map smaller than the sum of the batch sizes.
    for (catalog::CatalogEntry& entry : batch) all.emplace(entry.name, std::move(entry));
  }
  return all;
}

TEST(CatalogFolderIterator, ListsEveryEntryInBatchesWithItsKindAndInformation) {
  TempDir dir;
  const std::string folder = dir / "spool";
  ASSERT_TRUE(morv::test::MakeDirs(folder));
  for (int i = 0; i < 23; ++i) ASSERT_TRUE(WriteFile(folder + "/f" + std::to_string(i), "x"));
  SetAttribute(folder + "/f3", std::string(reinterpret_cast<const char*>(Numbered().data()), 32));
  // Three bytes are a wrong size. The error must stay with this entry, in finder_info_error, while
  // NextBatch itself still returns 0 and lists the rest.
  SetAttribute(folder + "/f4", "odd");
  ASSERT_TRUE(morv::test::MakeDirs(folder + "/sub"));
  // The target does not exist, so the entry can be described only by looking at the link itself.
  ASSERT_EQ(symlink("/nowhere", (folder + "/link").c_str()), 0);
  // 255 bytes is the longest file name Linux allows.
  const std::string long_name(255, 'n');
  ASSERT_TRUE(WriteFile(folder + "/" + long_name, "x"));

  char home_before[PATH_MAX];
  ASSERT_NE(getcwd(home_before, sizeof home_before), nullptr);
  for (const std::string& path : {folder, folder + "/"}) {
    SCOPED_TRACE(path);
    std::vector<size_t> sizes;
    const auto all = ListAll(path, 10, &sizes);
    // 23 numbered files, the subfolder, the link and the long name make 26 entries: two full
    // batches of 10 and a last one of 6.
    EXPECT_EQ(sizes, (std::vector<size_t>{10, 10, 6}));
    ASSERT_EQ(all.size(), 26u);
    EXPECT_FALSE(all.count(".") || all.count(".."));

    EXPECT_EQ(all.at("f0").kind, catalog::EntryKind::kRegular);
    EXPECT_EQ(all.at("f0").node_flags, 0);
    EXPECT_EQ(all.at("f0").finder_info, FinderInfo{});
    EXPECT_EQ(all.at("f3").finder_info, Numbered());
    EXPECT_EQ(all.at("f3").finder_info_error, 0);
    EXPECT_EQ(all.at("f4").finder_info_error, -EINVAL);
    EXPECT_EQ(all.at("sub").kind, catalog::EntryKind::kFolder);
    EXPECT_EQ(all.at("sub").node_flags, catalog::kNodeIsDirectory);
    EXPECT_EQ(all.at("link").kind, catalog::EntryKind::kOther);
    EXPECT_EQ(all.at("link").node_flags, 0);
    EXPECT_TRUE(all.count(long_name));

    // The working folder is the same after the listing.
    char home_after[PATH_MAX];
    ASSERT_NE(getcwd(home_after, sizeof home_after), nullptr);
    EXPECT_STREQ(home_after, home_before);
  }
}

TEST(CatalogFolderIterator, FailuresAreNegativeErrno) {
  TempDir dir;
  catalog::FolderIterator iterator;
  // Starts with one entry, so the check below shows that a failing NextBatch empties the batch and
  // leaves no old entries in it.
  std::vector<catalog::CatalogEntry> batch(1);
  EXPECT_EQ(iterator.NextBatch(10, &batch), -EBADF);
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(iterator.Open(dir / "missing"), -ENOENT);
  EXPECT_FALSE(iterator.is_open());
  ASSERT_TRUE(WriteFile(dir / "file", "x"));
  EXPECT_EQ(iterator.Open(dir / "file"), -ENOTDIR);
  // The same iterator is used again: failed opens must not prevent a later good one, and Close
  // brings back the -EBADF of an iterator never opened.
  ASSERT_EQ(iterator.Open(dir.path()), 0);
  EXPECT_TRUE(iterator.is_open());
  iterator.Close();
  EXPECT_EQ(iterator.NextBatch(10, &batch), -EBADF);
}

}  // namespace
