// SPDX-License-Identifier: Apache-2.0
// One scan of the spool folder (SerchPDFFile), called in this process against a test root:
// each row is a file in the folder and what the scan must do with it. The launcher path holds
// a recording stand-in, so the launcher's arguments and its end are seen.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "HandoffWatcher/SerchPDFFile.h"
#include "tests/support/files.h"
#include "tests/support/preview_spool.h"
#include "tests/support/process.h"

namespace morv::test {
namespace {

using namespace std::string_literals;

constexpr const char* kModeKey = "com.apple.print.PrintSettings.kPreviewMode..n.";
constexpr const char* kNameKey = "com.apple.print.JobInfo.PMJobName";
constexpr const char* kAppKey = "com.apple.print.PrintSettings.kPreviewAPPPath";
constexpr const char* kComplete = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\r\n";
const std::string kApp = "/Applications/Torvi Yro/Torvi Yro Preview.app";

enum class Outcome {
  kLaunched,  // the launcher ran for it and was waited for; option file removed; marked
  kMarked,    // marked and its option file removed, the launcher not started
  kLeftAlone  // not handed off: Finder information and option file as they were
};

struct Row {
  const char* what;
  std::string pdf;
  std::string content;
  std::string finder_info;  // "" for none
  std::string option_file;  // "" for none
  std::string options;
  Outcome outcome;
  std::vector<std::string> args01 = {};  // launcher arguments 0 and 1 (kLaunched)
  std::string finder_after = {};         // Finder information afterwards, where it matters
};

const std::string kLongBase(240, 'L');
const std::string kLongName(300, 'n');
const std::string kLongApp = "/" + std::string(300, 'A') + "/x.app";

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      // Jobs that start the launcher, with the arguments it must get.
      {"job with name and application",
       "a.pdf",
       kComplete,
       FinderBytes("PDF prvw", 0x0104, 0x5A),
       "a.plist",
       Opt(kModeKey, "1") + " " + Opt(kNameKey, "Quarterly \"Report\"") + " " + Opt(kAppKey, kApp),
       Outcome::kLaunched,
       {kApp, "Quarterly \"Report\""},
       // the colour replaced, every other flag and byte kept
       FinderBytes("PDF prvw", 0x010C, 0x5A)},
      {"smallest PDF, upper-case ending, no name or path",
       "Report.PDF",
       "%PDF%%EOF",
       "",
       "Report.PDF.plist",
       Opt(kModeKey, "2"),
       Outcome::kLaunched,
       {"", ""},
       FinderBytes("", 0x000C)},
      {"name that is only the ending",
       ".pdf",
       kComplete,
       "",
       ".plist",
       Opt(kModeKey, "1") + " " + Opt(kNameKey, "dot"),
       Outcome::kLaunched,
       {"", "dot"}},
      {"no ending",
       "job",
       "%PDF-1.3\n%%EOF\n",
       "",
       "job.plist",
       Opt(kModeKey, "2"),
       Outcome::kLaunched,
       {"", ""}},
      {"zero bytes end the tail",
       "nul.pdf",
       "%PDF-1.4\n%%EOF\0\0"s,
       "",
       "nul.plist",
       Opt(kModeKey, "1"),
       Outcome::kLaunched,
       {"", ""}},
      {"names, paths and values past 255 bytes",
       kLongBase + ".pdf",
       kComplete,
       "",
       kLongBase + ".plist",
       Opt(kModeKey, "1") + " " + Opt(kNameKey, kLongName) + " " + Opt(kAppKey, kLongApp),
       Outcome::kLaunched,
       {kLongApp, kLongName}},

      // Complete PDFs marked without a start.
      {"no option file", "no-options.pdf", kComplete, "", "", "", Outcome::kMarked},
      {"mode 01", "leading-zero.pdf", kComplete, "", "leading-zero.plist", Opt(kModeKey, "01"),
       Outcome::kMarked},
      {"mode with a blank", "trailing-blank.pdf", kComplete, "", "trailing-blank.plist",
       Opt(kModeKey, "1 "), Outcome::kMarked},
      {"no mode", "no-mode.pdf", kComplete, "", "no-mode.plist", Opt(kNameKey, "x"),
       Outcome::kMarked},
      {"empty option file", "empty.pdf", kComplete, "", "empty.plist", "", Outcome::kMarked},
      {"blank option file", "blank.pdf", kComplete, "", "blank.plist", "   ", Outcome::kMarked},

