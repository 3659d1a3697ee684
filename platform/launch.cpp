// SPDX-License-Identifier: Apache-2.0
// Starting an application bundle detached.
#include "platform/launch.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/bundle.h"
#include "platform/unique_fd.h"

namespace morv::platform {

namespace {

/// Exit status of the intermediate process when it could not start the application.
constexpr int kIntermediateFailed = 127;

/// What the processes after fork tell the caller through the pipe.
struct Report {
  int error;
  pid_t pid;
};

/// Writes all of `report` to `fd`; in a child after fork, so system calls only.
void SendReport(int fd, const Report& report) {
  const char* p = reinterpret_cast<const char*>(&report);
  size_t left = sizeof report;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

/// The application's process: plain signals, standard streams on /dev/null, every other
/// descriptor closed at exec, then exec of the checked file through its descriptor. Reports
/// the exec error on `report_fd` if it fails.
[[noreturn]] void ExecApplication(const char* executable, int executable_fd, int report_fd) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction plain = {};
  plain.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &plain, nullptr);

  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) {
    SendReport(report_fd, Report{errno, 0});
    _exit(kIntermediateFailed);
  }
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (null_fd != fd) ::dup2(null_fd, fd);
  }
  if (null_fd > STDERR_FILENO) ::close(null_fd);
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);

  char* const argv[] = {const_cast<char*>(executable), nullptr};
  ::execveat(executable_fd, "", argv, environ, AT_EMPTY_PATH);
  if (errno == ENOENT) {
    // A script: its interpreter reads it through /dev/fd, so the descriptor must stay open.
    ::fcntl(executable_fd, F_SETFD, 0);
    ::execveat(executable_fd, "", argv, environ, AT_EMPTY_PATH);
  }
  SendReport(report_fd, Report{errno, 0});
  _exit(kIntermediateFailed);
}

}  // namespace

int StartApplicationBundle(const std::string& bundle_path, pid_t* pid) {
  std::optional<Bundle> bundle = Bundle::Open(bundle_path);
  std::string executable;
  UniqueFD executable_fd;
  if (bundle) executable_fd = bundle->OpenExecutable(&executable);
  if (!executable_fd) return -ENOENT;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -errno;
  UniqueFD read_end(fds[0]), write_end(fds[1]);

  // Two forks: the intermediate process makes a new session and leaves at once, so the
  // application is nobody's child here and never becomes our zombie.
  const pid_t intermediate = ::fork();
  if (intermediate < 0) return -errno;
  if (intermediate == 0) {
    ::close(read_end.get());
    if (::setsid() < 0) {
      SendReport(write_end.get(), Report{errno, 0});
      _exit(kIntermediateFailed);
    }
    const pid_t app = ::fork();
    if (app < 0) {
      SendReport(write_end.get(), Report{errno, 0});
      _exit(kIntermediateFailed);
    }
    if (app == 0) ExecApplication(executable.c_str(), executable_fd.get(), write_end.get());
    SendReport(write_end.get(), Report{0, app});
    _exit(0);
  }
  write_end.reset();

  int status = 0;
  while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }

  // The intermediate process reports the new pid; the application's exec closes the pipe
  // (close-on-exec) with nothing written, or writes its error. Both write whole records
  // (atomic on a pipe) in either order; end of file means every writer is gone.
  int error = 0;
  pid_t started = 0;
  Report report;
  size_t got = 0;
  for (;;) {
    ssize_t n = ::read(read_end.get(), reinterpret_cast<char*>(&report) + got, sizeof report - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    if (got < sizeof report) continue;
    got = 0;
    if (report.error != 0 && error == 0) error = report.error;
    if (report.pid != 0) started = report.pid;
  }
  if (error != 0) return -error;
  if (started == 0) return -ECHILD;
  if (pid != nullptr) *pid = started;
  return 0;
}

}  // namespace morv::platform
