// SPDX-License-Identifier: Apache-2.0
// The preview application's core without a window: reading the job notification, the spool
// check before a PDF is opened, and the free layout written as one vector PDF.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <regex>

#include "YroPreview/pdf_pages.h"
#include "YroPreview/preview_job.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace morv::yropreview {
namespace {

using platform::NotificationDictionary;
using test::ProcessOptions;

/// Runs bench/preview's make_plot: a blue page with a yellow disc in its middle.
void Plot(const std::string& path, double w_mm, double h_mm) {
  ProcessOptions options;
  options.args = {path, std::to_string(w_mm), std::to_string(h_mm)};
  ASSERT_EQ(test::Run(test::Program("make_plot"), options).exit.status, 0);
}

// The CUPS options are a dictionary nested inside the notification's own. Empty options leave the
// key out altogether, which is what the no_options case needs.
NotificationDictionary Info(const NotificationDictionary& options, bool with_pdf = true) {
  NotificationDictionary info{{"MORVExtraKitDocumentName", "Plan"}};
  if (with_pdf) info["MORVExtraKitPDFPath"] = "/spool/plan.pdf";
  if (!options.empty()) info["MORVExtraKitCUPSOption"] = options;
  return info;
}

TEST(PreviewJob, NotificationsBecomeJobs) {
  // These options carry their own notification names, so the first two cases send the same data
  // and differ only in the name received: that name alone decides between preview and free layout.
  const NotificationDictionary held = {
      {"morv-job-printer-uri", "ipp://localhost/printers/p-preview"},
      {"morv-job-id", "17"},
      {"com.apple.print.PrintSettings.kYroPreviewNotifName", "Mine"},
      {"com.apple.print.PrintSettings.kYroPreviewFreeLayoutNotifName", "MineFree"}};
  // Numbers must be valid as a whole and in range: 3x and 99999999999 both leave the job id at 0,
  // and a roll width of -5 or 1e9 is dropped. A missing roll width is no problem, and rotation
  // stays allowed unless switched off. A bad id and a bad width together count as one problem;
  // with no data at all there are two.
  struct Case {
    std::string name, notification;
    NotificationDictionary info;
    bool free_layout;
    int job_id;
    std::optional<double> roll;
    bool rotation;
    size_t problems;
  } cases[] = {
      {"preview_by_option_name", "Mine", Info(held), false, 17, std::nullopt, true, 0},
      {"free_layout_by_option_name", "MineFree", Info(held), true, 17, std::nullopt, true, 0},
      {"default_free_name", "MORVYroPreviewFreeLayoutNotification",
       Info({{"morv-job-printer-uri", "ipp://h/printers/q"},
             {"morv-job-id", "3"},
             {"morv-roll-width-mm", "914.4"},
             {"morv-allow-rotation", "false"}}),
       true, 3, 914.4, false, 0},
      {"bad_numbers", "MORVYroPreviewNotification",
       Info({{"morv-job-printer-uri", "ipp://h/printers/q"},
             {"morv-job-id", "3x"},
             {"morv-roll-width-mm", "-5"}}),
       false, 0, std::nullopt, true, 1},
      {"huge_id_and_roll", "MORVYroPreviewNotification",
       Info({{"morv-job-printer-uri", "ipp://h/printers/q"},
             {"morv-job-id", "99999999999"},
             {"morv-roll-width-mm", "1e9"}}),
       false, 0, std::nullopt, true, 1},
      {"no_options", "MORVYroPreviewNotification", Info({}), false, 0, std::nullopt, true, 1},
      {"nothing_at_all", "MORVYroPreviewNotification", {}, false, 0, std::nullopt, true, 2},
  };
  for (const Case& c : cases) {
    const PreviewJob job = JobFromNotification(c.notification, c.info);
    EXPECT_EQ(job.free_layout, c.free_layout) << c.name;
    EXPECT_EQ(job.held.job_id, c.job_id) << c.name;
    EXPECT_EQ(job.roll_width, c.roll) << c.name;
    EXPECT_EQ(job.allow_rotation, c.rotation) << c.name;
    EXPECT_EQ(job.problems.size(), c.problems) << c.name;
  }
}

class SpoolCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // MORV_ROOT moves the spool folder into a temporary directory, so it must be set before
    // OpenSpooledPdf is called. The environment belongs to the whole process, so TearDown removes
    // the variable again for the tests that follow.
    setenv("MORV_ROOT", root_.path().c_str(), 1);
    spool_ = root_ / "Library/Caches/Torvi/MORV/YroPreview/Temp";
    ASSERT_TRUE(test::MakeDirs(spool_));
  }
  void TearDown() override { unsetenv("MORV_ROOT"); }
  test::TempDir root_;
  std::string spool_;
};

