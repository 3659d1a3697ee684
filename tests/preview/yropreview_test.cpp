// SPDX-License-Identifier: Apache-2.0
// The preview application as a process under Xvfb with a private session bus: the launcher
// starts it and posts jobs; the window shows the page (a screenshot against a reference
// rendering), reports bad input and stays up; Print and Discard act on held jobs of a private
// cupsd; free layout gathers jobs on one sheet and prints one PDF of the roll's width and the
// length the sheet shows.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cups_world.h"
#include "tests/support/files.h"
#include "tests/support/preview_spool.h"
#include "tests/support/process.h"
#include "tests/support/session_bus.h"

namespace {

using morv::test::Opt;
using morv::test::Process;
using morv::test::ProcessOptions;
using morv::test::ReadFile;
using morv::test::RunResult;
using morv::test::WaitUntil;
namespace cw = morv::test::cupsworld;

constexpr char kAppId[] = "org.morv.YroPreview";
constexpr char kAppPath[] = "/org/morv/YroPreview";
constexpr char kPreviewName[] = "MORVYroPreviewNotification";
constexpr char kLayoutName[] = "MORVYroPreviewFreeLayoutNotification";
constexpr double kPointsPerMm = 72 / 25.4;

/// Writes a plot-like page with bench/preview's make_plot: a blue field (so the page is easy
/// to find on screen) with a yellow disc, black lines and a red frame; `segments` more short
/// lines make a heavy vector page.
void WritePlot(const std::string& path, double width_mm, double height_mm, int segments = 0) {
  ProcessOptions options;
  options.args = {path, std::to_string(width_mm), std::to_string(height_mm),
                  std::to_string(segments)};
  ASSERT_EQ(morv::test::Run(morv::test::Program("make_plot"), options).exit.status, 0);
}

/// An RGB image read from a binary PPM (P6, maxval 255).
struct Image {
  int width = 0, height = 0;
  std::string rgb;
  const unsigned char* at(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(rgb.data()) +
           3 * (static_cast<size_t>(y) * width + x);
  }
};

bool ReadPpm(const std::string& path, Image* image) {
  const std::string data = ReadFile(path);
  std::smatch m;
  static const std::regex header(R"(^P6\s+(\d+)\s+(\d+)\s+255\s)");
  if (!std::regex_search(data, m, header)) return false;
  image->width = std::stoi(m[1]);
  image->height = std::stoi(m[2]);
  image->rgb = data.substr(static_cast<size_t>(m.length(0)));
  return image->rgb.size() >= static_cast<size_t>(image->width) * image->height * 3;
}

/// The page's MediaBox of a one-page PDF written by cairo: width and height in points.
bool MediaBox(const std::string& pdf, double* width, double* height) {
  std::smatch m;
  static const std::regex box(R"(/MediaBox\s*\[\s*0\s+0\s+([0-9.]+)\s+([0-9.]+)\s*\])");
  if (!std::regex_search(pdf, m, box)) return false;
  *width = std::stod(m[1]);
  *height = std::stod(m[2]);
  return true;
}

/// An X server of its own: Xvfb on a display number it picks itself (-displayfd).
class XServer {
 public:
  XServer() {
    ProcessOptions options;
    options.args = {"-displayfd", "1", "-screen", "0", "1280x900x24", "-nolisten", "tcp"};
    xvfb_ = std::make_unique<Process>("/usr/bin/Xvfb", options);
    WaitUntil([&] { return xvfb_->Stdout().find('\n') != std::string::npos; },
              std::chrono::seconds(20));
    const std::string out = xvfb_->Stdout();
    if (out.find('\n') != std::string::npos) display_ = ":" + out.substr(0, out.find('\n'));
  }
  ~XServer() {
    if (xvfb_->Running()) {
      xvfb_->Signal(SIGTERM);
      xvfb_->Wait(std::chrono::seconds(10));
    }
  }
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<Process> xvfb_;
  std::string display_;
};

class YroPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
    ASSERT_TRUE(root_.MakeSpool() && root_.MakeInstallationFolder());
    // The bundle where the jobs' application path points: a folder only we can change.
    apps_ = tmp_ / "apps";
    ASSERT_TRUE(morv::test::MakeDirs(apps_));
    ProcessOptions copy;
    copy.args = {"-R", MORV_YROPREVIEW_BUNDLE, apps_ + "/"};
    ASSERT_EQ(morv::test::Run("/bin/cp", copy).exit.status, 0);
    runtime_ = tmp_ / "runtime";
    ASSERT_TRUE(morv::test::MakeDirs(runtime_, 0700));
    chmod(tmp_.path().c_str(), 0755);
  }

  void TearDown() override {
    // The application was started detached by the launcher: stop it by its pid on the bus.
    const pid_t pid = AppPid();
    if (pid > 0) {
      kill(pid, SIGTERM);
      WaitUntil([&] { return kill(pid, 0) != 0; }, std::chrono::seconds(10));
      if (kill(pid, 0) == 0) kill(pid, SIGKILL);
    }
    for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) {
      if (entry.path().filename().string().starts_with("sanitizer")) {
        ADD_FAILURE() << entry.path() << ":\n" << ReadFile(entry.path());
      }
    }
  }

  std::map<std::string, std::string> Env() const {
    // In the sanitizer build our programs (the detached application above all) write what the
    // sanitizers find into the test's folder, checked in TearDown; GTK, GLib and fontconfig
    // keep memory for the process's life (lsan.supp).
    auto add = [](const char* variable, const std::string& more) {
      const char* value = std::getenv(variable);
      return value && *value ? std::string(value) + ":" + more : more;
    };
    const std::string log = "log_path=" + tmp_ / "sanitizer";
    return {
        {"ASAN_OPTIONS", add("ASAN_OPTIONS", log)},
        {"UBSAN_OPTIONS", add("UBSAN_OPTIONS", log)},
        {"LSAN_OPTIONS", add("LSAN_OPTIONS", "suppressions=" + morv::test::SourceDir() +
                                                 "/tests/preview/lsan.supp:print_suppressions=0")},
        // Under Wayland there is no X display to fall back on: GTK must speak Wayland or fail.
        {"DISPLAY", wayland_.empty() ? x_.display() : ""},
        {"GDK_BACKEND", wayland_.empty() ? "x11" : "wayland"},
        {"WAYLAND_DISPLAY", wayland_},
        {"GSK_RENDERER", "cairo"},
        {"GTK_A11Y", "none"},
        {"NO_AT_BRIDGE", "1"},
        {"GSETTINGS_BACKEND", "memory"},
        {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
        {"MORV_ROOT", root_.root()},
        {"XDG_RUNTIME_DIR", runtime_},
        {"CUPS_SERVER", cups_server_}};
  }

  RunResult Tool(const std::string& program, std::vector<std::string> args) const {
    ProcessOptions options;
    options.args = std::move(args);
    options.env = Env();
    return morv::test::Run(program, options, "", std::chrono::seconds(30));
  }

  /// Runs the launcher for one job as the watcher would.
  void Launch(const std::string& name, const std::string& options, const std::string& pdf) {
    ProcessOptions launch;
    launch.argv0 = apps_ + "/Torvi Yro Preview.app";  // the watcher's argument 0
    launch.args = {name, options, pdf};
    launch.env = Env();
    const RunResult r = morv::test::Run(morv::test::Program("YroPreviewLaunch"), launch, "",
                                        std::chrono::seconds(30));
    ASSERT_TRUE(r.exit.exited) << r.err;
  }

  /// The option text of a job in `mode` ("1" or "2") with extra options.
  static std::string Options(const std::string& mode, const std::string& extra) {
    return Opt("com.apple.print.PrintSettings.kPreviewMode..n.", mode) + " " +
           Opt("com.apple.print.PrintSettings.kYroPreviewNotifName", kPreviewName) + " " +
           Opt("com.apple.print.PrintSettings.kYroPreviewFreeLayoutNotifName", kLayoutName) + " " +
           extra;
  }

  pid_t AppPid() const {
    const RunResult r =
        Tool("/usr/bin/gdbus", {"call", "--session", "--dest", "org.freedesktop.DBus",
                                "--object-path", "/org/freedesktop/DBus", "--method",
                                "org.freedesktop.DBus.GetConnectionUnixProcessID", kAppId});
    std::smatch m;
    static const std::regex number(R"(uint32 (\d+))");
    return std::regex_search(r.out, m, number) ? std::stoi(m[1]) : 0;
  }

  /// An exported state of the application ("jobs" or "sheets"), "" when it does not answer.
  std::string State(const std::string& action) const {
    const RunResult r =
        Tool("/usr/bin/gdbus", {"call", "--session", "--dest", kAppId, "--object-path", kAppPath,
                                "--method", "org.gtk.Actions.Describe", action});
    std::smatch m;
    static const std::regex text(R"(\[<'(.*)'>\]\)\,\)$)");
    const std::string out = r.out.substr(0, r.out.find_last_not_of('\n') + 1);
    return std::regex_search(out, m, text) ? m[1].str() : "";
  }

  bool WaitState(const std::string& action, const std::string& part,
                 std::chrono::seconds timeout = std::chrono::seconds(30)) const {
    return WaitUntil([&] { return State(action).find(part) != std::string::npos; }, timeout);
  }

  void Activate(const std::string& action, const std::string& parameter) const {
    const RunResult r =
        Tool("/usr/bin/gdbus",
             {"call", "--session", "--dest", kAppId, "--object-path", kAppPath, "--method",
              "org.gtk.Actions.Activate", action, "[<'" + parameter + "'>]", "{}"});
    EXPECT_EQ(r.exit.status, 0) << r.err;
  }

  /// A spooled PDF owned by us in the spool folder.
  std::string Spool(const std::string& name, double w, double h, int segments = 0) const {
    const std::string path = root_ / name;
    WritePlot(path, w, h, segments);
    return path;
  }

  morv::test::TempDir tmp_;
  XServer x_;
  morv::test::SessionBus bus_{tmp_.path()};
  morv::test::PreviewRoot root_;
  std::string apps_, runtime_, cups_server_;
  std::string wayland_;  ///< the compositor's socket in runtime_ when the test runs under Wayland
};

