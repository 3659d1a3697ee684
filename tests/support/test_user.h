// SPDX-License-Identifier: Apache-2.0
// An ordinary user made for one test (useradd) and removed with it (userdel), and programs run
// as that user through setpriv.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "tests/support/process.h"

namespace morv::test {

class TestUser {
 public:
  /// Makes a user named `prefix` plus the test's pid (no home, no login shell); made() tells
  /// whether it worked.
  explicit TestUser(const std::string& prefix);
  ~TestUser();  // userdel
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;

  bool made() const { return uid_ != 0; }
  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

  /// `options` for running `program` as this user (no supplementary groups): the program
  /// becomes setpriv's argument. Start it with Process("/usr/bin/setpriv", As(...)).
  ProcessOptions As(const std::string& program, ProcessOptions options) const;
  /// Runs `program` as this user to its end.
  RunResult Run(const std::string& program, ProcessOptions options,
                std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

 private:
  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace morv::test
