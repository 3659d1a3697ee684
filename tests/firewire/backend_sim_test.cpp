// SPDX-License-Identifier: Apache-2.0
// The real backend and library printing to the FireWire printer simulator: byte-exact jobs,
// busy and stopped printers, and a printer that goes away mid-job.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;
using morv::test::Exists;
using morv::test::ReadFile;
using morv::test::TempDir;

// Runs the morvbe backend as a child process against a morv-fwsim simulator process and judges
// each job by exit status, standard error and the files under the jobs folder. The fixture starts
// the simulator before a test and stops it afterwards; both programs work under the same
// MORV_ROOT. A test may set up trouble through Ctl, prints, then waits in JobEnd for the job's
// record before it compares bytes. The simulator numbers jobs from 1 in the order they arrive, so
// the numbers a test expects depend on the order of its prints.
constexpr char kPrinter[] = "Sim Plotter (FW)";
constexpr char kGuid[] = "0123456789abcdef";
constexpr char kSecondPrinter[] = "Second Plotter";
constexpr char kSecondGuid[] = "08e05005a09f0a00";

std::string DeviceURI(const std::string& name, const std::string& guid) {
  return "morvbe://" + name + "/" + guid + "/?fw";
}

/// Writes `size` bytes of reproducible noise to `path`.
void WriteNoise(const std::string& path, size_t size, unsigned seed) {
  std::ofstream out(path, std::ios::binary);
  // The standard fixes the output of mt19937 for a given seed, so a failing job can be repeated
  // with the same bytes.
  std::mt19937 gen(seed);
  std::string chunk;
  while (size > 0) {
    // At most 1 MiB is held at a time, so even the 50 MiB job is never in memory whole. The chunk
    // never exceeds what is left, so the unsigned subtraction below ends exactly at 0. With size 0
    // the loop is skipped and an empty file remains.
    chunk.resize(std::min<size_t>(size, 1 << 20));
    for (char& c : chunk) c = static_cast<char>(gen());
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    size -= chunk.size();
  }
}

/// A backend's standard error without its "STATE:" lines.
std::string MessageText(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // getline drops the newline, so it is put back here; callers can compare the result with
    // complete lines.
    if (!line.starts_with("STATE: ")) out += line + "\n";
  }
  return out;
}

/// The "STATE:" lines of a backend's standard error.
std::vector<std::string> StateLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Lines keep their order and their prefix but lose the newline, so a test can compare the
    // whole sequence and notice a missing, extra or repeated state change.
    if (line.starts_with("STATE: ")) lines.push_back(line);
  }
  return lines;
}

/// True when both files hold the same bytes (read piecewise, for large jobs).
bool SameBytes(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::string ba(1 << 20, '\0'), bb(1 << 20, '\0');
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    // gcount is what the last read really delivered, so files of different length part here. Two
    // equal files of 100 bytes give 100 and 100 in the first pass, then 0 and 0 in the second,
    // which returns true. Two empty files are equal too.
    if (fa.gcount() != fb.gcount()) return false;
    if (ba.compare(0, fa.gcount(), bb, 0, fb.gcount()) != 0) return false;
    if (fa.gcount() == 0) return true;
  }
}

class BackendWithSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    if (morv_root_.empty()) morv_root_ = root_.path();
    morv::test::ProcessOptions options;
    options.env["MORV_ROOT"] = morv_root_;
    // The order of the printers sets their index: the first is printer 0 and appears as fw0, the
    // second is printer 1 and appears as fw1. Tests rely on these numbers in job records and
    // control commands.
    options.args = {"--jobs",    jobs(),
                    "--printer", std::string(kPrinter) + "=" + kGuid,
                    "--printer", std::string(kSecondPrinter) + "=" + kSecondGuid};
    sim_ = std::make_unique<morv::test::Process>(morv::test::Program("morv-fwsim"), options);
    // The control socket shows that the simulator is up; without this wait a test's first command
    // could come before there is anything to answer it. A failed assertion here skips the test
    // body, but TearDown still runs.
    ASSERT_TRUE(morv::test::WaitUntil([&] { return Exists(control()); }))
        << sim_->Stdout() << sim_->Stderr();
  }
  void TearDown() override {
    sim_->Signal(SIGTERM);
    const auto exit = sim_->Wait(10s);
    // Every test also checks here that the simulator lived through it: a crash or an exit status
    // other than 0 fails the test even when the job itself looked right.
    EXPECT_TRUE(exit.exited && exit.status == 0) << sim_->Stderr();
    // It withdraws what it published.
    EXPECT_FALSE(Exists(morv_root_ + "/run/MORV/IORegistry/fw0"));
  }

  std::string jobs() const { return morv_root_ + "/jobs"; }
  std::string control() const { return morv_root_ + "/jobs/control.sock"; }
  std::string Job(int n, const char* ext) const {
    char name[32];
    // The number is padded to four digits, so Job(1, "prn") ends in "/jobs/job-0001.prn".
    snprintf(name, sizeof name, "/job-%04d.%s", n, ext);
    return jobs() + name;
  }

  /// Sends one control command; its reply.
  std::string Ctl(const std::string& command) {
    morv::test::ProcessOptions options;
    options.args = {"ctl", control()};
    std::istringstream words(command);
    // Splits at white space, so "stop 1001 2" becomes three arguments after the socket path.
    for (std::string word; words >> word;) options.args.push_back(word);
    const auto run = morv::test::Run(morv::test::Program("morv-fwsim"), options);
    // Every command sent this way must succeed. Tests of refused commands start the program
    // themselves.
    EXPECT_EQ(run.exit.status, 0) << command << ": " << run.out << run.err;
    return run.out;
  }

  morv::test::ProcessOptions JobOptions(const std::string& uri = DeviceURI(kPrinter, kGuid)) {
    morv::test::ProcessOptions options;
    // CUPS hands a backend its device URI as argv[0], followed by job id, user, title, copies and
    // options. With no sixth argument for a file, the job is read from standard input.
    options.argv0 = uri;
    options.args = {"7", "user", "title", "1", ""};
    options.env["MORV_ROOT"] = morv_root_;
    options.unset_env.push_back("LD_LIBRARY_PATH");  // the real library, through RUNPATH
    // Tests compare the complete list of STATE lines, so reasons inherited from the environment of
    // the test run must not reach the backend.
    options.unset_env.push_back("PRINTER_STATE_REASONS");
    return options;
  }

  /// Runs the backend on the file `input`.
  morv::test::RunResult Print(const std::string& input,
                              const std::string& uri = DeviceURI(kPrinter, kGuid)) {
    auto options = JobOptions(uri);
    options.stdin_file = input;
    return morv::test::Run(morv::test::Program("morvbe"), options, "", 120s);
  }

  /// Waits for the record of job `n`.
  std::string JobEnd(int n) {
    // Backend and simulator are separate processes, so the backend may have exited before the
    // record is written.
    morv::test::WaitUntil([&] { return Exists(Job(n, "end")); }, 10s);
    return ReadFile(Job(n, "end"));
  }

  // Declared before sim_ and so destroyed after it: the folder object outlives the process that
  // works in it.
  TempDir root_;
  std::string morv_root_;  // the test root of simulator and backend; root_ unless set first
  std::unique_ptr<morv::test::Process> sim_;
};