/// The application under a headless Wayland compositor of the test's own (weston), its socket
/// in the test's private runtime folder.
class YroPreviewWayland : public YroPreview {
 protected:
  void SetUp() override {
    YroPreview::SetUp();
    if (HasFatalFailure()) return;
    ProcessOptions options;
    options.args = {"--backend=headless-backend.so",
                    "--socket=wayland-morv",
                    "--no-config",
                    "--idle-time=0",
                    "--width=1280",
                    "--height=900",
                    "--log=" + tmp_ / "weston.log"};
    options.env = {{"XDG_RUNTIME_DIR", runtime_}};
    options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    weston_ = std::make_unique<Process>("/usr/bin/weston", options);
    const std::string socket = runtime_ + "/wayland-morv";
    struct stat st {};
    ASSERT_TRUE(WaitUntil([&] { return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode); },
                          std::chrono::seconds(20)))
        << "weston did not start: " << ReadFile(tmp_ / "weston.log");
    wayland_ = "wayland-morv";
  }
  void TearDown() override {
    YroPreview::TearDown();
    if (weston_ && weston_->Running()) {
      weston_->Signal(SIGTERM);
      weston_->Wait(std::chrono::seconds(10));
    }
  }

  std::unique_ptr<Process> weston_;
};

TEST_F(YroPreview, LauncherStartsItAndTheWindowShowsThePage) {
  const std::string pdf = Spool("plan.pdf", 420, 297);
  Launch("Site plan",
         Options("1", Opt("morv-job-printer-uri", "ipp://localhost/printers/p-preview") +
                          " morv-job-id=41 copies=2 media=iso_a3_297x420mm"),
         pdf);
  ASSERT_TRUE(WaitState("jobs", "41=shown")) << State("jobs");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the frame reaches the screen

  /* The screenshot: find the blue page, compare it with poppler's own rendering at that size. */
  const std::string shot = tmp_ / "shot.ppm";
  ASSERT_EQ(Tool("/usr/bin/import", {"-window", "root", tmp_ / "window.png"}).exit.status, 0);
  ASSERT_EQ(Tool("/usr/bin/convert", {tmp_ / "window.png", "-depth", "8", shot}).exit.status, 0);
  Image screen;
  ASSERT_TRUE(ReadPpm(shot, &screen));
  int x0 = screen.width, y0 = screen.height, x1 = -1, y1 = -1;
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      const unsigned char* p = screen.at(x, y);
      if (p[0] < 40 && p[1] < 40 && p[2] > 215) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    }
  }
  ASSERT_GT(x1 - x0, 300) << "no page on screen; see " << tmp_ / "window.png";
  const int w = x1 - x0 + 1, h = y1 - y0 + 1;
  EXPECT_NEAR(static_cast<double>(w) / h, 420.0 / 297.0, 0.02);
  const std::string ref = tmp_ / "ref";
  ASSERT_EQ(Tool("/usr/bin/pdftoppm", {"-singlefile", "-scale-to-x", std::to_string(w),
                                       "-scale-to-y", std::to_string(h), pdf, ref})
                .exit.status,
            0);
  Image reference;
  ASSERT_TRUE(ReadPpm(ref + ".ppm", &reference));
  double total = 0;
  size_t far_off = 0;
  for (int y = 0; y < h && y < reference.height; ++y) {
    for (int x = 0; x < w && x < reference.width; ++x) {
      const unsigned char* a = screen.at(x0 + x, y0 + y);
      const unsigned char* b = reference.at(x, y);
      int d = 0;
      for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(a[c] - b[c]));
      total += d;
      if (d > 96) ++far_off;
    }
  }
  const double pixels = static_cast<double>(w) * h;
  EXPECT_LT(total / pixels, 6.0) << "see " << tmp_ / "window.png";
  EXPECT_LT(far_off / pixels, 0.02) << "see " << tmp_ / "window.png";

  /* A second start hands over to the running instance, which stays the only one. */
  const pid_t first = AppPid();
  ProcessOptions second;
  second.env = Env();
  const RunResult again =
      morv::test::Run(apps_ + "/Torvi Yro Preview.app/Contents/MacOS/Torvi Yro Preview", second, "",
                      std::chrono::seconds(30));
  EXPECT_TRUE(again.exit.exited && again.exit.status == 0) << again.err;
  EXPECT_EQ(AppPid(), first);
}

