// SPDX-License-Identifier: Apache-2.0
// The user's service manager over sd-bus.
#include "platform/user_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace morv::platform {
namespace {

// Starts transient systemd units over D-Bus and follows their start jobs. Connect subscribes to
// the manager's signals; StartService and MoveIntoScope then build a message that NewStart opens
// and CallStart completes and sends, noting the job's path in followed_. Dispatch lets
// OnJobRemoved store the result in ended_, where JobResult and WaitForJob find it until Forget.
// Without Dispatch no job is ever seen to end.
constexpr char kDestination[] = "org.freedesktop.systemd1";
constexpr char kPath[] = "/org/freedesktop/systemd1";
constexpr char kManager[] = "org.freedesktop.systemd1.Manager";

// Sixteen random hex digits for a unit's name.
std::string RandomSuffix() {
  unsigned char bytes[8] = {};
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)!::read(fd, bytes, sizeof(bytes));
    ::close(fd);
  }
  // Sixteen digits and a zero. Each snprintf writes two digits and a zero that the next one
  // overwrites; the last puts its zero at index 16.
  char text[17];
  for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  return text;
}

// Owns an sd_bus_message reference.
struct MessageRef {
  sd_bus_message* m = nullptr;
  // Unref accepts null, so a return before the message was made needs no check.
  ~MessageRef() { sd_bus_message_unref(m); }
};

}  // namespace

bool IsManagerVariable(const std::string& assignment) {
  static const char* const kNames[] = {
      "INVOCATION_ID", "JOURNAL_STREAM", "SYSTEMD_EXEC_PID", "MANAGERPID", "NOTIFY_SOCKET",
      "WATCHDOG_PID",  "WATCHDOG_USEC",  "LISTEN_PID",       "LISTEN_FDS", "LISTEN_FDNAMES"};
  // Without a '=' the whole string is the name. "LISTEN_FDS=3" matches, while "LISTEN_FDS_X=1"
  // does not, as names are compared whole.
  const std::string name = assignment.substr(0, assignment.find('='));
  for (const char* known : kNames) {
    if (name == known) return true;
  }
  return false;
}

// Each step runs only if the one before succeeded. On failure the unique_ptr destroys the
// half-made object, which releases whatever bus and slot it had.
std::unique_ptr<UserManager> UserManager::Connect(int* error) {
  std::unique_ptr<UserManager> manager(new UserManager());
  int r = sd_bus_open_user(&manager->bus_);
  if (r >= 0) {
    // The manager sends JobRemoved only to subscribers; the match is in place before any job.
    r = sd_bus_match_signal(manager->bus_, &manager->slot_, kDestination, kPath, kManager,
                            "JobRemoved", &UserManager::OnJobRemoved, manager.get());
  }
  if (r >= 0) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    r = sd_bus_call_method(manager->bus_, kDestination, kPath, kManager, "Subscribe", &e, nullptr,
                           "");
    // The errno mapped from the manager's error reply is preferred to the plain return code.
    if (r < 0) r = sd_bus_error_get_errno(&e) != 0 ? -sd_bus_error_get_errno(&e) : r;
    sd_bus_error_free(&e);
  }
  if (r < 0) {
    if (error != nullptr) *error = r;
    return nullptr;
  }
  return manager;
}

UserManager::~UserManager() {
  // The match holds a raw pointer to this object, so it goes first, while the bus still exists.
  sd_bus_slot_unref(slot_);
  sd_bus_flush_close_unref(bus_);
}

int UserManager::OnJobRemoved(sd_bus_message* message, void* userdata, sd_bus_error*) {
  uint32_t id = 0;
  const char* job = nullptr;
  const char* unit = nullptr;
  const char* result = nullptr;
  if (sd_bus_message_read(message, "uoss", &id, &job, &unit, &result) >= 0) {
    UserManager* self = static_cast<UserManager*>(userdata);
    // The manager announces the end of everyone's jobs; keeping only followed ones stops ended_
    // from growing with strangers' results.
    if (self->followed_.count(job) != 0) self->ended_[job] = result;
  }
  return 0;
}

int UserManager::NewStart(const std::string& name, const std::string& description,
                          sd_bus_message** m) {
  int r =
      sd_bus_message_new_method_call(bus_, m, kDestination, kPath, kManager, "StartTransientUnit");
  // Mode "fail" makes the manager refuse the start if it conflicts with a job already queued,
  // rather than replace that job.
  if (r >= 0) r = sd_bus_message_append(*m, "ss", name.c_str(), "fail");
  if (r >= 0) r = sd_bus_message_open_container(*m, 'a', "(sv)");
  if (r >= 0) r = sd_bus_message_append(*m, "(sv)", "Description", "s", description.c_str());
  // Forgotten once ended, whether it succeeded or not.
  if (r >= 0) r = sd_bus_message_append(*m, "(sv)", "CollectMode", "s", "inactive-or-failed");
  return r;
}