      // Files never handed off; their option files stay.
      {"end marker not in the last 7 bytes", "tail3.pdf", "%PDF-1.4\n%%EOF\r\n\n", "",
       "tail3.plist", Opt(kModeKey, "1"), Outcome::kLeftAlone},
      {"six bytes", "six.pdf", "%PDF%%", "", "six.plist", Opt(kModeKey, "1"), Outcome::kLeftAlone},
      {"another head", "head.pdf", "%PDX-1.4\n%%EOF\n", "", "head.plist", Opt(kModeKey, "1"),
       Outcome::kLeftAlone},
      {"zero bytes before the end marker", "zero-before.pdf", "%PDF-1.4\n\0\0%%EOF"s, "",
       "zero-before.plist", Opt(kModeKey, "1"), Outcome::kLeftAlone},
      {"invisible", "hidden.pdf", kComplete, FinderBytes("PDF ", 0x4000), "hidden.plist",
       Opt(kModeKey, "1"), Outcome::kLeftAlone},
      {"still being copied", "copying.pdf", kComplete, FinderBytes("brokMACS", 0), "copying.plist",
       Opt(kModeKey, "1"), Outcome::kLeftAlone},
      {"already marked", "done.pdf", kComplete, FinderBytes("PDF ", 0x000C), "done.plist",
       Opt(kModeKey, "1"), Outcome::kLeftAlone},
      {"Finder information of the wrong size", "odd-info.pdf", kComplete, std::string(16, '\0'),
       "odd-info.plist", Opt(kModeKey, "1"), Outcome::kLeftAlone},
      {"written in pieces", "late.pdf", "%PDF-1.4\npartial", "", "late.plist", Opt(kModeKey, "2"),
       Outcome::kLeftAlone},
  };
  return rows;
}

class Scan : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.MakeSpool());
    ASSERT_TRUE(root_.InstallLauncher(Program("watcher_record_launch"), false));
    setenv("MORV_ROOT", root_.root().c_str(), 1);
    setenv("MORV_TEST_LAUNCH_RECORD", record_.c_str(), 1);
    setenv("MORV_TEST_LAUNCH_DELAY_MS", "100", 1);
  }

  // The launcher runs whose PDF path (argument 3) is `pdf`.
  std::vector<LauncherRun> RunsFor(const std::string& pdf) const {
    std::vector<LauncherRun> found;
    for (const auto& run : ReadLauncherRuns(record_)) {
      if (run.args.size() == 4 && run.args[3] == pdf) found.push_back(run);
    }
    return found;
  }

  // The report and result of one scan, which must read the folder to its end.
  watcher::ScanReport ScanOnce() {
    watcher::ScanReport report;
    EXPECT_EQ(watcher::SerchPDFFile(&report), 0);
    return report;
  }

  PreviewRoot root_;
  std::string record_ = root_.root() + "/launch.record";
};