TEST_F(YroPreview, BadInputIsReportedAndTheApplicationStaysUp) {
  const std::string good = Spool("good.pdf", 297, 210);
  const std::string whole = ReadFile(good);
  ASSERT_TRUE(root_.Put("corrupt.pdf", "%PDF-1.5\n" + std::string(4000, 'x') + "\n%%EOF\n"));
  ASSERT_TRUE(root_.Put("truncated.pdf", whole.substr(0, whole.size() / 3)));
  const std::string outside = tmp_ / "outside.pdf";
  WritePlot(outside, 100, 100);
  ASSERT_EQ(symlink(outside.c_str(), (root_ / "link.pdf").c_str()), 0);
  const std::string huge = Spool("huge.pdf", 841, 1189, 200000);

  struct Case {
    std::string id, pdf, state;
  } cases[] = {
      {"1", root_ / "corrupt.pdf", "failed: poppler cannot read"},
      {"2", root_ / "truncated.pdf", "failed: poppler cannot read"},
      {"3", root_ / "gone.pdf", "failed: the PDF file is gone"},
      {"4", outside, "failed: the PDF is not in the preview spool folder"},
      {"5", root_ / "link.pdf", "failed: the PDF path is a symbolic link"},
      {"6", huge, "shown"},
      {"7", good, "shown"},
  };
  for (const Case& c : cases) {
    Launch("job " + c.id,
           Options("1", Opt("morv-job-printer-uri", "ipp://localhost/printers/p-preview") +
                            " morv-job-id=" + c.id),
           c.pdf);
  }
  // A notification without its keys, straight on the bus.
  ASSERT_EQ(Tool("/usr/bin/gdbus",
                 {"emit", "--session", "--object-path", "/org/morv/DistributedNotificationCenter",
                  "--signal", "org.morv.DistributedNotificationCenter.Notification", kPreviewName,
                  "MORVExtraKitLaunchObserver", "@a{sv} {}"})
                .exit.status,
            0);
  for (const Case& c : cases) {
    EXPECT_TRUE(WaitState("jobs", c.id + "=" + c.state, std::chrono::seconds(60)))
        << c.id << ": " << State("jobs");
  }
  EXPECT_TRUE(WaitState("jobs", "#1=failed: the notification names no PDF file")) << State("jobs");

  /* Discard closes a window whose job has no held job to cancel; the rest stay. */
  Activate("discard-job", "#1");
  EXPECT_TRUE(WaitUntil([&] { return State("jobs").find("#1=") == std::string::npos; }));
  EXPECT_NE(State("jobs").find("7=shown"), std::string::npos);
  EXPECT_GT(AppPid(), 0);
}

