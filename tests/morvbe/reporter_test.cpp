// SPDX-License-Identifier: Apache-2.0
// The backend's status lines: suppression of repeats, classification of result codes,
// recoverable and recovered lines, and the message field's limits. Sequences of results are
// scripted on the open loop, which reports every attempt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/morvbe/backend_harness.h"

namespace {

using morv::test::backend::Job;
using morv::test::backend::kReadyLine;
using morv::test::backend::MessageLines;

struct Sequence {
  const char* name;
  std::string script;
  std::vector<std::string> lines;
};

// Runs each sequence on a 4-byte job; every one ends with `status`, and the job's data reach
// the printer exactly when it succeeds.
void ExpectSequences(const std::vector<Sequence>& cases, int status) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job(c.script);
    const auto run = job.RunExpecting("data", status);
    EXPECT_EQ(MessageLines(run.err), c.lines);
    EXPECT_EQ(job.Data(), status == 0 ? "data" : "");
  }
}

TEST(MorvbeReporter, WritesOneLinePerChange) {
  const std::vector<Sequence> cases = {
      {"plain job", "", {kReadyLine}},
      {"repeat suppressed",
       "IOS_JobOpen result=10502 status=1 repeat=2\nIOS_JobOpen status=0\n",
       {kReadyLine, "WARNING: recoverable: err 10502", "INFO: recovered: err 10502", kReadyLine}},
      {"same code, other status",
       "IOS_JobOpen result=10504 status=1\nIOS_JobOpen result=10504 status=2\n"
       "IOS_JobOpen status=0\n",
       {kReadyLine, "  ", "  ", kReadyLine}},
      {"printer status message",
       "IOS_JobOpen result=10501 status=7\nIOS_JobOpen status=0\n",
       {kReadyLine, "WARNING: recoverable: status 7", "INFO: recovered: err 10501", kReadyLine}},
      {"recoverable twice",
       "IOS_JobOpen result=10502 status=1\nIOS_JobOpen result=10502 status=2\n"
       "IOS_JobOpen status=0\n",
       {kReadyLine, "WARNING: recoverable: err 10502", "INFO: recovered: err 10502",
        "WARNING: recoverable: err 10502", "INFO: recovered: err 10502", kReadyLine}},
      {"recoverable then unnamed code",
       "IOS_JobOpen result=-9781\nIOS_JobOpen result=10504\n",
       {kReadyLine, "WARNING: recoverable: err -9781", "INFO: recovered: err -9781", "  ",
        kReadyLine}},
      {"every class",
       "IOS_JobOpen result=10504\nIOS_JobOpen result=10510\nIOS_JobOpen result=10549\n"
       "IOS_JobOpen result=10561\nIOS_JobOpen result=10598\nIOS_JobOpen result=-1\n"
       "IOS_JobOpen result=-3150\nIOS_JobOpen result=10500\nIOS_JobOpen result=10509\n"
       "IOS_JobOpen result=16115\nIOS_JobOpen result=10503 status=9\n"
       "IOS_JobOpen status=0\n",
       {kReadyLine, "  ", "  ", "  ", "  ", "  ", "  ", "WARNING: recoverable: err -3150",
        "INFO: recovered: err -3150", "WARNING: recoverable: err 10500",
        "INFO: recovered: err 10500", "WARNING: recoverable: err 10509",
        "INFO: recovered: err 10509", "WARNING: recoverable: err 16115",
        "INFO: recovered: err 16115", "WARNING: recoverable: status 9",
        "INFO: recovered: err 10503", kReadyLine}},
      {"no message text", "QLX_Msg_GetErrMsg message=null\n", {"INFO:  "}},
  };
  ExpectSequences(cases, 0);
}

TEST(MorvbeReporter, ErrorCodesWriteAnErrorLineAndEndTheJob) {
  const std::vector<Sequence> cases = {
      {"10511", "IOS_JobOpen result=10511\n", {kReadyLine, "ERROR:  err 10511"}},
      {"10512", "IOS_JobOpen result=10512\n", {kReadyLine, "ERROR:  err 10512"}},
      {"10513", "IOS_JobOpen result=10513\n", {kReadyLine, "ERROR:  err 10513"}},
      {"10521", "IOS_JobOpen result=10521\n", {kReadyLine, "ERROR:  err 10521"}},
      {"10550", "IOS_JobOpen result=10550\n", {kReadyLine, "ERROR:  err 10550"}},
      {"10555", "IOS_JobOpen result=10555\n", {kReadyLine, "ERROR:  err 10555"}},
      {"10560", "IOS_JobOpen result=10560\n", {kReadyLine, "ERROR:  err 10560"}},
      {"10599", "IOS_JobOpen result=10599\n", {kReadyLine, "ERROR:  err 10599"}},
      {"recoverable then error",
       "IOS_JobOpen result=16013\nIOS_JobOpen result=10511\n",
       {kReadyLine, "WARNING: recoverable: err 16013", "INFO: recovered: err 16013",
        "ERROR:  err 10511"}},
  };
  ExpectSequences(cases, 1);
}

