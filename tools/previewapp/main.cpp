// SPDX-License-Identifier: Apache-2.0
// Stand-in for the preview application "Torvi Yro Preview.app", for tests and demos.
//
// Built as an application bundle in the build tree:
//   <build>/apps/Torvi Yro Preview.app/Contents/Info.plist   CFBundleExecutable
//                                                            "Torvi Yro Preview", type 'APPL',
//                                                            creator (signature) 'YroP'
//   <build>/apps/Torvi Yro Preview.app/Contents/PkgInfo      "APPLYroP"
//   <build>/apps/Torvi Yro Preview.app/Contents/MacOS/Torvi Yro Preview
// Copy the whole bundle next to the path given to YroPreviewLaunch as argument 0.
//
// When started it registers its observers, records "started", posts the wake-up notification
// ("MORVExtraKitNotification", object "MORVExtraKitAddNestingAppWakeup"), records "wakeup",
// then records every job notification it receives until SIGTERM or SIGINT, or until its
// session bus goes away. It uses the session bus of DBUS_SESSION_BUS_ADDRESS and ends with
// status 1 when there is none.
//
// Settings (environment):
//   MORV_PREVIEW_RECORD        file to which one JSON object per line is appended (one write
//                              per line); unset: nothing is recorded. Lines:
//     {"event":"started","executable":"...",T}
//     {"event":"wakeup","object":"...",T}
//     {"event":"job","name":"...","object":"MORVExtraKitLaunchObserver","userInfo":{...},T}
//     where T is "time_ns":<wall clock in ns when recorded>,"pid":<the application's pid>;
//     userInfo as received: strings and nested objects, keys in byte order, no blanks
//   MORV_PREVIEW_NAMES         job notification names to observe, separated by commas;
//                              unset or empty: every name (object "MORVExtraKitLaunchObserver")
//   MORV_PREVIEW_WAKEUP        "0": never post the wake-up (an application that hangs)
//   MORV_PREVIEW_WAKEUP_OBJECT object of the wake-up (default "MORVExtraKitAddNestingAppWakeup")
//   MORV_PREVIEW_WAKEUP_DELAY_MS  milliseconds to wait before the wake-up (default 0)
//   MORV_PREVIEW_ACTION        "release" or "cancel": act on each job's held job as the real
//                              application's Print or Discard does (platform/held_jobs, the
//                              job named by the options "morv-job-printer-uri" and
//                              "morv-job-id") and record
//     {"event":"release"|"cancel","job":"ID","result":N,T}   N: 0 or a negative errno
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/preview_options.h"
#include "platform/held_jobs.h"
#include "platform/notification_center.h"

namespace morv::previewapp {

namespace {

using platform::NotificationCenter;
using platform::NotificationDictionary;

constexpr char kWakeupName[] = "MORVExtraKitNotification";
constexpr char kWakeupObject[] = "MORVExtraKitAddNestingAppWakeup";
constexpr char kJobObject[] = "MORVExtraKitLaunchObserver";
/// How long one wait on the bus lasts before the stop flag is looked at again.
constexpr std::chrono::milliseconds kPollInterval(100);

volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int) {
  g_stop = 1;
}

std::string Env(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

std::string JsonObject(const NotificationDictionary& dict) {
  std::string out = "{";
  for (const auto& [key, value] : dict) {
    if (out.size() > 1) out += ",";
    out += JsonString(key) + ":";
    out += value.is_string() ? JsonString(value.string()) : JsonObject(value.dictionary());
  }
  return out + "}";
}

/// Appends one line to the record file in a single write.
void Record(const std::string& fields) {
  const std::string path = Env("MORV_PREVIEW_RECORD");
  if (path.empty()) return;
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long time_ns = static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
  const std::string line = "{" + fields + ",\"time_ns\":" + std::to_string(time_ns) +
                           ",\"pid\":" + std::to_string(static_cast<long>(::getpid())) + "}\n";
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

void OnJob(NotificationCenter*, void*, const std::string& name, const std::string& object,
           const NotificationDictionary& user_info) {
  Record("\"event\":\"job\",\"name\":" + JsonString(name) + ",\"object\":" + JsonString(object) +
         ",\"userInfo\":" + JsonObject(user_info));
  const std::string action = Env("MORV_PREVIEW_ACTION");
  if (action != "release" && action != "cancel") return;
  // The held job as the job's options name it.
  std::string uri, id;
  const auto options = user_info.find("MORVExtraKitCUPSOption");
  if (options != user_info.end() && options->second.is_dictionary()) {
    const NotificationDictionary& dict = options->second.dictionary();
    const auto u = dict.find(preview::kJobPrinterUriOption);
    const auto j = dict.find(preview::kJobIdOption);
    if (u != dict.end() && u->second.is_string()) uri = u->second.string();
    if (j != dict.end() && j->second.is_string()) id = j->second.string();
  }
  const platform::HeldJob job{uri, std::atoi(id.c_str())};
  const int result =
      action == "release" ? platform::ReleaseHeldJob(job) : platform::CancelHeldJob(job);
  Record("\"event\":" + JsonString(action) + ",\"job\":" + JsonString(id) +
         ",\"result\":" + std::to_string(result));
}

std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) names.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

}  // namespace

/// The stand-in's life: observe, announce, record until stopped.
int Run() {
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  std::unique_ptr<NotificationCenter> center = NotificationCenter::Distributed();
  if (!center) {
    std::fprintf(stderr, "previewapp: no session bus\n");
    return 1;
  }

  /* Observe the job names (or all) before announcing ourselves. */
  std::vector<std::string> names = SplitNames(Env("MORV_PREVIEW_NAMES"));
  if (names.empty()) names.push_back("");
  for (const std::string& name : names) {
    if (center->AddObserver(nullptr, OnJob, name, kJobObject) < 0) {
      std::fprintf(stderr, "previewapp: cannot observe %s\n", name.c_str());
      return 1;
    }
  }
  char executable[PATH_MAX] = {};
  ssize_t n = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
  Record("\"event\":\"started\",\"executable\":" +
         JsonString(std::string(executable, n > 0 ? static_cast<size_t>(n) : 0)));

  /* The wake-up tells the launcher that jobs can come. */
  if (Env("MORV_PREVIEW_WAKEUP", "1") != "0") {
    const long delay_ms = std::atol(Env("MORV_PREVIEW_WAKEUP_DELAY_MS", "0").c_str());
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    const std::string object = Env("MORV_PREVIEW_WAKEUP_OBJECT", kWakeupObject);
    if (center->Post(kWakeupName, object, {}) < 0) return 1;
    Record("\"event\":\"wakeup\",\"object\":" + JsonString(object));
  }

  while (!g_stop) {
    if (center->WaitAndDispatch(kPollInterval) < 0) break;  // the bus is gone
  }
  return 0;
}

}  // namespace morv::previewapp

int main() {
  return morv::previewapp::Run();
}