TEST_F(YroPreviewWayland, RunsUnderWaylandWithAPreviewAndASheet) {
  Launch("Wayland plan", Options("1", "morv-job-id=51"), Spool("plan.pdf", 420, 297));
  Launch("Wayland sheet", Options("2", "morv-job-id=52 morv-print-queue=plotter"),
         Spool("sheet.pdf", 297, 210));
  EXPECT_TRUE(WaitState("jobs", "51=shown")) << State("jobs") << ReadFile(tmp_ / "weston.log");
  EXPECT_TRUE(WaitState("sheets", "plotter:pages=1 ")) << State("sheets");
  // The window was laid out on the compositor's output: the sheet has a view to point at.
  EXPECT_TRUE(WaitState("sheets", " view=")) << State("sheets");
  EXPECT_TRUE(weston_->Running()) << ReadFile(tmp_ / "weston.log");

  /* Discard through the exported action closes the preview under Wayland as under X11. */
  Activate("discard-job", "51");
  EXPECT_TRUE(WaitUntil([&] { return State("jobs").find("51=") == std::string::npos; }))
      << State("jobs");
  EXPECT_GT(AppPid(), 0);
}

/// A free-layout sheet as its exported state shows it: the view (the roll's corner in the
/// window's surface, pixels per mm) and each page's place and size on the roll, in mm.
struct SheetView {
  struct Page {
    double x, y, w, h;
  };
  double length = 0, origin_x = 0, origin_y = 0, scale = 0;
  std::vector<Page> pages;
};

