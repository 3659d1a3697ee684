// SPDX-License-Identifier: Apache-2.0
// A service manager of a test user's own (systemd --user), started for one test as a login
// would start it: a cgroup delegated to the user, a runtime folder, the session bus from
// dbus-user-session. It runs in a mount namespace of its own in which /run/systemd holds what
// a system booted with systemd has there (the marker of a systemd boot and the folder in
// which units get their private root), so it also runs where the machine was not booted with
// systemd. Needs root and a cgroup hierarchy it can delegate.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_user.h"

namespace morv::test {

class UserManagerWorld {
 public:
  /// Starts the manager for `user`, whose home is `home` (made beforehand, the user's own).
  UserManagerWorld(const TestUser& user, const std::string& home);
  ~UserManagerWorld();
  UserManagerWorld(const UserManagerWorld&) = delete;
  UserManagerWorld& operator=(const UserManagerWorld&) = delete;

  /// True once the manager answers; else why() says what failed.
  bool started() const { return started_; }
  const std::string& why() const { return why_; }
  pid_t pid() const { return manager_ ? manager_->pid() : 0; }
  const std::string& runtime_dir() const { return runtime_; }

  /// Runs systemctl --user with `args` as the user.
  RunResult Systemctl(const std::vector<std::string>& args) const;
  /// The unit's main process, 0 when it has none.
  pid_t MainPid(const std::string& unit) const;

 private:
  const TestUser& user_;
  std::string home_;
  std::string runtime_;
  std::vector<std::string> cgroups_;
  std::unique_ptr<Process> manager_;
  bool started_ = false;
  std::string why_;
};

}  // namespace morv::test