TEST_F(BackendWithSimulator, JobsArriveByteForByte) {
  // A record holds the outcome, the bytes stored and the printer index: 2 * 65535 bytes to the
  // first printer give "completed 131070 0". The sizes 65535 and 65536 test both sides of the
  // 16-bit limit.
  struct Case {
    size_t size;
    bool zeros;
    int exit_status;
    const char* end;  // the job record
  } cases[] = {
      {0, false, 1, "completed 0 0\n"},  // no data: opened and closed, nothing stored
      {100, true, 0, "aborted 0 0\n"},   // the dummy job: nothing sent, aborted
      {100, false, 0, "completed 100 0\n"},
      {65535, false, 0, "completed 65535 0\n"},
      {65536, false, 0, "completed 65536 0\n"},
      {2 * 65535, false, 0, "completed 131070 0\n"},
      {50u << 20, false, 0, "completed 52428800 0\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Counts the prints and so doubles as the simulator's job number. This works because every
    // case leaves a record, even the empty and the aborted one.
    ++n;
    SCOPED_TRACE(std::to_string(c.size) + (c.zeros ? " zero bytes" : " bytes"));
    const std::string input = root_ / ("in-" + std::to_string(n));
    if (c.zeros) {
      morv::test::WriteFile(input, std::string(c.size, '\0'));
    } else {
      WriteNoise(input, c.size, static_cast<unsigned>(n));
    }
    const auto run = Print(input);
    EXPECT_TRUE(run.exit.exited) << run.err;
    EXPECT_EQ(run.exit.status, c.exit_status) << run.err;
    EXPECT_EQ(JobEnd(n), c.end);
    // Only the empty job's record starts with "completed 0"; the other completed counts begin with
    // another digit. Together with the zero-byte job these are the cases that must leave no data
    // file.
    if (std::string(c.end).starts_with("completed 0") || c.zeros) {
      EXPECT_FALSE(Exists(Job(n, "prn")));
    } else {
      EXPECT_TRUE(SameBytes(input, Job(n, "prn")));
    }
    // Holds for the empty job as well: it exits with 1 but prints no error line.
    EXPECT_EQ(run.err.find("ERROR:"), std::string::npos) << run.err;
    unlink(input.c_str());
  }
}

TEST_F(BackendWithSimulator, JobGoesToThePrinterOfItsGuid) {
  const std::string input = root_ / "in";
  WriteNoise(input, 1000, 7);
  const auto run = Print(input, DeviceURI(kSecondPrinter, kSecondGuid));
  EXPECT_EQ(run.exit.status, 0) << run.err;
  EXPECT_EQ(JobEnd(1), "completed 1000 1\n");  // printer index 1
}

TEST_F(BackendWithSimulator, BusyPrinterWarnsThenRecoversAndTheJobCompletes) {
  const std::string input = root_ / "in";
  WriteNoise(input, 200000, 3);
  // Sent before the backend starts, so the job meets the busy printer when it opens, not while
  // data flows.
  Ctl("busy 3");
  const auto run = Print(input);
  EXPECT_EQ(run.exit.status, 0) << run.err;
  const size_t warning =
      run.err.find("WARNING: recoverable: The printer is busy. The job waits.\n");
  const size_t recovered = run.err.find("INFO: recovered: The printer is busy. The job waits.\n");
  // Both lines must be found before their order is compared: npos is the largest size_t, so a
  // missing recovery line would otherwise pass the check below.
  ASSERT_NE(warning, std::string::npos) << run.err;
  ASSERT_NE(recovered, std::string::npos) << run.err;
  EXPECT_LT(warning, recovered);
  EXPECT_EQ(JobEnd(1), "completed 200000 0\n");
  EXPECT_TRUE(SameBytes(input, Job(1, "prn")));
}

TEST_F(BackendWithSimulator, PrinterStatusShowsInARecoverableLine) {
  const std::string input = root_ / "in";
  WriteNoise(input, 70000, 4);
  // Stopped before the job: the open waits with the printer's status.
  Ctl("stop 1001 2");
  auto run = Print(input);
  EXPECT_EQ(run.exit.status, 0) << run.err;
  EXPECT_NE(run.err.find("WARNING: recoverable: Paper out. Load paper.\n"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("INFO: recovered: "), std::string::npos) << run.err;
  EXPECT_EQ(JobEnd(1), "completed 70000 0\n");
  // The exact list also proves that one line clears both reasons together, once the printer can be
  // reached and has paper again.
  EXPECT_EQ(StateLines(run.err),
            (std::vector<std::string>{"STATE: +connecting-to-device", "STATE: +media-empty-error",
                                      "STATE: -connecting-to-device,media-empty-error"}));

  // A warning status while printing: reported, and the data keeps flowing.
  Ctl("warn 1004");
  // A warning does not hold up the open, so connecting-to-device is cleared before the ink reason
  // is set, unlike in the stopped case above.
  run = Print(input);
  EXPECT_EQ(run.exit.status, 0) << run.err;
  EXPECT_NE(run.err.find("WARNING: recoverable: Ink is low.\n"), std::string::npos) << run.err;
  EXPECT_EQ(JobEnd(2), "completed 70000 0\n");
  // Still low when the job ends: the reason stays for CUPS to show.
  EXPECT_EQ(StateLines(run.err), (std::vector<std::string>{"STATE: +connecting-to-device",
                                                           "STATE: -connecting-to-device",
                                                           "STATE: +marker-supply-low-warning"}));
}

TEST_F(BackendWithSimulator, AWarningSetsItsReasonOnceAndClearsItOnce) {
  auto options = JobOptions();
  options.stdin_pipe = true;
  morv::test::Process backend(morv::test::Program("morvbe"), options);
  const std::string chunk(70000, 'w');
  ASSERT_TRUE(backend.WriteStdin(chunk));
  // The data file shows that the job is open and its bytes are arriving, so the warning sent next
  // falls in the middle of the job.
  ASSERT_TRUE(morv::test::WaitUntil([&] { return Exists(Job(1, "prn")); }));
  Ctl("warn 1004 2");
  // Data keep coming while the warning lasts and after it: every block meets the printer.
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(backend.WriteStdin(chunk));
    // The pauses stretch the 40 blocks over at least 4 seconds, so that some blocks arrive during
    // the warning and others after it.
    std::this_thread::sleep_for(100ms);
  }
  // End of input is what ends the job; while the pipe is open, more data could follow.
  backend.CloseStdin();
  const auto exit = backend.Wait(60s);
  EXPECT_EQ(exit.status, 0) << backend.Stderr();
  EXPECT_NE(backend.Stderr().find("WARNING: recoverable: Ink is low.\n"), std::string::npos);
  // The reason is set once and cleared once, however many blocks are sent in between.
  EXPECT_EQ(StateLines(backend.Stderr()),
            (std::vector<std::string>{
                "STATE: +connecting-to-device", "STATE: -connecting-to-device",
                "STATE: +marker-supply-low-warning", "STATE: -marker-supply-low-warning"}));
  // The first block and the 40 in the loop make 41 * 70000 = 2870000 bytes.
  EXPECT_EQ(JobEnd(1), "completed 2870000 0\n");
}

TEST_F(BackendWithSimulator, PrinterPausingMidJobWarnsAndTheJobCompletes) {
  auto options = JobOptions();
  options.stdin_pipe = true;
  morv::test::Process backend(morv::test::Program("morvbe"), options);
  std::mt19937 gen(5);
  std::string data(400000, '\0');
  for (char& c : data) c = static_cast<char>(gen());
  ASSERT_TRUE(backend.WriteStdin(data.data(), 200000));
  // The first half must have reached the printer before it turns busy. Otherwise the open would
  // wait and the backend would report a busy printer, not a paused job.
  ASSERT_TRUE(morv::test::WaitUntil([&] { return Exists(Job(1, "prn")); }));
  Ctl("busy 2");
  ASSERT_TRUE(backend.WriteStdin(data.data() + 200000, 200000));
  backend.CloseStdin();
  const auto exit = backend.Wait(60s);
  EXPECT_EQ(exit.status, 0) << backend.Stderr();
  EXPECT_NE(backend.Stderr().find("WARNING: recoverable: The printer has paused the job.\n"),
            std::string::npos)
      << backend.Stderr();
  EXPECT_NE(backend.Stderr().find("INFO: recovered: The printer has paused the job.\n"),
            std::string::npos);
  EXPECT_EQ(JobEnd(1), "completed 400000 0\n");
  // The pause must neither lose nor repeat bytes where the two halves meet.
  EXPECT_EQ(ReadFile(Job(1, "prn")), data);
}

TEST_F(BackendWithSimulator, PrinterGoingAwayMidJobEndsTheJobWithFailure) {
  const std::string input = root_ / "in";
  WriteNoise(input, 20u << 20, 6);
  // The printer goes after 1000000 bytes, well inside the job of 20 MiB (20971520 bytes).
  Ctl("vanish 1000000");
  const auto start = std::chrono::steady_clock::now();
  const auto run = Print(input);
  EXPECT_FALSE(run.exit.timed_out);
  EXPECT_TRUE(run.exit.exited);
  EXPECT_EQ(run.exit.status, 1) << run.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);  // a hang guard only
  // Only the outcome is compared; the number of bytes stored before the break is left open.
  EXPECT_EQ(JobEnd(1).substr(0, 8), "aborted ");
  EXPECT_FALSE(Exists(morv_root_ + "/run/MORV/IORegistry/fw0/unit0/lun0/data"));

  // Back again, it takes the next job.
  Ctl("return");
  const std::string small = root_ / "small";
  WriteNoise(small, 5000, 8);
  EXPECT_EQ(Print(small).exit.status, 0);
  EXPECT_EQ(JobEnd(2), "completed 5000 0\n");
}

