// SPDX-License-Identifier: Apache-2.0
// The user's service manager (systemd --user), reached on the session bus: starting a program
// as a unit of its own, outside the caller's sandbox, and giving a started process a scope of
// its own, as desktops do for the applications they start.
#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morv::platform {

class UserManager {
 public:
  /// The manager on the session bus, or nullptr (and a negative errno in *error) when there is
  /// no session bus or no manager on it.
  static std::unique_ptr<UserManager> Connect(int* error = nullptr);
  ~UserManager();
  UserManager(const UserManager&) = delete;
  UserManager& operator=(const UserManager&) = delete;

  /// Starts `path` with `argv` (argv[0] included, as exec gets it) and `environment` as the
  /// transient service "PREFIX-RANDOM.service", which ends when the process ends and is then
  /// forgotten. The manager makes the process, so none of the caller's sandbox applies to it.
  /// 0 and the start job's object path in *job, or a negative errno.
  int StartService(const std::string& prefix, const std::string& path,
                   const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment, std::string* job);
  /// Moves `pid` into the new scope "PREFIX-PID.scope". 0 and the start job's path in *job,
  /// or a negative errno.
  int MoveIntoScope(const std::string& prefix, pid_t pid, std::string* job);

  /// The manager's words for the last call that failed ("" when it said none).
  const std::string& error_text() const { return error_text_; }

  /// The bus descriptor: readable when Dispatch has something to do.
  int fd() const;
  /// Handles what arrived on the bus. 0 or a negative errno (the bus is lost).
  int Dispatch();
  /// The result of `job` ("done", "failed", "canceled", ...) once it has ended; for a service
  /// started by StartService the job ends when its process has ended.
  std::optional<std::string> JobResult(const std::string& job) const;
  /// Waits at most `timeout` for `job` to end (Dispatch and JobResult in a loop of its own,
  /// for a caller without a run loop). Its result, or nothing on time-out or a lost bus.
  std::optional<std::string> WaitForJob(const std::string& job, std::chrono::milliseconds timeout);
  /// Stops following `job`.
  void Forget(const std::string& job);

 private:
  UserManager() = default;
  // A StartTransientUnit call for unit `name`, its property array open.
  int NewStart(const std::string& name, const std::string& description, sd_bus_message** m);
  // Closes the property array, makes the call, and takes the job's path.
  int CallStart(sd_bus_message* m, std::string* job);
  static int OnJobRemoved(sd_bus_message* message, void* userdata, sd_bus_error* error);

  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  std::string error_text_;
  std::set<std::string> followed_;            // jobs this object started
  std::map<std::string, std::string> ended_;  // followed job path -> result
};

/// The environment variables a service manager sets for each process it starts itself; a
/// caller handing its environment on to StartService leaves these out.
bool IsManagerVariable(const std::string& assignment);

}  // namespace morv::platform