TEST_F(Scan, EachFileAsItsRowSays) {
  for (const Row& row : Rows()) {
    ASSERT_TRUE(root_.Put(row.pdf, row.content)) << row.what;
    if (!row.finder_info.empty()) {
      ASSERT_TRUE(SetFinderInfo(root_ / row.pdf, row.finder_info)) << row.what;
    }
    if (!row.option_file.empty()) {
      ASSERT_TRUE(root_.Put(row.option_file, row.options)) << row.what;
    }
  }
  // The option file of a lower-case base name is not Report.PDF's.
  ASSERT_TRUE(root_.Put("Report.plist", Opt(kModeKey, "1")));
  // A folder and a link named like PDFs: never opened, and the link's target never marked.
  ASSERT_TRUE(MakeDirs(root_ / "folder.pdf"));
  ASSERT_TRUE(root_.Put("folder.plist", Opt(kModeKey, "1")));
  const std::string outside = root_.root() + "/outside.pdf";
  ASSERT_TRUE(WriteFile(outside, kComplete));
  ASSERT_EQ(symlink(outside.c_str(), (root_ / "link.pdf").c_str()), 0);
  ASSERT_TRUE(root_.Put("link.plist", Opt(kModeKey, "1")));
  // An option file that is a link is not read (nor removed); its PDF is still marked.
  const std::string outside_options = root_.root() + "/outside.plist";
  ASSERT_TRUE(WriteFile(outside_options, Opt(kModeKey, "1")));
  ASSERT_TRUE(root_.Put("optlink.pdf", kComplete));
  ASSERT_EQ(symlink(outside_options.c_str(), (root_ / "optlink.plist").c_str()), 0);

  const watcher::ScanReport report = ScanOnce();
  // A PDF being written and one being copied may still complete without a folder event.
  EXPECT_TRUE(report.pending);

  size_t launches = 0;
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.what);
    const std::string pdf = root_ / row.pdf;
    const auto runs = RunsFor(pdf);
    const bool option_file_left = !row.option_file.empty() && Exists(root_ / row.option_file);
    switch (row.outcome) {
      case Outcome::kLaunched:
        ++launches;
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_TRUE(runs[0].ended);  // waited for before the option file went
        EXPECT_EQ(runs[0].args[0], row.args01[0]);
        EXPECT_EQ(runs[0].args[1], row.args01[1]);
        EXPECT_EQ(runs[0].args[2], row.options);
        EXPECT_TRUE(HasHandledMark(pdf));
        EXPECT_FALSE(option_file_left);
        break;
      case Outcome::kMarked:
        EXPECT_TRUE(runs.empty());
        EXPECT_TRUE(HasHandledMark(pdf));
        EXPECT_FALSE(option_file_left);
        break;
      case Outcome::kLeftAlone:
        EXPECT_TRUE(runs.empty());
        EXPECT_EQ(FinderInfoOf(pdf), row.finder_info);
        EXPECT_TRUE(option_file_left);
        break;
    }
    if (!row.finder_after.empty()) {
      EXPECT_EQ(FinderInfoOf(pdf), row.finder_after);
    }
    EXPECT_EQ(ReadFile(pdf), row.content);
  }
  EXPECT_TRUE(Exists(root_ / "Report.plist"));
  EXPECT_EQ(FinderInfoOf(root_ / "folder.pdf"), "");
  EXPECT_TRUE(Exists(root_ / "folder.plist"));
  EXPECT_EQ(FinderInfoOf(outside), "");
  EXPECT_TRUE(Exists(root_ / "link.plist"));
  EXPECT_TRUE(HasHandledMark(root_ / "optlink.pdf"));
  EXPECT_TRUE(Exists(root_ / "optlink.plist"));
  EXPECT_EQ(ReadFile(outside_options), Opt(kModeKey, "1"));
  EXPECT_EQ(ReadLauncherRuns(record_).size(), launches);

  // Completed later, the PDF written in pieces goes at the next scan, and nothing else does.
  ASSERT_TRUE(root_.Put("late.pdf", "%PDF-1.4\npartial\n%%EOF\n"));
  ScanOnce();
  EXPECT_EQ(RunsFor(root_ / "late.pdf").size(), 1u);
  EXPECT_FALSE(Exists(root_ / "late.plist"));
  EXPECT_TRUE(HasHandledMark(root_ / "late.pdf"));
  ScanOnce();
  EXPECT_EQ(ReadLauncherRuns(record_).size(), launches + 1);
}

// A spool folder that is not there is an error the watcher tries again; an empty one is read
// to its end with nothing pending.
TEST_F(Scan, MissingAndEmptyFolder) {
  RemoveAll(root_.spool());
  EXPECT_EQ(watcher::SerchPDFFile(), -ENOENT);
  ASSERT_TRUE(root_.MakeSpool());
  EXPECT_FALSE(ScanOnce().pending);
}

}  // namespace
}  // namespace morv::test
