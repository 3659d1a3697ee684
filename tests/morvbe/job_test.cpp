// SPDX-License-Identifier: Apache-2.0
// The backend's job path as a process against the scripted library: argument dispatch,
// block splitting, dummy jobs, partial takes, set-up failures and cancellation by signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/morvbe/backend_harness.h"

namespace {

using morv::test::Program;
using morv::test::WaitUntil;
using morv::test::backend::Job;
using morv::test::backend::kReadyLine;
using morv::test::backend::MessageLines;
using std::chrono::seconds;

/// Value of `key=` in a log line ("" when absent).
std::string Field(const std::string& line, const std::string& key) {
  // The space before the key and the "=" after it keep the search from matching part of another
  // key. In "IOS_JobSend handle=1 offered=5 last=1 -> 0", "offered" gives "5".
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 2;
  // When the field ends the line, find returns npos, and the huge count that results makes substr
  // stop at the end of the line.
  return line.substr(start, line.find(' ', start) - start);
}

/// "offered/last" of each IOS_JobSend call.
std::vector<std::string> Sends(const Job& job) {
  std::vector<std::string> sends;
  for (auto& call : job.Calls("IOS_JobSend")) {
    sends.push_back(Field(call, "offered") + "/" + Field(call, "last"));
  }
  return sends;
}

/// The abort flag of each IOS_JobClose call.
std::vector<std::string> Closes(const Job& job) {
  std::vector<std::string> closes;
  for (auto& call : job.Calls("IOS_JobClose")) closes.push_back(Field(call, "abort"));
  return closes;
}

// The i / 251 term shifts the sequence, so bytes 256 apart differ by 1 or 2 and a lost, repeated
// or swapped piece shows when the data are compared. Byte 1 is 7, so a pattern longer than one
// byte is not all zeros and cannot pass for a dummy job.
std::string Pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  return data;
}

/// How a job signalled while it ran ended.
struct Signalled {
  morv::test::Exit exit;
  std::string err;
};

// Starts the job with `input` on a pipe (closed after it when `close_input`), sends `sig` once
// `ready` holds and `settle` has passed, and waits for the end; the backend must exit with
// `status`.
Signalled SignalWhen(const Job& job, const std::string& input, bool close_input,
                     const std::function<bool()>& ready, int sig, int status,
                     std::chrono::milliseconds settle = std::chrono::milliseconds(0)) {
  auto options = job.Options();
  options.stdin_pipe = true;
  morv::test::Process backend(Program("morvbe"), options);
  EXPECT_TRUE(backend.WriteStdin(input));
  // With the pipe closed the backend sees the end of input and can send its final block. With the
  // pipe left open it goes on waiting for more data, which the tests of a blocked read need.
  if (close_input) backend.CloseStdin();
  EXPECT_TRUE(WaitUntil(ready));
  // The log shows library calls but not a blocked read, so a caller waiting for that state has to
  // allow it some time.
  std::this_thread::sleep_for(settle);
  backend.Signal(sig);
  Signalled end{backend.Wait(seconds(30)), ""};
  // Standard error is taken after the wait so that lines written while the backend shuts down are
  // included.
  end.err = backend.Stderr();
  EXPECT_TRUE(end.exit.exited) << "the backend did not exit";
  if (end.exit.exited) {
    EXPECT_EQ(end.exit.status, status);
  }
  return end;
}

// One input with the library calls it must cause. The lists are compared whole, so an extra send
// or close fails the case as well as a missing one.
struct BlockCase {
  const char* name;
  std::string input;
  std::vector<std::string> sends;   // offered/last of each send call
  std::vector<std::string> closes;  // abort flag of each close call
  int exit;
};

