// SPDX-License-Identifier: Apache-2.0
// The manual pages: every installed program and tool has one that man renders without a
// warning, with a synopsis, description, exit status, environment, files and an example.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

// The parameter is a page's file name under doc/man, such as "morvbe.8".
class ManPage : public ::testing::TestWithParam<const char*> {};

TEST_P(ManPage, RendersCleanWithEverySection) {
  if (access("/usr/bin/man", X_OK) != 0) GTEST_SKIP() << "man-db is not installed";
  const std::string page = morv::test::SourceDir() + "/doc/man/" + GetParam();
  const std::string source = morv::test::ReadFile(page);
  ASSERT_FALSE(source.empty()) << page;

  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "ENVIRONMENT",
                              "FILES", "EXAMPLES", "SEE ALSO"}) {
    // The search runs on the roff source, not on the rendered text. The line end is part of the
    // match, so a longer heading that merely begins with the section's name does not count.
    const std::string heading = std::string(".SH ") + section + "\n";
    const std::string quoted = std::string(".SH \"") + section + "\"\n";
    EXPECT_TRUE(source.find(heading) != std::string::npos ||
                source.find(quoted) != std::string::npos)
        << "no " << section;
  }

  morv::test::ProcessOptions options;
  // -l reads the page from this path instead of searching the installed manuals, and --warnings
  // sends formatter warnings to standard error, where the check for empty output catches them.
  options.args = {"--warnings", "-E", "UTF-8", "-l", page};
  options.env = {{"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}};
  const auto rendered = morv::test::Run("/usr/bin/man", options);
  EXPECT_EQ(rendered.exit.status, 0);
  EXPECT_EQ(rendered.err, "");
  // A page can render without a warning and still come out nearly empty: a source of 4000 bytes
  // must give more than 2000.
  EXPECT_GT(rendered.out.size(), source.size() / 2) << rendered.out;
}

INSTANTIATE_TEST_SUITE_P(Installed, ManPage,
                         ::testing::Values("morvbe.8", "HandoffWatcher.8", "PreviewAgent.8", "YroPreviewLaunch.8",
                                           "DeviceInfoProbe.8", "PPDAmender.8",
                                           "AddressInfoProbe.8", "morv-setup-queue.8", "YroPreview.1"),
                         [](const auto& info) {
                           // Test names may hold letters, digits and underscores, so
                           // "morv-setup-queue.8" becomes "morv_setup_queue_8".
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '.' || c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
