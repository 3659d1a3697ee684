// SPDX-License-Identifier: Apache-2.0
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

// Starts a child with fork and execve, collects its output on two threads, and reaps it once. The
// constructor prepares arguments, environment and pipes before the fork, then hands the read ends
// to the threads, which append under a shared mutex. Wait, Running and the destructor each may
// reap the child; the reaped flag keeps later calls from waiting for or signalling a pid that the
// system may have reused. Run combines these steps for a program that is fed its input and
// awaited.
extern char** environ;

namespace morv::test {

std::string SourceDir() {
  return MORV_SOURCE_DIR;
}
std::string BinDir() {
  return MORV_BIN_DIR;
}
std::string LibDir() {
  return MORV_LIB_DIR;
}
std::string FakeLibDir() {
  return MORV_FAKELIB_DIR;
}
std::string Program(const std::string& name) {
  return BinDir() + "/" + name;
}

// State kept behind the pointer in Process. The mutex guards out and err, which the drain threads
// write while a test may read them; each drain thread closes its own read end, so nothing else may
// close out_fd or err_fd.
struct Process::Impl {
  int stdin_fd = -1;
  int out_fd = -1;
  int err_fd = -1;
  std::thread out_thread, err_thread;
  mutable std::mutex mu;
  std::string out, err;
  bool reaped = false;
  int wait_status = 0;
  bool group = true;

