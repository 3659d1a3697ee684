// SPDX-License-Identifier: Apache-2.0
// The watcher's systemd user unit as shipped in debian/: its exposure as systemd-analyze rates
// it, and the bus it requires being one the package depends on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

const std::string kUnit = "/debian/printer-driver-morv.morv-handoff-watcher.user.service";

TEST(WatcherUnit, IsConfinedAsSystemdAnalyzeRatesIt) {
  morv::test::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
  const std::string unit = dir / "morv-handoff-watcher.service";
  ASSERT_TRUE(morv::test::WriteFile(unit, morv::test::ReadFile(morv::test::SourceDir() + kUnit)));
  morv::test::ProcessOptions options;
  options.args = {"security", "--offline=true", "--user", "--no-pager", unit};
  options.env = {{"XDG_RUNTIME_DIR", dir.path()}, {"SYSTEMD_COLORS", "0"}};
  const morv::test::RunResult r = morv::test::Run("/usr/bin/systemd-analyze", options);
  std::smatch m;
  static const std::regex overall(R"(Overall exposure level for \S+: (\d+\.\d) )");
  ASSERT_TRUE(std::regex_search(r.out, m, overall)) << r.out << r.err;
  // Unconfined it rates 9.8 ("UNSAFE"); the launcher runs outside the confinement, so the
  // unit may take what the preview application could not live with.
  EXPECT_LE(std::stod(m[1]), 4.0) << r.out;
  for (const char* setting : {"NoNewPrivileges=", "RestrictAddressFamilies=~AF_(INET|INET6)",
                              "SystemCallFilter=~@privileged", "PrivateUsers=", "ProtectSystem=",
                              "PrivateNetwork=", "PrivateTmp="}) {
    const size_t at = r.out.find(setting);
    ASSERT_NE(at, std::string::npos) << setting;
    const std::string line = r.out.substr(r.out.rfind('\n', at) + 1, 120);
    EXPECT_TRUE(line.starts_with("✓")) << line;
  }
}

TEST(WatcherUnit, RequiresOnlyABusThePackageDependsOn) {
  const std::string unit = morv::test::ReadFile(morv::test::SourceDir() + kUnit);
  const std::string control = morv::test::ReadFile(morv::test::SourceDir() + "/debian/control");
  ASSERT_NE(unit.find("\nRequires=dbus.socket\n"), std::string::npos);
  // dbus.socket is the user bus of dbus-user-session: a hard requirement needs a dependency.
  const size_t depends = control.find("\nDepends:", control.find("Package: printer-driver-morv"));
  const size_t recommends = control.find("\nRecommends:", depends);
  const size_t at = control.find(" dbus-user-session,", depends);
  EXPECT_TRUE(at != std::string::npos && at < recommends) << control;
}

}  // namespace