int UserManager::CallStart(sd_bus_message* m, std::string* job) {
  int r = sd_bus_message_close_container(m);
  // The call's last argument is a list of auxiliary units; it is empty here but must be present to
  // complete the signature.
  if (r >= 0) r = sd_bus_message_append(m, "a(sa(sv))", 0);
  if (r < 0) return r;
  sd_bus_error e = SD_BUS_ERROR_NULL;
  MessageRef reply;
  // A time-out of 0 selects sd-bus's default limit, so this blocks until the reply or that limit.
  r = sd_bus_call(bus_, m, 0, &e, &reply.m);
  if (r < 0) {
    const int errno_value = sd_bus_error_get_errno(&e);
    error_text_ = e.message != nullptr ? e.message : "";
    sd_bus_error_free(&e);
    return errno_value != 0 ? -errno_value : r;
  }
  const char* path = nullptr;
  r = sd_bus_message_read(reply.m, "o", &path);
  if (r < 0) return r;
  *job = path;
  // The job's end comes as a signal queued behind the reply at the earliest, so Dispatch
  // sees it after this.
  followed_.insert(*job);
  return 0;
}

int UserManager::StartService(const std::string& prefix, const std::string& path,
                              const std::vector<std::string>& argv,
                              const std::vector<std::string>& environment, std::string* job) {
  // argv[0] also becomes the unit's description below, so an empty list is refused before it is
  // read.
  if (argv.empty()) return -EINVAL;
  MessageRef m;
  const std::string name = prefix + "-" + RandomSuffix() + ".service";
  int r = NewStart(name, argv[0], &m.m);
  // A one-shot service: its start job ends when the process has ended.
  if (r >= 0) r = sd_bus_message_append(m.m, "(sv)", "Type", "s", "oneshot");
  if (r >= 0) r = sd_bus_message_open_container(m.m, 'r', "sv");
  if (r >= 0) r = sd_bus_message_append(m.m, "s", "ExecStart");
  if (r >= 0) r = sd_bus_message_open_container(m.m, 'v', "a(sasb)");
  if (r >= 0) r = sd_bus_message_open_container(m.m, 'a', "(sasb)");
  if (r >= 0) r = sd_bus_message_open_container(m.m, 'r', "sasb");
  if (r >= 0) r = sd_bus_message_append(m.m, "s", path.c_str());
  if (r >= 0) r = sd_bus_message_open_container(m.m, 'a', "s");
  for (const std::string& arg : argv) {
    if (r >= 0) r = sd_bus_message_append(m.m, "s", arg.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(m.m);
  // False means that a failing exit status is not ignored, so it shows in the job's result.
  if (r >= 0) r = sd_bus_message_append(m.m, "b", 0);
  // Closes from the inside out: the command's struct, the array of commands, the variant and the
  // property's struct. The property array stays open for Environment.
  for (int i = 0; i < 4 && r >= 0; ++i) r = sd_bus_message_close_container(m.m);
  if (r >= 0) r = sd_bus_message_open_container(m.m, 'r', "sv");
  if (r >= 0) r = sd_bus_message_append(m.m, "s", "Environment");
  if (r >= 0) r = sd_bus_message_open_container(m.m, 'v', "as");
  if (r >= 0) r = sd_bus_message_open_container(m.m, 'a', "s");
  for (const std::string& assignment : environment) {
    if (r >= 0) r = sd_bus_message_append(m.m, "s", assignment.c_str());
  }
  // The string array, the variant and the property's struct; CallStart closes the property array
  // itself.
  for (int i = 0; i < 3 && r >= 0; ++i) r = sd_bus_message_close_container(m.m);
  if (r < 0) return r;
  return CallStart(m.m, job);
}

int UserManager::MoveIntoScope(const std::string& prefix, pid_t pid, std::string* job) {
  MessageRef m;
  const std::string name = prefix + "-" + std::to_string(pid) + ".scope";
  int r = NewStart(name, prefix, &m.m);
  if (r >= 0) {
    // An array of one process id: the 1 is the element count that "au" expects before the values.
    r = sd_bus_message_append(m.m, "(sv)", "PIDs", "au", 1, static_cast<uint32_t>(pid));
  }
  if (r < 0) return r;
  return CallStart(m.m, job);
}

int UserManager::fd() const {
  return sd_bus_get_fd(bus_);
}

int UserManager::Dispatch() {
  for (;;) {
    // One call handles at most one message, and a positive result means there may be more.
    // Stopping earlier could leave messages in sd-bus's own queue, where the descriptor no longer
    // shows as readable.
    const int r = sd_bus_process(bus_, nullptr);
    if (r < 0) return r;
    if (r == 0) return 0;
  }
}

std::optional<std::string> UserManager::JobResult(const std::string& job) const {
  const auto it = ended_.find(job);
  if (it == ended_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> UserManager::WaitForJob(const std::string& job,
                                                   std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Dispatching before looking at the clock lets a result that has already arrived be found even
    // with a zero time-out.
    if (Dispatch() < 0) return std::nullopt;
    if (std::optional<std::string> result = JobResult(job)) return result;
    const auto left =
        std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // Returns for any bus traffic, not just this job's signal, so the loop checks again with what
    // is left of the time.
    if (sd_bus_wait(bus_, static_cast<uint64_t>(left.count())) < 0) return std::nullopt;
  }
}

void UserManager::Forget(const std::string& job) {
  // Once the path is gone from followed_, a late JobRemoved for it is ignored and cannot put a
  // result back into ended_.
  followed_.erase(job);
  ended_.erase(job);
}

}  // namespace morv::platform