  static void Drain(int fd, std::string* sink, std::mutex* mu) {
    char buf[65536];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard<std::mutex> lock(*mu);
        sink->append(buf, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    close(fd);
  }
};

Process::Process(const std::string& program, ProcessOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->group = options.new_process_group;
  int in_pipe[2] = {-1, -1}, out_pipe[2], err_pipe[2];
  if (options.stdin_pipe && pipe2(in_pipe, O_CLOEXEC) != 0) return;
  // Returning early leaves pid_ at -1, so started() is false, and no thread exists to be joined.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return;

  // Build argv and envp before fork: the child only calls async-signal-safe functions.
  std::vector<std::string> argv_s;
  argv_s.push_back(options.argv0.value_or(program));
  for (auto& a : options.args) argv_s.push_back(a);
  std::vector<char*> argv;
  // The pointers refer into argv_s, so they are taken only after it has stopped growing; a later
  // push_back could move the strings.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq != nullptr) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  for (auto& u : options.unset_env) env.erase(u);
  // Set after the removals, so a name in both unset_env and env ends up with the value from env.
  for (auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_s;
  for (auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  int stdin_file_fd = -1;
  if (options.stdin_file) {
    stdin_file_fd = open(options.stdin_file->c_str(), O_RDONLY | O_CLOEXEC);
  } else if (!options.stdin_pipe) {
    // With neither a file nor a pipe the child reads end of file at once instead of sharing the
    // test runner's input.
    stdin_file_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }

  pid_ = fork();
  if (pid_ == 0) {
    // Parent and child both call setpgid, so the group exists whichever runs first, before the
    // child executes and before the parent might kill the group.
    if (options.new_process_group) setpgid(0, 0);
    // Default signal state for the child, whatever the test runner set.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    // A blocked signal mask survives execve, so without this a SIGTERM blocked in the runner would
    // stay pending in the child.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // dup2 clears close-on-exec on the copies, so the child keeps just 0, 1 and 2 from these pipes
    // while the originals close at execve.
    dup2(options.stdin_pipe ? in_pipe[0] : stdin_file_fd, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    execve(program.c_str(), argv.data(), envp.data());
    // _exit skips the exit handlers and stream buffers copied from the parent. A failed exec
    // therefore shows as exit status 127, with started() still true.
    _exit(127);
  }
  if (options.new_process_group && pid_ > 0) setpgid(pid_, pid_);
  if (stdin_file_fd >= 0) close(stdin_file_fd);
  if (options.stdin_pipe) {
    close(in_pipe[0]);
    impl_->stdin_fd = in_pipe[1];
  }
  // The parent must drop its write ends, or the drain threads would never see end of file and
  // joining them would hang.
  close(out_pipe[1]);
  close(err_pipe[1]);
  impl_->out_fd = out_pipe[0];
  impl_->err_fd = err_pipe[0];
  impl_->out_thread = std::thread(Impl::Drain, out_pipe[0], &impl_->out, &impl_->mu);
  impl_->err_thread = std::thread(Impl::Drain, err_pipe[0], &impl_->err, &impl_->mu);
}

Process::~Process() {
  CloseStdin();
  if (pid_ > 0 && !impl_->reaped) {
    // Descendants may hold the output pipes open, so the whole group is killed before the threads
    // are joined.
    if (impl_->group) kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, &impl_->wait_status, 0);
    impl_->reaped = true;
  }
  if (impl_->out_thread.joinable()) impl_->out_thread.join();
  if (impl_->err_thread.joinable()) impl_->err_thread.join();
}

bool Process::WriteStdin(const void* data, size_t size) {
  if (impl_->stdin_fd < 0) return false;
  const char* p = static_cast<const char*>(data);
  // A write to a child that went away must fail, not kill the test.
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  bool ok = true;
  while (size > 0) {
    const ssize_t n = write(impl_->stdin_fd, p, size);
    // Pipes may take part of the data, so the loop advances by what was written and retries when a
    // signal interrupts it.
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  sigaction(SIGPIPE, &old, nullptr);
  return ok;
}

void Process::CloseStdin() {
  if (impl_->stdin_fd >= 0) {
    close(impl_->stdin_fd);
    impl_->stdin_fd = -1;
  }
}

void Process::Signal(int sig) {
  if (pid_ > 0 && !impl_->reaped) kill(pid_, sig);
}

bool Process::Running() {
  if (pid_ <= 0 || impl_->reaped) return false;
  // WNOHANG returns 0 while the child runs. When it has ended, this call reaps it and keeps its
  // status for a later Wait.
  const pid_t r = waitpid(pid_, &impl_->wait_status, WNOHANG);
  if (r == pid_) {
    impl_->reaped = true;
    return false;
  }
  return true;
}

Exit Process::Wait(std::chrono::milliseconds timeout) {
  Exit exit;
  if (pid_ <= 0) return exit;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!impl_->reaped) {
    const pid_t r = waitpid(pid_, &impl_->wait_status, WNOHANG);
    if (r == pid_) {
      impl_->reaped = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // After a time-out the status is still decoded below, so the result normally has timed_out
      // set and signal 9 as well.
      exit.timed_out = true;
      if (impl_->group) kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      waitpid(pid_, &impl_->wait_status, 0);
      impl_->reaped = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  CloseStdin();
  // Joining after the exit lets the threads read what is left in the pipes, so Stdout() and
  // Stderr() are complete once Wait returns.
  if (impl_->out_thread.joinable()) impl_->out_thread.join();
  if (impl_->err_thread.joinable()) impl_->err_thread.join();
  if (WIFEXITED(impl_->wait_status)) {
    exit.exited = true;
    exit.status = WEXITSTATUS(impl_->wait_status);
  } else if (WIFSIGNALED(impl_->wait_status)) {
    exit.signal = WTERMSIG(impl_->wait_status);
  }
  return exit;
}

std::string Process::Stdout() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->out;
}

std::string Process::Stderr() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->err;
}

RunResult Run(const std::string& program, ProcessOptions options, const std::string& input,
              std::chrono::milliseconds timeout) {
  if (!options.stdin_file) options.stdin_pipe = true;
  Process p(program, std::move(options));
  RunResult r;
  // A child that could not be started gives the default result: exited false and status -1.
  if (!p.started()) return r;
  // Feed input from a thread so a child that never reads cannot block the test.
  std::thread feeder([&] {
    if (!input.empty()) p.WriteStdin(input);
    p.CloseStdin();
  });
  r.exit = p.Wait(timeout);
  feeder.join();
  r.out = p.Stdout();
  r.err = p.Stderr();
  return r;
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    // One last check at the deadline catches a condition that became true since the previous poll.
    // Even a zero timeout evaluates pred.
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace morv::test
