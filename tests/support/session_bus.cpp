// SPDX-License-Identifier: Apache-2.0
#include "tests/support/session_bus.h"

#include <signal.h>

#include <chrono>

namespace morv::test {

// Starts a dbus-daemon on a socket path chosen beforehand and publishes that address only if the
// daemon prints something within 10 seconds.
SessionBus::SessionBus(const std::string& folder) {
  const std::string address = "unix:path=" + folder + "/bus";
  ProcessOptions options;
  // With --nofork the daemon stays the process started here, so the destructor's SIGTERM reaches
  // it.
  options.args = {"--session", "--nofork", "--print-address", "--address=" + address};
  daemon_ = std::make_unique<Process>("/usr/bin/dbus-daemon", std::move(options));
  // The address is printed once the daemon listens.
  if (daemon_->started() &&
      WaitUntil([&] { return !daemon_->Stdout().empty(); }, std::chrono::seconds(10))) {
    address_ = address;
  }
}

SessionBus::~SessionBus() {
  if (!daemon_->started()) return;
  daemon_->Signal(SIGTERM);
  daemon_->Wait(std::chrono::seconds(20));
}

}  // namespace morv::test
