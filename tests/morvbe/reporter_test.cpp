// The backend's status lines: suppression of repeats, classification of result codes,
// recoverable and recovered lines, and the message field's limits. Sequences of results are
// scripted on the open loop, which reports every attempt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend_harness.h"

namespace {

using morvbetest::Job;
using morvbetest::Lines;

struct Sequence {
  const char* name;
  std::string script;
  std::vector<std::string> lines;
};

TEST(MorvbeReporter, WritesOneLinePerChange) {
  const std::string normal = "INFO:  err 111042";
  const std::vector<Sequence> cases = {
      {"plain job", "", {normal}},
      {"repeat suppressed",
       "IOS_JobOpen result=10502 status=1 repeat=2\nIOS_JobOpen status=0\n",
       {normal, "WARNING: recoverable: err 10502", "INFO: recovered: err 10502", normal}},
      {"same code, other status",
       "IOS_JobOpen result=10504 status=1\nIOS_JobOpen result=10504 status=2\n"
       "IOS_JobOpen status=0\n",
       {normal, "  ", "  ", normal}},
      {"printer status message",
       "IOS_JobOpen result=10501 status=7\nIOS_JobOpen status=0\n",
       {normal, "WARNING: recoverable: status 7", "INFO: recovered: err 10501", normal}},
      {"recoverable twice",
       "IOS_JobOpen result=10502 status=1\nIOS_JobOpen result=10502 status=2\n"
       "IOS_JobOpen status=0\n",
       {normal, "WARNING: recoverable: err 10502", "INFO: recovered: err 10502",
        "WARNING: recoverable: err 10502", "INFO: recovered: err 10502", normal}},
      {"recoverable then unnamed code",
       "IOS_JobOpen result=-9781\nIOS_JobOpen result=10504\n",
       {normal, "WARNING: recoverable: err -9781", "INFO: recovered: err -9781", "  ", normal}},
      {"every class",
       "IOS_JobOpen result=10504\nIOS_JobOpen result=10510\nIOS_JobOpen result=10549\n"
       "IOS_JobOpen result=10561\nIOS_JobOpen result=10598\nIOS_JobOpen result=-1\n"
       "IOS_JobOpen result=-3150\nIOS_JobOpen result=10500\nIOS_JobOpen result=10509\n"
       "IOS_JobOpen result=16115\nIOS_JobOpen result=10503 status=9\n"
       "IOS_JobOpen status=0\n",
       {normal, "  ", "  ", "  ", "  ", "  ", "  ", "WARNING: recoverable: err -3150",
        "INFO: recovered: err -3150", "WARNING: recoverable: err 10500",
        "INFO: recovered: err 10500", "WARNING: recoverable: err 10509",
        "INFO: recovered: err 10509", "WARNING: recoverable: err 16115",
        "INFO: recovered: err 16115", "WARNING: recoverable: status 9",
        "INFO: recovered: err 10503", normal}},
      {"no message text", "QLX_Msg_GetErrMsg message=null\n", {"INFO:  "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job(c.script);
    const auto run = job.Run("data");
    ASSERT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.status, 0);
    EXPECT_EQ(Lines(run.err), c.lines);
    EXPECT_EQ(job.Data(), "data");
  }
}

TEST(MorvbeReporter, ErrorCodesWriteAnErrorLineAndEndTheJob) {
  const std::string normal = "INFO:  err 111042";
  const std::vector<Sequence> cases = {
      {"10511", "IOS_JobOpen result=10511\n", {normal, "ERROR:  err 10511"}},
      {"10512", "IOS_JobOpen result=10512\n", {normal, "ERROR:  err 10512"}},
      {"10513", "IOS_JobOpen result=10513\n", {normal, "ERROR:  err 10513"}},
      {"10521", "IOS_JobOpen result=10521\n", {normal, "ERROR:  err 10521"}},
      {"10550", "IOS_JobOpen result=10550\n", {normal, "ERROR:  err 10550"}},
      {"10555", "IOS_JobOpen result=10555\n", {normal, "ERROR:  err 10555"}},
      {"10560", "IOS_JobOpen result=10560\n", {normal, "ERROR:  err 10560"}},
      {"10599", "IOS_JobOpen result=10599\n", {normal, "ERROR:  err 10599"}},
      {"recoverable then error",
       "IOS_JobOpen result=16013\nIOS_JobOpen result=10511\n",
       {normal, "WARNING: recoverable: err 16013", "INFO: recovered: err 16013",
        "ERROR:  err 10511"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job(c.script);
    const auto run = job.Run("data");
    ASSERT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.status, 1);
    EXPECT_EQ(Lines(run.err), c.lines);
    EXPECT_EQ(job.Data(), "");
  }
}

TEST(MorvbeReporter, AsksForMessagesWithoutALanguage) {
  Job job("IOS_JobOpen result=10503 status=12\n");
  const auto run = job.Run("data");
  ASSERT_TRUE(run.exit.exited);
  EXPECT_EQ(job.Calls("QLX_Msg_GetPrinterStatusMsg"),
            (std::vector<std::string>{"QLX_Msg_GetPrinterStatusMsg reserved=0 status=12 "
                                      "language=0 -> 0 message=\"status 12\""}));
  const auto errMessages = job.Calls("QLX_Msg_GetErrMsg");
  ASSERT_GE(errMessages.size(), 2u);  // normal state, end of the condition, ...
  EXPECT_EQ(errMessages[1], "QLX_Msg_GetErrMsg code=10503 language=0 -> 0 message=\"err 10503\"");
}

TEST(MorvbeReporter, CutsAnOverlongMessageOnACharacterBoundary) {
  // The double's long message has a 3-byte character at bytes 510 to 512.
  Job job;
  auto options = job.Options();
  options.unset_env.clear();
  options.env["MORV_FAKELIB_LONGMSG"] = "1";
  const auto run = testsupport::Run(testsupport::Program("morvbe"), options, "data");
  ASSERT_TRUE(run.exit.exited);
  EXPECT_EQ(run.exit.status, 0);
  std::string message = "err 111042 ";
  message.resize(510, 'x');
  EXPECT_EQ(run.err, "INFO:  " + message + "\n");
}

}  // namespace
