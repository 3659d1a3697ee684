// SPDX-License-Identifier: Apache-2.0
// A private cupsd driving the built morvbe, with the FireWire printer simulator: the world of
// scripts/cups-world, started and stopped by it, plus the CUPS client programs and IPP queries
// a test needs.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/test_user.h"

namespace morv::test::cupsworld {

/// IPP job states (RFC 8011).
enum JobState {
  kJobPending = 3,
  kJobHeld = 4,
  kJobProcessing = 5,
  kJobStopped = 6,
  kJobCanceled = 7,
  kJobAborted = 8,
  kJobCompleted = 9,
};

/// One world: cupsd on 127.0.0.1 plus morv-fwsim, in a temporary folder.
class CupsWorld {
 public:
  /// Starts the world; `fwsim_args` go to the simulator (e.g. {"--printer", "N=G"}).
  /// started() tells whether it came up; the script's output is in start_output().
  explicit CupsWorld(const std::vector<std::string>& fwsim_args);
  ~CupsWorld();  // stops cupsd and the simulator by pid
  CupsWorld(const CupsWorld&) = delete;
  CupsWorld& operator=(const CupsWorld&) = delete;

  bool started() const { return started_; }
  const std::string& start_output() const { return start_output_; }
  /// A variable of the world (CUPS_SERVER, PORT, CUPSD_PID, FWSIM_JOBS, ERROR_LOG ...).
  std::string Var(const std::string& name) const;
  const std::string& dir() const { return dir_; }
  int port() const;

  /// Runs a CUPS client program (lp, lpadmin, lpinfo, cancel, lpstat) against this cupsd.
  morv::test::RunResult Client(const std::string& program, const std::vector<std::string>& args);
  /// One control command to the simulator ("busy 3", "vanish 100000", ...); true on "ok".
  bool Ctl(const std::vector<std::string>& command, std::string* reply = nullptr);

  /// Makes queue `name` on `device_uri` with the shipped queue description as a user does
  /// (lpadmin -m morv/morv-passthrough.ppd), enabled and accepting, with the given
  /// printer-error-policy; true on success.
  bool AddQueue(const std::string& name, const std::string& device_uri,
                const std::string& error_policy = "abort-job");
  /// Adds the preview queues' operation policy (tools/setup-queue) to cupsd.conf and has
  /// cupsd read it again; true once cupsd answers again.
  bool AddPreviewPolicy();
  /// Makes the preview queue `name` for `device_uri` as morv-setup-queue --preview does: the
  /// pass-through description with the preview mode option, every job held, the preview
  /// policy (added first when missing); true on success.
  bool AddPreviewQueue(const std::string& name, const std::string& device_uri);
  /// Submits `file` with lp to `queue` (extra lp arguments after it); the job id, or 0.
  int Print(const std::string& queue, const std::string& file,
            const std::vector<std::string>& extra = {});

  /// job-state of job `id` over IPP, 0 when it cannot be read.
  int GetJobState(int id);
  /// printer-state-message of `queue` over IPP ("" when unset or unreadable).
  std::string PrinterStateMessage(const std::string& queue);
  /// Waits until job `id` reaches a state of 7 or more; that state, or 0 on time-out.
  int WaitJobDone(int id, int timeout_seconds = 60);

  /// Number of the newest job the simulator has ended (its job-NNNN.end), 0 when none.
  int LastEndedJob() const;
  /// What the simulator stored for its job `n` (1-based): the data and the end line.
  std::string ReceivedData(int n) const;
  std::string ReceivedEnd(int n) const;
  /// The whole cupsd error_log.
  std::string ErrorLog() const;
  /// Pids of this world's backends and filters still running.
  std::vector<pid_t> RunningPrograms() const;

 private:
  std::string JobFile(int n, const char* ext) const;

  bool preview_policy_ = false;
  morv::test::TempDir tmp_;
  std::string dir_;
  std::map<std::string, std::string> vars_;
  std::string start_output_;
  bool started_ = false;
};

/// What the held-job and preview-agent tests share, made once per suite: the queue "plotter" and
/// its preview queue "plotter-preview" on the simulated printer Plotter, and two ordinary users
/// made for the test.
struct PreviewWorld {
  static constexpr char kPlotterUri[] = "morvbe://Plotter/0123456789abcdef/?fw";
  PreviewWorld(const std::string& first_user, const std::string& second_user);
  CupsWorld world;
  bool ready = false;  ///< both queues made
  morv::test::TestUser first;
  morv::test::TestUser second;
};

/// `size` bytes of a fixed pseudo-random pattern (seeded), so a test can compare byte for byte.
std::string PatternBytes(size_t size, unsigned seed);

}  // namespace morv::test::cupsworld