TEST_F(SpoolCheck, OnlyTheUsersOwnRegularFilesInTheSpoolFolderOpen) {
  ASSERT_TRUE(test::WriteFile(spool_ + "/plan.pdf", "%PDF-1.4\n"));
  ASSERT_TRUE(test::WriteFile(root_ / "outside.pdf", "%PDF-1.4\n"));
  ASSERT_EQ(symlink((root_ / "outside.pdf").c_str(), (spool_ + "/link.pdf").c_str()), 0);
  // Opening a FIFO for reading normally waits for a writer, so a check that opened it carelessly
  // would hang here.
  ASSERT_EQ(mkfifo((spool_ + "/fifo.pdf").c_str(), 0600), 0);
  ASSERT_TRUE(test::MakeDirs(spool_ + "/folder.pdf"));
  ASSERT_EQ(symlink(spool_.c_str(), (root_ / "spool-link").c_str()), 0);
  ASSERT_TRUE(test::WriteFile(spool_ + "/theirs.pdf", "%PDF-1.4\n"));
  // Only root can give a file to another user, so the ownership case runs only then.
  const bool root = getuid() == 0;
  if (root) {
    ASSERT_EQ(chown((spool_ + "/theirs.pdf").c_str(), 65534, 65534), 0);
  }
  // A file or folder that does not exist gives -ENOENT; one that exists but is not allowed gives
  // -EPERM, as do a relative and an empty path. A link in place of the file is refused, while a
  // link or a .. on the way to the folder is accepted, since the folder reached is the same.
  struct Case {
    std::string path;
    int result;  // 0: opens
  } cases[] = {
      {spool_ + "/plan.pdf", 0},
      {root_ / "spool-link/plan.pdf", 0},  // the folder by another name is still the folder
      {spool_ + "/../Temp/plan.pdf", 0},
      {spool_ + "/gone.pdf", -ENOENT},
      {root_ / "outside.pdf", -EPERM},
      {spool_ + "/link.pdf", -EPERM},
      {spool_ + "/fifo.pdf", -EPERM},
      {spool_ + "/folder.pdf", -EPERM},
      {"plan.pdf", -EPERM},
      {"", -EPERM},
      {spool_ + "/missing-folder/plan.pdf", -ENOENT},
  };
  for (const Case& c : cases) {
    std::string why;
    const int fd = OpenSpooledPdf(c.path, &why);
    if (c.result == 0) {
      EXPECT_GE(fd, 0) << c.path << ": " << why;
    } else {
      EXPECT_EQ(fd, c.result) << c.path;
      // Each refusal must also leave a reason in why.
      EXPECT_FALSE(why.empty()) << c.path;
    }
    // An opened descriptor belongs to the caller, so it is closed for each case.
    if (fd >= 0) close(fd);
  }
  if (root) {
    std::string why;
    EXPECT_EQ(OpenSpooledPdf(spool_ + "/theirs.pdf", &why), -EPERM);
  }
}

