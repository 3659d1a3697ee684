// SPDX-License-Identifier: Apache-2.0
// The shipped queue descriptions: cupstestppd passes on each as shipped and with PPDAmender's
// lines appended, and every installable-option line PPDAmender writes for a model's description
// names an installable option of that description, so morv-setup-queue can make it the default.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <regex>
#include <string>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>
#pragma GCC diagnostic pop

#include "common/paths.h"
#include "tests/ppd/ppd_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

// A printer-information file listing the four trays the amendment speaks of.
const std::string kAllTrays = morv::test::ppd::ItemArray(
    morv::test::ppd::Trays(morv::test::ppd::Int(4), {201, 211, 121, 122}));

// cupstestppd's verdict on `path`; the filter is checked by the install test, where it exists.
morv::test::RunResult TestPPD(const std::string& path) {
  morv::test::ProcessOptions options;
  options.args = {"-W", "filters", path};
  return morv::test::Run("/usr/bin/cupstestppd", options);
}

struct Description {
  const char* file;
  int model;  // 0: no model number
};

void PrintTo(const Description& d, std::ostream* os) {
  *os << d.file;
}

class QueueDescription : public ::testing::TestWithParam<Description> {};

TEST_P(QueueDescription, PassesCupstestppdBeforeAndAfterAmendment) {
  const Description d = GetParam();
  morv::test::TempDir dir;
  const std::string ppd_path = dir / "queue.ppd";
  std::string ppd = morv::test::ReadFile(morv::test::SourceDir() + "/cups/" + d.file);
  ASSERT_FALSE(ppd.empty());
  ASSERT_TRUE(morv::test::WriteFile(ppd_path, ppd));
  auto verdict = TestPPD(ppd_path);
  EXPECT_EQ(verdict.exit.status, 0) << verdict.out << verdict.err;

  // An empty file gives the model's fallback options; a full one sets every flag.
  for (const std::string& info : {kAllTrays, std::string()}) {
    SCOPED_TRACE(info.empty() ? "empty printer information" : "all trays");
    setenv("MORV_ROOT", dir.path().c_str(), 1);
    ASSERT_TRUE(morv::test::WriteFile(morv::paths::PrinterInfoFile(), info));
    morv::test::ProcessOptions options;
    options.args = {"setup", ppd_path};
    options.env = {{"MORV_ROOT", dir.path()}, {"MORV_SYSTEM_VERSION", "10.6.8"}};
    const auto amender = morv::test::Run(morv::test::Program("PPDAmender"), options);
    ASSERT_EQ(amender.exit.status, 0);

    const std::string amended = dir / "amended.ppd";
    ASSERT_TRUE(morv::test::WriteFile(amended, ppd + amender.out));
    verdict = TestPPD(amended);
    EXPECT_EQ(verdict.exit.status, 0) << verdict.out << verdict.err;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ppd_file_t* opened = ppdOpenFile(amended.c_str());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->model_number, d.model);
    const ppd_group_t* installable = nullptr;
    for (int i = 0; i < opened->num_groups; ++i) {
      if (std::string(opened->groups[i].name) == "InstallableOptions") {
        installable = &opened->groups[i];
      }
    }

    // Each option line names an installable option with that choice; model 520 has no second
    // roll unit, so its always-False line names nothing.
    static const std::regex option_line(R"(\*(TR[A-Za-z0-9]+): (True|False)\n)");
    int lines = 0;
    for (std::sregex_iterator it(amender.out.begin(), amender.out.end(), option_line), end;
         it != end; ++it, ++lines) {
      const std::string keyword = (*it)[1], value = (*it)[2];
      SCOPED_TRACE(keyword);
      if (d.model == 520 && keyword == "TRRollUnit2") {
        EXPECT_EQ(ppdFindOption(opened, keyword.c_str()), nullptr);
        continue;
      }
      ppd_option_t* option = ppdFindOption(opened, keyword.c_str());
      ASSERT_NE(option, nullptr);
      ASSERT_NE(installable, nullptr);
      EXPECT_GE(option, installable->options);
      EXPECT_LT(option, installable->options + installable->num_options);
      EXPECT_NE(ppdFindChoice(option, value.c_str()), nullptr);
    }
    EXPECT_EQ(lines, d.model == 0 ? 0 : 5);
    ppdClose(opened);
#pragma GCC diagnostic pop
  }
}

INSTANTIATE_TEST_SUITE_P(Shipped, QueueDescription,
                         ::testing::Values(Description{"morv-520.ppd", 520},
                                           Description{"morv-531.ppd", 531},
                                           Description{"morv-546.ppd", 546},
                                           Description{"morv-passthrough.ppd", 0}),
                         [](const auto& info) { return std::to_string(info.param.model); });

}  // namespace