// The printer-state-reasons written beside the message lines: set when a condition starts,
// cleared when it ends, never once per block, and only the condition that still holds is left
// set at the end.
TEST(MorvbeReporter, WritesStateReasonsWhenConditionsStartAndEnd) {
  const std::string two_blocks_and_a_byte(2 * 65535 + 1, 'p');
  struct Case {
    const char* name;
    std::string script;
    std::string input;
    const char* cups_reasons;  // PRINTER_STATE_REASONS from CUPS, or null
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"plain job",
       "",
       "data",
       nullptr,
       {kReadyLine, "STATE: +connecting-to-device", "STATE: -connecting-to-device"}},
      {"paper out while opening",
       "IOS_JobOpen result=10503 status=1001\nIOS_JobOpen status=0\n",
       "data",
       nullptr,
       {kReadyLine, "STATE: +connecting-to-device", "WARNING: recoverable: status 1001",
        "STATE: +media-empty-error", "INFO: recovered: err 10503", kReadyLine,
        "STATE: -connecting-to-device,media-empty-error"}},
      {"printer absent, then found",
       "IOS_JobOpen result=-9781 repeat=2\n",
       "data",
       nullptr,
       {kReadyLine, "STATE: +connecting-to-device", "WARNING: recoverable: err -9781",
        "STATE: +offline-report", "INFO: recovered: err -9781", kReadyLine,
        "STATE: -connecting-to-device,offline-report"}},
      {"status without a row of its own",
       "IOS_JobOpen result=10503 status=77\n",
       "data",
       nullptr,
       {kReadyLine, "STATE: +connecting-to-device", "WARNING: recoverable: status 77",
        "STATE: +other-error", "INFO: recovered: err 10503", kReadyLine,
        "STATE: -connecting-to-device,other-error",
        kReadyLine}},  // the status lingers until a block
      // The message lines flap with each block's reset, the reason does not.
      {"warning across blocks",
       "IOS_JobSend result=10501 status=1004 repeat=3\n",
       two_blocks_and_a_byte,
       nullptr,
       {kReadyLine, "STATE: +connecting-to-device", "STATE: -connecting-to-device",
        "WARNING: recoverable: status 1004", "STATE: +marker-supply-low-warning",
        "INFO: recovered: err 10501", kReadyLine, "WARNING: recoverable: status 1004",
        "INFO: recovered: err 10501", kReadyLine, "WARNING: recoverable: status 1004",
        "INFO: recovered: err 10501", kReadyLine, "STATE: -marker-supply-low-warning"}},
      // The printer went away: that still holds when the job has ended.
      {"connection lost",
       "IOS_JobSend result=10550 take=0\n",
       "data",
       nullptr,
       {kReadyLine, "STATE: +connecting-to-device", "STATE: -connecting-to-device",
        "ERROR:  err 10550", "STATE: +offline-report"}},
      // Reasons of ours that an earlier job left are cleared once the printer shows them gone;
      // reasons of others stay.
      {"left by an earlier job",
       "",
       "data",
       "media-empty-error,com.example-vendor-report,offline-report",
       {kReadyLine, "STATE: +connecting-to-device",
        "STATE: -media-empty-error,offline-report,connecting-to-device"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job(c.script);
    auto options = job.Options();
    if (c.cups_reasons != nullptr) {
      options.env["PRINTER_STATE_REASONS"] = c.cups_reasons;
    } else {
      options.unset_env.push_back("PRINTER_STATE_REASONS");
    }
    const auto run = morv::test::Run(morv::test::Program("morvbe"), options, c.input);
    ASSERT_TRUE(run.exit.exited);
    EXPECT_EQ(morv::test::backend::Lines(run.err), c.lines);
  }
}

TEST(MorvbeReporter, AsksForMessagesWithoutALanguage) {
  Job job("IOS_JobOpen result=10503 status=12\n");
  const auto run = job.Run("data");
  ASSERT_TRUE(run.exit.exited);
  EXPECT_EQ(job.Calls("QLX_Msg_GetPrinterStatusMsg"),
            (std::vector<std::string>{"QLX_Msg_GetPrinterStatusMsg reserved=0 status=12 "
                                      "language=0 -> 0 message=\"status 12\""}));
  const auto err_messages = job.Calls("QLX_Msg_GetErrMsg");
  ASSERT_GE(err_messages.size(), 2u);  // normal state, end of the condition, ...
  EXPECT_EQ(err_messages[1], "QLX_Msg_GetErrMsg code=10503 language=0 -> 0 message=\"err 10503\"");
}

TEST(MorvbeReporter, CutsAnOverlongMessageOnACharacterBoundary) {
  // The double's long message has a 3-byte character at bytes 510 to 512.
  Job job;
  auto options = job.Options();
  options.unset_env.clear();
  options.env["MORV_FAKELIB_LONGMSG"] = "1";
  const auto run = morv::test::Run(morv::test::Program("morvbe"), options, "data");
  ASSERT_TRUE(run.exit.exited);
  EXPECT_EQ(run.exit.status, 0);
  std::string message = "err 111042 ";
  message.resize(510, 'x');
  EXPECT_EQ(MessageLines(run.err), std::vector<std::string>{"INFO:  " + message});
}

}  // namespace
