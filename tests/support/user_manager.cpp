// SPDX-License-Identifier: Apache-2.0
#include "tests/support/user_manager.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/files.h"

namespace morv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kSystemd[] = "/lib/systemd/systemd";

// The cgroup hierarchies a manager needs: the unified one, and on a hybrid layout also the
// named systemd one.
std::vector<std::string> CgroupRoots() {
  if (Exists("/sys/fs/cgroup/cgroup.controllers")) return {"/sys/fs/cgroup"};
  if (Exists("/sys/fs/cgroup/unified/cgroup.controllers") &&
      Exists("/sys/fs/cgroup/systemd/cgroup.procs")) {
    return {"/sys/fs/cgroup/unified", "/sys/fs/cgroup/systemd"};
  }
  return {};
}

// Removes a cgroup and the ones below it (each must be empty of processes by then).
void RemoveCgroup(const fs::path& dir) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) RemoveCgroup(entry.path());
  }
  rmdir(dir.c_str());
}

}  // namespace

UserManagerWorld::UserManagerWorld(const TestUser& user, const std::string& home)
    : user_(user), home_(home) {
  if (geteuid() != 0 || !user.made()) {
    why_ = "needs root and a test user";
    return;
  }
  if (!Exists(kSystemd)) {
    why_ = std::string("no ") + kSystemd;
    return;
  }
  const std::vector<std::string> roots = CgroupRoots();
  if (roots.empty()) {
    why_ = "no cgroup hierarchy to delegate";
    return;
  }
  const std::string name = "morvtest-" + std::to_string(getpid()) + "-" + user.name();
  std::vector<std::string> procs;
  for (const std::string& root : roots) {
    const std::string dir = root + "/" + name;
    if (mkdir(dir.c_str(), 0755) != 0) {
      why_ = "cannot make the cgroup " + dir;
      return;
    }
    cgroups_.push_back(dir);
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
      (void)!chown(entry.path().c_str(), user.uid(), user.gid());
    }
    (void)!chown(dir.c_str(), user.uid(), user.gid());
    procs.push_back(dir + "/cgroup.procs");
  }
  std::string templ = "/run/morvtest-runtime.XXXXXX";
  if (mkdtemp(templ.data()) == nullptr || chown(templ.c_str(), user.uid(), user.gid()) != 0) {
    why_ = "cannot make the runtime folder";
    return;
  }
  runtime_ = templ;

  // The shell moves itself into the delegated cgroups and gives the manager what a login on
  // a system booted with systemd has: the /run/systemd of such a system, the runtime folder at
  // /run/user/UID (where the manager looks for some of its own files whatever its
  // XDG_RUNTIME_DIR says; the test reaches the same folder at runtime_dir()), and a /tmp open
  // to all (private /tmp folders of units are made there); then it becomes the manager.
  ProcessOptions options;
  options.args = {
      "--mount",
      "--propagation",
      "private",
      "--",
      "/bin/sh",
      "-c",
      "set -e\n"
      "for f in $1; do echo $$ > \"$f\"; done\n"
      "mount -t tmpfs -o mode=0755 tmpfs /run/systemd\n"
      "mkdir /run/systemd/system /run/systemd/unit-root\n"
      "mount -t tmpfs -o mode=0755 tmpfs /run/user\n"
      "mkdir /run/user/\"$2\"\n"
      "mount --bind \"$5\" /run/user/\"$2\"\n"
      "mount -t tmpfs -o mode=1777 tmpfs /tmp\n"
      "exec setpriv --reuid=\"$2\" --regid=\"$3\" --init-groups -- env -i HOME=\"$4\" "
      "XDG_RUNTIME_DIR=/run/user/\"$2\" USER=\"$6\" LOGNAME=\"$6\" PATH=/usr/bin:/bin " +
          std::string(kSystemd) + " --user",
      "sh"};
  std::string joined;
  for (const std::string& p : procs) joined += (joined.empty() ? "" : " ") + p;
  options.args.insert(options.args.end(),
                      {joined, std::to_string(user.uid()), std::to_string(user.gid()), home_,
                       runtime_, user.name()});
  manager_ = std::make_unique<Process>("/usr/bin/unshare", options);
  std::string state;
  started_ = WaitUntil(
      [&] {
        if (!manager_->Running()) return true;
        // (is-system-running says "offline" on a machine not booted with systemd.)
        const RunResult r = Systemctl({"show", "--property=SystemState", "--value"});
        state = r.out + r.err;
        return r.out.starts_with("running") || r.out.starts_with("degraded");
      },
      30s);
  started_ = started_ && manager_->Running();
  if (!started_) why_ = "the manager did not come up (" + state + "): " + manager_->Stderr();
}

UserManagerWorld::~UserManagerWorld() {
  if (manager_) {
    manager_->Signal(SIGTERM);
    if (!manager_->Wait(30s).exited) {
      manager_->Signal(SIGKILL);
      manager_->Wait(10s);
    }
  }
  // What the manager started ends with it; the cgroups are empty once it has gone.
  for (const std::string& dir : cgroups_) {
    WaitUntil(
        [&] {
          RemoveCgroup(dir);
          return !Exists(dir);
        },
        10s);
  }
  if (!runtime_.empty()) RemoveAll(runtime_);
}

RunResult UserManagerWorld::Systemctl(const std::vector<std::string>& args) const {
  ProcessOptions options;
  options.args = {"--user", "--no-pager"};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.env = {{"XDG_RUNTIME_DIR", runtime_}, {"HOME", home_}};
  options.unset_env = {"DBUS_SESSION_BUS_ADDRESS"};
  return user_.Run("/usr/bin/systemctl", options, 30s);
}

pid_t UserManagerWorld::MainPid(const std::string& unit) const {
  const RunResult r = Systemctl({"show", "--property=MainPID", "--value", unit});
  return static_cast<pid_t>(std::atol(r.out.c_str()));
}

}  // namespace morv::test