TEST_F(BackendWithSimulator, PrinterGoingAwayNearTheEndIsAFailureNotAPrint) {
  // Gone within the last few KiB of a 4 MiB job: the job's last blocks may already sit in the
  // socket, so only the close can notice; the printer never confirmed the job.
  const std::string input = root_ / "in";
  WriteNoise(input, 4u << 20, 10);
  // 4 MiB are 4194304 bytes, so the printer goes with 304, 64 or 1 byte of the job still to come.
  for (const char* offset : {"4194000", "4194240", "4194303"}) {
    SCOPED_TRACE(offset);
    Ctl(std::string("vanish ") + offset);
    const auto run = Print(input);
    EXPECT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.status, 1) << run.err;
    EXPECT_NE(run.err.find("ERROR:  The connection to the printer was lost.\n"), std::string::npos)
        << run.err;
    // Needed before the next pass, which prints to the same printer again.
    Ctl("return");
  }
  EXPECT_EQ(JobEnd(1).substr(0, 8), "aborted ");
  EXPECT_EQ(JobEnd(2).substr(0, 8), "aborted ");
  EXPECT_EQ(JobEnd(3).substr(0, 8), "aborted ");
}

TEST_F(BackendWithSimulator, InvalidFramesEndTheJobWithOneErrorLine) {
  // The record and the exit status can disagree: with junk in answer to the close, the simulator
  // has the whole job and records it as completed, yet the backend must fail because it got no
  // valid confirmation.
  struct Case {
    const char* command;
    const char* end;  // the job record's first word
  } cases[] = {
      {"junk 1000000", "aborted "},  // mid-job
      {"junk close", "completed "},  // in answer to the close
  };
  const std::string input = root_ / "in";
  WriteNoise(input, 3u << 20, 11);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Ctl(c.command);
    const auto run = Print(input);
    EXPECT_FALSE(run.exit.timed_out);
    EXPECT_EQ(run.exit.status, 1) << run.err;
    // Comparing the whole text, with the STATE lines taken out, also rules out a second error
    // line.
    EXPECT_EQ(MessageText(run.err), "INFO:  Ready\nERROR:  The printer sent an invalid reply.\n");
    EXPECT_TRUE(JobEnd(++n).starts_with(c.end)) << JobEnd(n);
  }
}