bool ParseSheet(const std::string& state, SheetView* view) {
  std::smatch m;
  static const std::regex head(R"(length=([0-9.]+) .* view=([0-9.-]+),([0-9.-]+),([0-9.]+))");
  if (!std::regex_search(state, m, head)) return false;
  *view = {std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), {}};
  static const std::regex at(R"( at=([0-9.]+),([0-9.]+),([0-9.]+),([0-9.]+))");
  for (auto it = std::sregex_iterator(state.begin(), state.end(), at); it != std::sregex_iterator();
       ++it) {
    view->pages.push_back(
        {std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
  }
  return true;
}

/// No two pages closer than `gap` (to the state's 0.1 mm rounding).
bool ApartByGap(const SheetView& v, double gap) {
  for (size_t i = 0; i < v.pages.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      const SheetView::Page &a = v.pages[i], &b = v.pages[j];
      const double g = gap - 0.15;
      if (!(a.x + a.w + g <= b.x || b.x + b.w + g <= a.x || a.y + a.h + g <= b.y ||
            b.y + b.h + g <= a.y))
        return false;
    }
  }
  return true;
}

/// Free layout through the window itself: the pointer drags pages (a drop onto another page is
/// taken back, one into free roll is kept), R turns the selected page (only where its job
/// allows), Delete removes it. Real X input events from xdotool.
TEST_F(YroPreview, FreeLayoutPagesMoveTurnAndGoByPointerAndKeys) {
  struct Job {
    double w, h;
    bool may_rotate;
  } jobs[] = {{420, 297, true}, {297, 420, false}, {594, 420, true}};
  for (int i = 0; i < 3; ++i) {
    const std::string name = "sheet" + std::to_string(i);
    const std::string pdf = Spool(name + ".pdf", jobs[i].w, jobs[i].h);
    Launch(name,
           Options("2", "morv-print-queue=plotter morv-roll-width-mm=914 morv-job-id=" +
                            std::to_string(i + 1) +
                            (jobs[i].may_rotate ? "" : " morv-allow-rotation=false")),
           pdf);
  }
  ASSERT_TRUE(WaitState("sheets", "plotter:pages=3 ")) << State("sheets");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the window is mapped
  SheetView v;
  ASSERT_TRUE(WaitUntil([&] { return ParseSheet(State("sheets"), &v) && v.pages.size() == 3; }))
      << State("sheets");
  ASSERT_TRUE(ApartByGap(v, 5)) << State("sheets");

  /* The window's place on the screen (no window manager: where GTK put it). */
  const RunResult found =
      Tool("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^Free layout"});
  ASSERT_EQ(found.exit.status, 0) << found.err;
  const std::string id = found.out.substr(0, found.out.find('\n'));
  const RunResult geometry = Tool("/usr/bin/xdotool", {"getwindowgeometry", "--shell", id});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(geometry.out, m, std::regex(R"(X=(-?\d+)\nY=(-?\d+))")))
      << geometry.out;
  const int wx = std::stoi(m[1]), wy = std::stoi(m[2]);
  auto screen = [&](double mm_x, double mm_y) {
    return std::vector<std::string>{
        std::to_string(static_cast<int>(std::lround(wx + v.origin_x + mm_x * v.scale))),
        std::to_string(static_cast<int>(std::lround(wy + v.origin_y + mm_y * v.scale)))};
  };
  auto centre = [&](const SheetView::Page& p) { return screen(p.x + p.w / 2, p.y + p.h / 2); };
  auto xdotool = [&](std::vector<std::string> args) {
    const RunResult r = Tool("/usr/bin/xdotool", std::move(args));
    EXPECT_EQ(r.exit.status, 0) << r.err;
  };
  auto drag = [&](const std::vector<std::string>& from, const std::vector<std::string>& to) {
    xdotool({"mousemove",
             from[0],
             from[1],
             "sleep",
             "0.2",
             "mousedown",
             "1",
             "sleep",
             "0.2",
             "mousemove",
             std::to_string((std::stoi(from[0]) + std::stoi(to[0])) / 2),
             std::to_string((std::stoi(from[1]) + std::stoi(to[1])) / 2),
             "sleep",
             "0.2",
             "mousemove",
             to[0],
             to[1],
             "sleep",
             "0.2",
             "mouseup",
             "1",
             "sleep",
             "0.3"});
  };
  auto click_and_key = [&](const SheetView::Page& p, const std::string& key) {
    const std::vector<std::string> at = centre(p);
    xdotool({"mousemove", at[0], at[1], "sleep", "0.2", "click", "1", "sleep", "0.3", "key", key,
             "sleep", "0.3"});
  };
  auto now = [&] {
    SheetView now;
    EXPECT_TRUE(ParseSheet(State("sheets"), &now)) << State("sheets");
    return now;
  };

  /* A drop onto another page is taken back. */
  drag(centre(v.pages[0]), centre(v.pages[1]));
  SheetView after = now();
  ASSERT_EQ(after.pages.size(), 3u);
  EXPECT_NEAR(after.pages[0].x, v.pages[0].x, 0.05) << State("sheets");
  EXPECT_NEAR(after.pages[0].y, v.pages[0].y, 0.05) << State("sheets");

  /* R on a page whose job forbids turning leaves it; on the others it turns it. */
  click_and_key(v.pages[1], "r");
  after = now();
  EXPECT_EQ(after.pages[1].w, 297) << State("sheets");
  const SheetView::Page before = v.pages[0];
  click_and_key(v.pages[0], "r");
  ASSERT_TRUE(WaitUntil([&] { return now().pages[0].w == before.h; })) << State("sheets");
  v = now();
  EXPECT_EQ(v.pages[0].h, before.w);
  EXPECT_TRUE(ApartByGap(v, 5)) << State("sheets");

  /* The page at the far end dragged 40 mm further on: kept, the roll grows by as much. */
  size_t last = 0;
  for (size_t i = 0; i < v.pages.size(); ++i) {
    if (v.pages[i].y + v.pages[i].h > v.pages[last].y + v.pages[last].h) last = i;
  }
  const SheetView::Page far = v.pages[last];
  drag(centre(far), screen(far.x + far.w / 2, far.y + far.h / 2 + 40));
  after = now();
  EXPECT_NEAR(after.pages[last].y, far.y + 40, 2 / v.scale + 0.1) << State("sheets");
  EXPECT_NEAR(after.length, v.length + (after.pages[last].y - far.y), 0.15) << State("sheets");
  EXPECT_TRUE(ApartByGap(after, 5)) << State("sheets");

  /* Delete removes the selected page; the roll is as long as the pages left need. */
  xdotool({"key", "Delete", "sleep", "0.3"});
  ASSERT_TRUE(WaitState("sheets", "plotter:pages=2 ")) << State("sheets");
  SheetView left = now();
  double need = 0;
  for (const SheetView::Page& p : left.pages) need = std::max(need, p.y + p.h);
  EXPECT_NEAR(left.length, need, 0.15);
  EXPECT_LT(left.length, after.length - 39);
}

