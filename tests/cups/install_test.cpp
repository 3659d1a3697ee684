// SPDX-License-Identifier: Apache-2.0
// `cmake --install` into a DESTDIR: where each part lands, with the owner and mode CUPS needs,
// and installed programs that find the installed library.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

// Installs the build tree once per suite into a temporary DESTDIR, and both tests then inspect
// that one shared tree. The suite setup only stores the outcome of the cmake run, so each test
// first asserts that it exited with status 0 before looking at any file. Expected paths are
// absolute final locations, and Dest() maps them into the temporary root.
class Install : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dest_ = new morv::test::TempDir();
    morv::test::ProcessOptions options;
    options.args = {"--install", MORV_BUILD_DIR};
    options.env["DESTDIR"] = dest_->path();
    install_ = new morv::test::RunResult(
        morv::test::Run(MORV_CMAKE_COMMAND, options, "", std::chrono::seconds(120)));
  }
  static void TearDownTestSuite() {
    delete install_;
    delete dest_;
  }

  // Plain concatenation, so `path` must start with a slash. Joining with std::filesystem's `/`
  // would drop the root, because an absolute right-hand side replaces the left.
  static std::string Dest(const std::string& path) { return dest_->path() + path; }

  static morv::test::TempDir* dest_;
  static morv::test::RunResult* install_;
};

morv::test::TempDir* Install::dest_ = nullptr;
morv::test::RunResult* Install::install_ = nullptr;

// The RUNPATH (or RPATH) entries of an ELF file, from readelf.
std::vector<std::string> RunPath(const std::string& file) {
  morv::test::ProcessOptions options;
  options.args = {"-d", file};
  // The exit status is not looked at: if readelf prints no matching entry, the list stays empty
  // and the caller's search for the library folder fails.
  const auto result = morv::test::Run("/usr/bin/readelf", options);
  std::vector<std::string> dirs;
  std::smatch m;
  if (std::regex_search(result.out, m, std::regex(R"(\((?:RUNPATH|RPATH)\)[^\[]*\[([^\]]*)\])"))) {
    std::string list = m[1];
    // With "/a:/b" the first pass takes "/a" and sets start to 3, the second takes "/b" and sets
    // it to 6, past the size of 5. The `<=` keeps an empty last entry, as in "/a:".
    for (size_t start = 0; start <= list.size();) {
      // find() gives npos after the last colon, and min() turns that into the end of the list.
      const size_t colon = std::min(list.find(':', start), list.size());
      dirs.push_back(list.substr(start, colon - start));
      start = colon + 1;
    }
  }
  return dirs;
}

TEST_F(Install, PutsEachPartWhereItsUserFindsItWithTheRightOwnerAndMode) {
  ASSERT_TRUE(install_->exit.exited && install_->exit.status == 0)
      << install_->out << install_->err;

  const std::string serverbin = MORV_CUPS_SERVERBIN_DIR;
  const std::string libexec = std::string(MORV_INSTALL_LIBEXECDIR) + "/morv";
  struct Entry {
    std::string path;
    unsigned mode;
    bool links_library;
  };
  const Entry entries[] = {
      // 0744 root: cupsd runs it as root (0755 would make it lp, group/world write is refused).
      {serverbin + "/backend/morvbe", 0744, true},
      {serverbin + "/filter/morvpassthru", 0755, false},
      {std::string(MORV_PPD_DIR) + "/morv-passthrough.ppd", 0644, false},
      {"/Library/Printers/Torvi/MORV/YroPreview/YroPreviewLaunch", 0755, false},
      {libexec + "/HandoffWatcher", 0755, false},
      {libexec + "/PreviewAgent", 0755, false},
      {"/Library/Printers/Torvi/MORV/YroPreview/Torvi Yro Preview.app/Contents/MacOS/"
       "Torvi Yro Preview",
       0755, false},
      {"/Library/Printers/Torvi/MORV/YroPreview/Torvi Yro Preview.app/Contents/Info.plist", 0644,
       false},
      {libexec + "/DeviceInfoProbe", 0755, true},
      {libexec + "/PPDAmender", 0755, false},
      {libexec + "/AddressInfoProbe", 0755, true},
  };
  const std::string libdir = std::string(MORV_INSTALL_FULL_LIBDIR) + "/morv";
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.path);
    struct stat st {};
    // lstat does not follow links, so a symlink in place of the file fails the S_ISREG check
    // below.
    ASSERT_EQ(lstat(Dest(e.path).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask keeps the setuid, setgid and sticky bits too, so a stray one fails the comparison.
    EXPECT_EQ(st.st_mode & 07777, e.mode);
    // Holds only if the install step created files owned by uid 0, so the user running the suite
    // matters.
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << "CUPS refuses writable programs";
    if (e.links_library) {
      // The file is read under DESTDIR, but its RUNPATH must name the final folder, so libdir is
      // compared without the prefix.
      const auto dirs = RunPath(Dest(e.path));
      EXPECT_NE(std::find(dirs.begin(), dirs.end(), libdir), dirs.end())
          << "RUNPATH lacks " << libdir;
    }
  }
  // A private folder: the library loads its ticket plug-in from its own folder only.
  EXPECT_TRUE(morv::test::Exists(Dest(libdir + "/libMORVCommonLib.so")));
  EXPECT_TRUE(morv::test::Exists(Dest(libdir + "/libMORVCommonLib-tickets.so")));
  EXPECT_FALSE(
      morv::test::Exists(Dest(std::string(MORV_INSTALL_FULL_LIBDIR) + "/libMORVCommonLib.so")));

  struct stat st {};
  ASSERT_EQ(stat(Dest("/Library/Printers/Torvi/MORV/ConfigUIs").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(Install, EveryInstalledQueueDescriptionPassesCupstestppdWithItsFilter) {
  ASSERT_TRUE(install_->exit.exited && install_->exit.status == 0);
  const std::string dir = Dest(MORV_PPD_DIR);
  int ppds = 0;
  std::error_code error;
  // With the error code overload, a missing folder gives an empty loop instead of an exception,
  // and the count check after it reports the failure.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename();
    if (!name.ends_with(".ppd")) continue;
    SCOPED_TRACE(name);
    ++ppds;
    // -R checks the filter named by the queue description under the install root.
    morv::test::ProcessOptions options;
    options.args = {"-R", dest_->path(), dir + "/" + name};
    const auto result = morv::test::Run("/usr/bin/cupstestppd", options);
    EXPECT_EQ(result.exit.status, 0) << result.out << result.err;
  }
  EXPECT_GE(ppds, 1);
  EXPECT_TRUE(morv::test::Exists(dir + "/morv-passthrough.ppd"));
}

}  // namespace