TEST_F(BackendWithSimulator, ControlCommandsAreCheckedAndWithdrawalIsVisible) {
  morv::test::ProcessOptions options;
  // Ctl expects success, so the refused commands here are run directly.
  options.args = {"ctl", control(), "fly", "away"};
  auto run = morv::test::Run(morv::test::Program("morv-fwsim"), options);
  EXPECT_EQ(run.exit.status, 1);
  EXPECT_EQ(run.out, "error: unknown command fly\n");
  // Each of these goes in as a single argument, spaces included. They cover a missing number, a
  // word in place of a number, a printer index that does not exist and a negative offset.
  for (const char* bad : {"busy", "stop x", "printer=7 ready", "vanish -1"}) {
    options.args = {"ctl", control(), bad};
    run = morv::test::Run(morv::test::Program("morv-fwsim"), options);
    EXPECT_EQ(run.exit.status, 1) << bad;
    EXPECT_TRUE(run.out.starts_with("error: ")) << bad << ": " << run.out;
  }
  // The prefix picks the printer. Without it a command goes to printer 0, as the "stop 1002" below
  // shows.
  Ctl("printer=1 vanish");
  EXPECT_FALSE(Exists(morv_root_ + "/run/MORV/IORegistry/fw1"));
  EXPECT_EQ(Ctl("status"),
            "printer=0 ready 0 published jobs=0\nprinter=1 ready 0 withdrawn jobs=0\nok\n");
  Ctl("stop 1002");
  EXPECT_EQ(Ctl("status"),
            "printer=0 stop 1002 published jobs=0 reason=media-jam-error\n"
            "printer=1 ready 0 withdrawn jobs=0\nok\n");
  // Run without job arguments, a CUPS backend lists its devices; the withdrawn printer must not be
  // among them.
  morv::test::ProcessOptions list;
  list.env["MORV_ROOT"] = morv_root_;
  EXPECT_EQ(morv::test::Run(morv::test::Program("morvbe"), list).out.find(kSecondPrinter),
            std::string::npos);
}

// A root deep enough that the data and control sockets' paths do not fit a socket address.
class BackendWithSimulatorDeepRoot : public BackendWithSimulator {
 protected:
  void SetUp() override {
    morv_root_ = root_.path();
    while (morv_root_.size() < 120) morv_root_ += "/a-rather-long-folder-name";
    // The path must be complete and exist before the base SetUp runs, which keeps a root that is
    // already set and starts the simulator in it.
    ASSERT_TRUE(morv::test::MakeDirs(morv_root_));
    BackendWithSimulator::SetUp();
  }
};

TEST_F(BackendWithSimulatorDeepRoot, PrintsThroughSocketsWithLongPaths) {
  // Checks the premise of the test: a Unix socket address on Linux has room for 108 bytes of path.
  // A root of at least 120 characters plus "/jobs/control.sock" gives 138 or more.
  ASSERT_GE(control().size(), 108u);
  const std::string input = root_ / "in";
  WriteNoise(input, 100000, 9);
  const auto run = Print(input);
  EXPECT_EQ(run.exit.status, 0) << run.err;
  EXPECT_EQ(JobEnd(1), "completed 100000 0\n");
  EXPECT_TRUE(SameBytes(input, Job(1, "prn")));
}

}  // namespace