/// Held jobs on a private cupsd: a preview queue that holds every job beside its print queue.
class YroPreviewCups : public YroPreview {
 protected:
  void SetUp() override {
    if (getuid() != 0) GTEST_SKIP() << "cupsd runs the root-owned backend only as root";
    YroPreview::SetUp();
    world_ = std::make_unique<cw::CupsWorld>(
        std::vector<std::string>{"--printer", "Plotter=0123456789abcdef"});
    ASSERT_TRUE(world_->started()) << world_->start_output();
    const char uri[] = "morvbe://Plotter/0123456789abcdef/?fw";
    ASSERT_TRUE(world_->AddQueue("plotter", uri) && world_->AddQueue("plotter-preview", uri));
    ASSERT_EQ(world_
                  ->Client("lpadmin",
                           {"-p", "plotter-preview", "-o", "job-hold-until-default=indefinite"})
                  .exit.status,
              0);
    cups_server_ = world_->Var("CUPS_SOCKET");
  }

  /// A held job on the preview queue and its spooled PDF; the job's options for the launcher.
  std::string HeldJob(const std::string& name, double w, double h, int* id,
                      const std::string& extra = "") {
    const std::string pdf = Spool(name + ".pdf", w, h);
    *id = world_->Print("plotter-preview", pdf);
    EXPECT_GT(*id, 0);
    EXPECT_TRUE(WaitUntil([&] { return world_->GetJobState(*id) == cw::kJobHeld; }));
    return Opt("morv-job-printer-uri", "ipp://localhost/printers/plotter-preview") +
           " morv-job-id=" + std::to_string(*id) + " morv-print-queue=plotter " + extra;
  }

