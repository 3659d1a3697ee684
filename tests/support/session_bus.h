// SPDX-License-Identifier: Apache-2.0
// A private D-Bus session bus for one test: dbus-daemon on a socket in the test's folder,
// stopped by its pid (SIGTERM) when the owner goes.
#pragma once

#include <memory>
#include <string>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace morv::test {

class SessionBus {
 public:
  /// Starts the daemon with its socket in `folder`; address() is empty when it failed.
  explicit SessionBus(const std::string& folder);
  /// Stops the daemon with SIGTERM and waits for it.
  ~SessionBus();

  /// The bus address for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

 private:
  std::unique_ptr<Process> daemon_;
  std::string address_;
};

}  // namespace morv::test