// A block holds at most 65535 bytes and the last flag marks the one that ends the input. The
// backend must therefore learn whether more follows before it sends a full block: 65535 bytes go
// out as "65535/1", but 65536 as "65535/0" and "1/1".
TEST(MorvbeJob, SplitsInputIntoBlocksWithOneFinalBlock) {
  // This has the length of a dummy job but one byte that is not zero, so it must print.
  std::string hundred_with_one(100, '\0');
  hundred_with_one[57] = 1;
  // 70000 bytes make a full block and 4465 more. The leading zeros check that a dummy job is known
  // by its whole input and not by its first 100 bytes.
  std::string zero_led = Pattern(70000);
  zero_led.replace(0, 100, std::string(100, '\0'));
  const std::vector<BlockCase> cases = {
      {"empty input", "", {}, {"0"}, 1},
      {"99 zero bytes", std::string(99, '\0'), {"99/1"}, {"0"}, 0},
      {"dummy job: 100 zero bytes", std::string(100, '\0'), {}, {"1"}, 0},
      {"100 bytes, one not zero", hundred_with_one, {"100/1"}, {"0"}, 0},
      {"101 zero bytes", std::string(101, '\0'), {"101/1"}, {"0"}, 0},
      {"exactly one block", Pattern(65535), {"65535/1"}, {"0"}, 0},
      {"one block and a byte", Pattern(65536), {"65535/0", "1/1"}, {"0"}, 0},
      {"two blocks", Pattern(2 * 65535), {"65535/0", "65535/1"}, {"0"}, 0},
      {"full block led by 100 zeros", zero_led, {"65535/0", "4465/1"}, {"0"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job;
    const auto run = job.RunExpecting(c.input, c.exit);
    EXPECT_EQ(Sends(job), c.sends);
    EXPECT_EQ(Closes(job), c.closes);
    // For the dummy job the input is not empty, yet none of it may reach the printer.
    EXPECT_EQ(job.Data(), c.sends.empty() ? "" : c.input);
    EXPECT_EQ(run.out, "");
    // Every later (0, 0) report is a repeat.
    EXPECT_EQ(MessageLines(run.err), std::vector<std::string>{kReadyLine});
    const auto calls = job.Calls();
    ASSERT_FALSE(calls.empty());
    // The library is shut down last, also when nothing was sent.
    EXPECT_EQ(calls.back(), "IOS_Terminate");
  }
}

TEST(MorvbeJob, CallsTheLibraryInOrderWithTheDestinationRecord) {
  Job job;
  const auto run = job.RunExpecting("hello", 0);
  // The whole log is compared, so a call added, dropped or moved fails here. The address holds the
  // URI's GUID with its bytes reversed: 08e05005a09f0a00 becomes 000a9fa00550e008.
  EXPECT_EQ(job.Calls(),
            (std::vector<std::string>{
                "QLX_Utl_createPrinterAddressFromDeviceURI uri=\"morvbe://Plotter "
                "(FW)/08e05005a09f0a00/?fw\" -> 0 type=\"FireWire\" address=hex:000a9fa00550e008",
                "IOS_Initialize -> 0",
                "QLX_Msg_GetErrMsg code=111042 language=0 -> 0 message=\"err 111042\"",
                "IOS_JobOpen handle_in=0 type=\"FireWire\" address=hex:000a9fa00550e008 "
                "reserved=0 -> 0 handle=1 status=0",
                "IOS_JobSend handle=1 offered=5 last=1 -> 0 taken=5 status=0",
                "IOS_JobClose handle=1 abort=0 -> 0 status=0",
                "IOS_Terminate",
            }));
}

TEST(MorvbeJob, PartialTakesAreOfferedAgainWithTheSameLastFlag) {
  // The first block shrinks with each take: 65535 - 60000 leaves 5535, a take of 0 offers 5535
  // again, and 5535 - 2000 leaves 3535, which goes whole. The final 4000 bytes lose one and 3999
  // are offered. The script has then run out and the double takes the rest.
  Job job(
      "IOS_JobSend take=60000\n"
      "IOS_JobSend take=0 result=10502 status=3\n"
      "IOS_JobSend take=2000\n"
      "IOS_JobSend take=all\n"
      "IOS_JobSend take=1\n");
  const std::string input = Pattern(65535 + 4000);
  const auto run = job.RunExpecting(input, 0);
  EXPECT_EQ(Sends(job), (std::vector<std::string>{"65535/0", "5535/0", "5535/0", "3535/0", "4000/1",
                                                  "3999/1"}));
  EXPECT_EQ(job.Data(), input);
  // A recoverable result inside a block is reported and then cleared by the next result;
  // the block's status 3 lingers until the next block starts again from (0, 0).
  EXPECT_EQ(MessageLines(run.err),
            (std::vector<std::string>{kReadyLine, "WARNING: recoverable: err 10502",
                                      "INFO: recovered: err 10502", kReadyLine, kReadyLine}));
}

TEST(MorvbeJob, WrongArgumentCountsDoNothingAndReturnMinus50) {
  for (size_t extra : {1u, 6u}) {  // argument counts 2 and 7
    SCOPED_TRACE(extra);
    Job job;
    auto options = job.Options();
    options.args.assign(extra, "x");
    const auto run = morv::test::Run(Program("morvbe"), options, "data");
    ASSERT_TRUE(run.exit.exited);
    // An exit status keeps the low 8 bits of the returned value: -50 + 256 = 206.
    EXPECT_EQ(run.exit.status, 206);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // The log file does not exist, so the double logged no call at all.
    EXPECT_FALSE(morv::test::Exists(job.LogPath()));
  }
}

TEST(MorvbeJob, BadDeviceURIsEndWithTheParameterErrorLine) {
  const std::vector<std::string> uris = {
      "morvbe://Plotter/?fw",                                        // no GUID
      "morvbe://Plotter/08e05005a09f0a0g/?fw",                       // bad hex digit
      "morvbe://Plotter/08e05005a09f0a0/?fw",                        // GUID too short
      "morvbe://" + std::string(64, 'n') + "/08e05005a09f0a00/?fw",  // name over 63 bytes
      "morvbe://Plot\xff/08e05005a09f0a00/?fw",                      // not UTF-8
      "morvbe://?fw",                                                // scheme and suffix overlap
      "morvbe:/?fw",
      "",
  };
  for (const auto& uri : uris) {
    // Both libraries must refuse the same URIs, otherwise tests against the double would accept
    // addresses that the real one rejects.
    for (bool use_double : {true, false}) {
      SCOPED_TRACE(uri + (use_double ? " (double)" : " (real library)"));
      Job job;
      auto options = job.Options(uri);
      // Without the double's folder on the loader's path the program runs with the real library,
      // which is why the call log is checked for the double alone.
      if (!use_double) options.env.erase("LD_LIBRARY_PATH");
      const auto run = morv::test::Run(Program("morvbe"), options, "data");
      ASSERT_TRUE(run.exit.exited);
      EXPECT_EQ(run.exit.status, 1);
      EXPECT_EQ(run.err, "ERROR: morvbe: z_ios_init failed:param err\n");
      if (use_double) {
        const auto calls = job.Calls();
        // Two calls mean that IOS_Initialize was not reached, while the shutdown still ran.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].rfind("QLX_Utl_createPrinterAddressFromDeviceURI", 0), 0u);
        EXPECT_EQ(calls[1], "IOS_Terminate");
      }
    }
  }
}

TEST(MorvbeJob, SetUpFailuresStopBeforeOpening) {
  struct Case {
    const char* script;
    const char* err;
  };
  // The first three scripts spoil the address lookup in its type, its address and its result, and
  // all end in the same line. A failing IOS_Initialize ends the job without any message.
  const std::vector<Case> cases = {
      {"QLX_Utl_createPrinterAddressFromDeviceURI type=null",
       "ERROR: morvbe: z_ios_init failed:param err\n"},
      {"QLX_Utl_createPrinterAddressFromDeviceURI address=null",
       "ERROR: morvbe: z_ios_init failed:param err\n"},
      {"QLX_Utl_createPrinterAddressFromDeviceURI result=-108",
       "ERROR: morvbe: z_ios_init failed:param err\n"},
      {"IOS_Initialize result=-1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Job job(c.script);
    const auto run = job.RunExpecting("data", 1);
    // All of standard error is compared here, so even the ready line and the "STATE:" lines must
    // be absent.
    EXPECT_EQ(run.err, c.err);
    EXPECT_TRUE(job.Calls("IOS_JobOpen").empty());
    ASSERT_FALSE(job.Calls().empty());
    EXPECT_EQ(job.Calls().back(), "IOS_Terminate");
  }
}

TEST(MorvbeJob, ReadErrorsEndTheTransferWithAnAbort) {
  // A folder as standard input: every read fails with EISDIR.
  morv::test::TempDir dir;
  Job job;
  auto options = job.Options();
  options.stdin_file = dir.path();
  const auto run = morv::test::Run(Program("morvbe"), options, "", seconds(30));
  ASSERT_TRUE(run.exit.exited);
  EXPECT_EQ(run.exit.status, 1);
  EXPECT_TRUE(job.Calls("IOS_JobSend").empty());
  // The exit status alone cannot tell a read error from empty input, as both give 1. The close
  // flag does: empty input closes with 0, a read error with 1.
  EXPECT_EQ(Closes(job), (std::vector<std::string>{"1"}));
}

TEST(MorvbeJob, CancelDuringABlockedReadAbortsTheJob) {
  // SIGTERM is the print system's cancel; SIGPIPE a printer gone, which fails the job.
  for (auto [sig, status] : {std::pair{SIGTERM, 0}, std::pair{SIGPIPE, 1}}) {
    SCOPED_TRACE(sig);
    Job job;
    // 200 ms to let it block in read.
    SignalWhen(
        job, Pattern(1000), false, [&] { return job.Logged("IOS_JobOpen"); }, sig, status,
        std::chrono::milliseconds(200));
    // The 1000 bytes are less than a block and the input is still open, so they are waiting in the
    // backend when the signal comes and must be dropped, not sent.
    EXPECT_TRUE(job.Calls("IOS_JobSend").empty());
    EXPECT_EQ(Closes(job), (std::vector<std::string>{"1"}));
    EXPECT_EQ(job.Calls().back(), "IOS_Terminate");
  }
}

TEST(MorvbeJob, CancelWhileABlockIsHalfSentEndsShort) {
  // The delay keeps the first send call running for 800 ms, so the signal arrives inside it. The
  // call then takes 1000 of the 5000 bytes.
  Job job("IOS_JobSend take=1000 delay=800\n");
  const std::string input = Pattern(5000);
  const auto end = SignalWhen(
      job, input, true, [&] { return job.Logged("# IOS_JobSend sleeping"); }, SIGTERM, 1);
  // The 4000 bytes left over are not offered again after the signal. Unlike a cancel before any
  // data were sent, this one exits with 1.
  EXPECT_EQ(Sends(job), (std::vector<std::string>{"5000/1"}));
  EXPECT_EQ(job.Data(), input.substr(0, 1000));
  EXPECT_EQ(Closes(job), (std::vector<std::string>{"1"}));
  // The block's report after cancellation is (0, 0) with the flag changed: two blanks.
  EXPECT_EQ(MessageLines(end.err), (std::vector<std::string>{kReadyLine, "  "}));
}

TEST(MorvbeJob, CancelWhileOpeningKeepsFailing) {
  struct Case {
    const char* script;
    std::vector<std::string> closes;
    bool param_error;
  };
  const std::vector<Case> cases = {
      // The handle stays 0: nothing to close.
      {"IOS_JobOpen result=10509 repeat=forever delay=20", {}, true},
      // A failing open that left a handle behind: that handle is aborted.
      {"IOS_JobOpen result=10509 handle=9 repeat=forever delay=20", {"1"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Job job(c.script);
    // Two logged opens show that the backend is already retrying when the signal arrives, so the
    // test covers leaving the retry loop and not just a first failure.
    const auto end = SignalWhen(
        job, "data", false, [&] { return job.Calls("IOS_JobOpen").size() >= 2; }, SIGTERM, 1);
    EXPECT_TRUE(job.Calls("IOS_JobSend").empty());
    EXPECT_EQ(Closes(job), c.closes);
    const auto err = MessageLines(end.err);
    // The next two checks index the lines, so a shorter output has to stop the test here.
    ASSERT_GE(err.size(), 2u);
    EXPECT_EQ(err[0], kReadyLine);
    EXPECT_EQ(err[1], "WARNING: recoverable: err 10509");
    // The comparison works both ways: the parameter error must be the last line when there is no
    // handle to close, and must not be when the leftover handle was aborted.
    EXPECT_EQ(err.back() == "ERROR: morvbe: z_ios_jobClose failed:param err", c.param_error);
    EXPECT_EQ(job.Calls().back(), "IOS_Terminate");
  }
}

TEST(MorvbeJob, CancelJustAfterANormalCloseStillAborts) {
  // The delay holds the normal close open for 800 ms so that the signal lands during it. The
  // cancel is then acted on with a second close that has the abort flag set, although the data
  // have already been delivered.
  Job job("IOS_JobClose delay=800\n");
  SignalWhen(
      job, "data", true, [&] { return job.Logged("# IOS_JobClose sleeping"); }, SIGTERM, 0);
  EXPECT_EQ(Closes(job), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(job.Data(), "data");
}

TEST(MorvbeJob, FailingClosesAreRetriedUntilOneSucceeds) {
  // A printer that does not answer the close yet: a condition that can clear.
  Job job("IOS_JobClose result=-3150 status=4 repeat=3\n");
  const auto run = job.RunExpecting("data", 0);
  // Three scripted failures and one success make four calls. The retries keep the abort flag at 0,
  // since the job itself was sent in full.
  EXPECT_EQ(Closes(job), (std::vector<std::string>{"0", "0", "0", "0"}));
  // Each attempt reports (0, status) then (its result, status); repeats are suppressed.
  const std::string warning = "WARNING: recoverable: err -3150";
  const std::string recovered = "INFO: recovered: err -3150";
  // Each of the three failures adds a warning, a recovered line and a ready line to the first
  // ready line: 1 + 3 * 3 = 10 lines.
  EXPECT_EQ(MessageLines(run.err),
            (std::vector<std::string>{kReadyLine, warning, recovered, kReadyLine, warning,
                                      recovered, kReadyLine, warning, recovered, kReadyLine}));
}

TEST(MorvbeJob, ResultsThatCanNeverSucceedEndTheJobAsAFailure) {
  // An empty error marks a result that fails the job without an error line of its own.
  struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> sends;
    std::vector<std::string> closes;
    std::string error;  // the one error line
  };
  // With two full blocks, stopping at once is visible: a failure in the first send leaves
  // "65535/0" as the single entry, and the second block is not offered.
  const std::string two_blocks = Pattern(2 * 65535);
  const std::vector<Case> cases = {
      {"open: connection type not served", "IOS_JobOpen result=10511", {}, {}, "err 10511"},
      {"open: bad reply, handle left behind",
       "IOS_JobOpen result=10553 handle=5",
       {},
       {"1"},
       "err 10553"},
      {"send: no space on the data node",
       "IOS_JobSend take=100 result=10559",
       {"65535/0"},
       {"1"},
       "err 10559"},
      {"send: bad reply mid-block",
       "IOS_JobSend take=0 result=10553",
       {"65535/0"},
       {"1"},
       "err 10553"},
      {"send: connection lost in the final block",
       "IOS_JobSend\nIOS_JobSend take=0 result=10550",
       {"65535/0", "65535/1"},
       {"1"},
       "err 10550"},
      {"send: bad parameter", "IOS_JobSend take=0 result=-50", {"65535/0"}, {"1"}, ""},
      {"close: bad reply",
       "IOS_JobClose result=10553",
       {"65535/0", "65535/1"},
       {"0", "1"},
       "err 10553"},
      {"close: job no longer held",
       "IOS_JobClose result=10513",
       {"65535/0", "65535/1"},
       {"0", "1"},
       "err 10513"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job(c.script);
    const auto run = job.RunExpecting(two_blocks, 1);
    EXPECT_EQ(Sends(job), c.sends);
    // The flags show how far the job got: no close without a handle, "1" alone when an open or a
    // send failed with a handle held, and "0" then "1" when the normal close itself failed.
    EXPECT_EQ(Closes(job), c.closes);
    // One error line, then nothing more: no retry, no parameter-error line.
    const auto lines = MessageLines(run.err);
    ASSERT_FALSE(lines.empty());
    // The result -50 is reported as two blanks, so the case without an error text expects that
    // line at the end.
    EXPECT_EQ(lines.back(), c.error.empty() ? "  " : "ERROR:  " + c.error) << run.err;
    // Counting over all lines also catches an error line written before the last one.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("ERROR:"); }),
              c.error.empty() ? 0 : 1)
        << run.err;
    EXPECT_EQ(job.Calls().back(), "IOS_Terminate");
  }
}

}  // namespace