  std::unique_ptr<cw::CupsWorld> world_;
};

TEST_F(YroPreviewCups, PrintReleasesAndDiscardCancelsTheHeldJob) {
  int printed = 0, discarded = 0;
  const std::string print_opts = HeldJob("print", 420, 297, &printed);
  const std::string discard_opts = HeldJob("discard", 297, 210, &discarded);
  Launch("to print", Options("1", print_opts), root_ / "print.pdf");
  Launch("to discard", Options("1", discard_opts), root_ / "discard.pdf");
  ASSERT_TRUE(WaitState("jobs", std::to_string(printed) + "=shown")) << State("jobs");
  ASSERT_TRUE(WaitState("jobs", std::to_string(discarded) + "=shown")) << State("jobs");

  Activate("print-job", std::to_string(printed));
  Activate("discard-job", std::to_string(discarded));
  EXPECT_EQ(world_->WaitJobDone(printed), cw::kJobCompleted);
  EXPECT_EQ(world_->WaitJobDone(discarded), cw::kJobCanceled);
  EXPECT_EQ(world_->ReceivedData(world_->LastEndedJob()), ReadFile(root_ / "print.pdf"));
  EXPECT_TRUE(WaitUntil([&] { return State("jobs").empty(); })) << State("jobs");
}

TEST_F(YroPreviewCups, FreeLayoutNestsThreeJobsAndPrintsOnePdf) {
  int ids[3] = {};
  const double sizes[3][2] = {{420, 297}, {297, 420}, {594, 420}};
  for (int i = 0; i < 3; ++i) {
    const std::string name = "layout" + std::to_string(i);
    const std::string opts =
        HeldJob(name, sizes[i][0], sizes[i][1], &ids[i], "morv-roll-width-mm=914");
    Launch(name, Options("2", opts), root_ / (name + ".pdf"));
  }
  ASSERT_TRUE(WaitState("sheets", "plotter:pages=3 ")) << State("sheets");
  const std::string sheet = State("sheets");
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(sheet, m, std::regex(R"(length=([0-9.]+) alone=([0-9.]+) width=914.0)")))
      << sheet;
  const double length = std::stod(m[1]), alone = std::stod(m[2]);
  EXPECT_LT(length, alone);

  const int before = world_->LastEndedJob();
  Activate("print-sheet", "plotter");
  ASSERT_TRUE(WaitUntil([&] { return world_->LastEndedJob() > before; }, std::chrono::seconds(60)))
      << world_->ErrorLog();
  double w = 0, h = 0;
  ASSERT_TRUE(MediaBox(world_->ReceivedData(world_->LastEndedJob()), &w, &h));
  EXPECT_NEAR(w, 914 * kPointsPerMm, 0.5);
  EXPECT_NEAR(h, length * kPointsPerMm, 0.5);
  for (int id : ids) EXPECT_EQ(world_->WaitJobDone(id), cw::kJobCanceled) << id;
}

}  // namespace
