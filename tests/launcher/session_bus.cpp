/*
 * Starts a dbus-daemon on a socket in the given folder and records the address only after the
 * daemon has printed something, so address_ stays unset when the start fails or ten seconds pass.
 */
#include "session_bus.h"

#include <chrono>

namespace launchertest {

SessionBus::SessionBus(const std::string& folder) {
  const std::string address = "unix:path=" + folder + "/bus";
  testsupport::ProcessOptions options;
  options.args = {"--session", "--nofork", "--print-address", "--address=" + address};
  daemon_ = std::make_unique<testsupport::Process>("/usr/bin/dbus-daemon", std::move(options));
  // The address is printed once the daemon listens.
  if (daemon_->started() && testsupport::WaitUntil([&] { return !daemon_->Stdout().empty(); },
                                                   std::chrono::seconds(10))) {
    address_ = address;
  }
}

}  // namespace launchertest
