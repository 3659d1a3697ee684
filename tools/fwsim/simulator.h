// SPDX-License-Identifier: Apache-2.0
// The simulated FireWire printers: published in the I/O registry folder tree as the driver does,
// serving the framed protocol on each printer's data socket, storing every job, and obeying
// the control socket (see main.cpp for the commands).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"
#include "tools/fwsim/wire.h"

namespace morv::sim {

using Clock = std::chrono::steady_clock;

// One host connection to a printer's data socket.
struct Connection {
  enum class Phase { kAwaitOpen, kPending, kActive, kDone };

  platform::UniqueFD fd;
  Phase phase = Phase::kAwaitOpen;
  // Frame parsing: header bytes gathered so far, then payload bytes still due.
  std::array<uint8_t, kHeaderSize> header{};
  size_t header_have = 0;
  uint8_t frame_type = 0;
  uint64_t payload_left = 0;
  // The job, once active.
  unsigned job = 0;
  platform::UniqueFD job_file;
  uint64_t bytes = 0;
  // Last state told to this host, so changes are sent once.
  std::optional<std::pair<uint32_t, uint32_t>> told;
};

struct Printer {
  std::string name;
  std::array<uint8_t, 8> guid{};
  std::string guid_text;
  std::string entry;  // the device entry folder while published
  platform::UniqueFD listener;
  std::vector<std::unique_ptr<Connection>> connections;
  // Commanded state.
  uint32_t state = kStateReady;
  uint32_t code = 0;
  std::optional<Clock::time_point> state_until;
  std::optional<uint64_t> vanish_after;
  std::optional<uint64_t> junk_after;
  bool junk_close = false;
  unsigned jobs_stored = 0;
};

/// The simulated printers of one registry, their data sockets and the control socket.
class Simulator {
 public:
  /// Host bytes read at once.
  static constexpr size_t kReadChunk = 64 * 1024;
  /// Longest control command line.
  static constexpr size_t kMaxControlLine = 1024;

  Simulator(std::string registry, std::string jobs_dir, std::string control)
      : registry_(std::move(registry)),
        jobs_dir_(std::move(jobs_dir)),
        control_path_(std::move(control)) {}

  /// Adds the printer of a "NAME=GUID" argument; false when it is no such argument.
  bool AddPrinter(const std::string& printer_arg);
  /// Publishes the printers and serves them until told to quit or stopped by SIGTERM or
  /// SIGINT; the exit status.
  int Run();

 private:
  bool Publish(size_t index);
  void Withdraw(size_t index);
  void Accept(size_t index);
  void Serve(size_t index, Connection* conn);
  bool HandleFrameStart(size_t index, Connection* conn);
  bool HandleFrameEnd(size_t index, Connection* conn);
  void EndJob(size_t index, Connection* conn, bool completed);
  void Advance(size_t index);
  void Tell(Connection* conn, uint32_t state, uint32_t code);
  void SendJunk(size_t index, Connection* conn);
  bool Send(Connection* conn, uint8_t type, const uint8_t* payload, uint32_t length);
  bool Paused(const Printer& p) const { return p.state == kStateBusy || p.state == kStateStopped; }
  void Control();
  std::string Command(const std::string& line);
  void Expire();
  void Shutdown();
  unsigned NextJobNumber();

  std::string registry_;
  std::string jobs_dir_;
  std::string control_path_;
  platform::UniqueFD control_;
  std::vector<Printer> printers_;
  unsigned next_job_ = 1;
  bool quit_ = false;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kReadChunk);
};

}  // namespace morv::sim