TEST(SheetPdf, PagesLandWhereTheLayoutPutsThemAndStayVector) {
  test::TempDir dir;
  Plot(dir / "wide.pdf", 200, 100);
  std::string err;
  std::shared_ptr<Document> doc = Document::Open(open((dir / "wide.pdf").c_str(), O_RDONLY), &err);
  ASSERT_TRUE(doc) << err;
  EXPECT_NEAR(doc->page_size(0).width * kMmPerPoint, 200, 0.1);

  /* Upright at (0, 0); turned at (210, 0): 100 wide across, 200 along. Sheet 310 × 200 mm. */
  const std::vector<SheetPage> pages = {{doc, 0, 0, 0, false}, {doc, 0, 210, 0, true}};
  ASSERT_EQ(WriteSheetPdf(pages, 310, 200, dir / "sheet.pdf", &err), 0) << err;
  // The second call must refuse to overwrite the file that the first one made.
  EXPECT_EQ(WriteSheetPdf(pages, 310, 200, dir / "sheet.pdf", &err), -EEXIST);
  const std::string pdf = test::ReadFile(dir / "sheet.pdf");
  // A page turned into pixels would be stored as an image object, which this text search would
  // find.
  EXPECT_EQ(pdf.find("/Subtype /Image"), std::string::npos) << "pages must stay vector";
  std::smatch m;
  // The MediaBox is in points, so both sides are converted back to millimetres before comparing.
  ASSERT_TRUE(std::regex_search(pdf, m, std::regex(R"(/MediaBox \[ 0 0 ([0-9.]+) ([0-9.]+) \])")));
  EXPECT_NEAR(std::stod(m[1]) * kMmPerPoint, 310, 0.1);
  EXPECT_NEAR(std::stod(m[2]) * kMmPerPoint, 200, 0.1);

  /* At 1 pixel per mm: the discs beside the pages' middle lines are yellow, the gap and the
     empty corner white. */
  ProcessOptions render;
  // With -singlefile the output is named sheet.ppm, without a page number.
  render.args = {"-r", "25.4", "-singlefile", dir / "sheet.pdf", dir / "sheet"};
  ASSERT_EQ(test::Run("/usr/bin/pdftoppm", render).exit.status, 0);
  const std::string ppm = test::ReadFile(dir / "sheet.ppm");
  // The header is P6, width, height and 255, then exactly one whitespace character. Matching just
  // one matters: a colour byte that happens to be a whitespace code would otherwise be taken as
  // part of the header and shift each pixel.
  ASSERT_TRUE(std::regex_search(ppm, m, std::regex(R"(^P6\s+(\d+)\s+(\d+)\s+255\s)")));
  const int width = std::stoi(m[1]);
  const size_t start = static_cast<size_t>(m.length(0));
  auto pixel = [&](int x, int y) {
    // Rows run from the top down with three bytes per pixel. At a width of 310, pixel (120, 50)
    // starts 3 * (50 * 310 + 120) = 46860 bytes after the header.
    const size_t at = start + 3 * (static_cast<size_t>(y) * width + x);
    return std::string{ppm[at], ppm[at + 1], ppm[at + 2]};
  };
  // Built from single characters because yellow and blue contain zero bytes, at which a plain
  // string literal would end.
  const std::string yellow{'\xff', '\xe5', '\x00'}, white(3, '\xff'), blue{0, 0, '\xff'};
  // The upright page covers 0 to 200 across and 0 to 100 along, so its middle is (100, 50) and
  // this point lies 20 mm to the right. The turned page covers 210 to 310 and 0 to 200, with its
  // middle at (260, 100). Its two far corners are blue only if it was really turned and moved into
  // place.
  EXPECT_EQ(pixel(120, 50), yellow);   // upright page's disc, right of the middle
  EXPECT_EQ(pixel(260, 120), yellow);  // turned page's disc, below the middle
  EXPECT_EQ(pixel(205, 100), white);   // the gap
  EXPECT_EQ(pixel(100, 150), white);   // below the upright page
  EXPECT_EQ(pixel(215, 195), blue);    // the turned page reaches the far edge
  EXPECT_EQ(pixel(305, 5), blue);
}

}  // namespace
}  // namespace morv::yropreview
