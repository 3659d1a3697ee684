// SPDX-License-Identifier: Apache-2.0
#include "tests/support/test_user.h"

#include <pwd.h>
#include <unistd.h>

#include <thread>

namespace morv::test {
namespace {

// useradd and userdel take the account files' lock; another test may hold it for a moment.
constexpr int kLockAttempts = 20;
constexpr auto kLockRetry = std::chrono::milliseconds(250);

// Sleeps 250 ms after each locked attempt, so 20 attempts give up after about 5 seconds of
// sleeping.
bool RunAccountTool(const std::string& tool, const std::vector<std::string>& args) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    ProcessOptions options;
    options.args = args;
    const RunResult r = morv::test::Run(tool, options);
    if (r.exit.exited && r.exit.status == 0) return true;
    // Status 1 of useradd, 10 of userdel: the files were locked; anything else is final.
    if (!r.exit.exited || (r.exit.status != 1 && r.exit.status != 10)) return false;
    std::this_thread::sleep_for(kLockRetry);
  }
  return false;
}

}  // namespace

// The pid keeps test processes running at once from sharing a name: prefix "morvun" in process
// 4321 gives "morvun4321". On failure uid_ stays 0, which made() reports as no user.
TestUser::TestUser(const std::string& prefix) : name_(prefix + std::to_string(getpid())) {
  if (!RunAccountTool("/usr/sbin/useradd", {"--no-create-home", "--home-dir", "/nonexistent",
                                            "--shell", "/usr/sbin/nologin", "--user-group", name_}))
    return;
  if (const passwd* pw = getpwnam(name_.c_str())) {
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
  }
}

TestUser::~TestUser() {
  // Looks the name up instead of testing uid_, so the account is removed whenever it exists.
  if (getpwnam(name_.c_str()) != nullptr) RunAccountTool("/usr/sbin/userdel", {name_});
}

// Call only when made() is true, since ids still at 0 would mean root. The "--" ends setpriv's own
// options, so "-u" for /usr/bin/id reaches id: "--reuid=1001 --regid=1001 --clear-groups --
// /usr/bin/id -u".
ProcessOptions TestUser::As(const std::string& program, ProcessOptions options) const {
  std::vector<std::string> args = {"--reuid=" + std::to_string(uid_),
                                   "--regid=" + std::to_string(gid_), "--clear-groups", "--",
                                   program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  options.args = std::move(args);
  // Replaces USER and LOGNAME values the caller may have set.
  options.env["USER"] = name_;
  options.env["LOGNAME"] = name_;
  return options;
}

RunResult TestUser::Run(const std::string& program, ProcessOptions options,
                        std::chrono::milliseconds timeout) const {
  // Qualified because the member Run hides the free function.
  return morv::test::Run("/usr/bin/setpriv", As(program, std::move(options)), "", timeout);
}

}  // namespace morv::test
