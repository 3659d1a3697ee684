// YroPreviewLaunch: makes sure the preview application runs, then posts one preview job to it.
//
//   YroPreviewLaunch is started (by HandoffWatcher) with
//     argv[0]  the preview application path (its folder holds "Torvi Yro Preview.app")
//     argv[1]  the job name             -> "MORVExtraKitDocumentName"
//     argv[2]  the job's option string  -> "MORVExtraKitCUPSOption", preview mode, name
//     argv[3]  the job's PDF path       -> "MORVExtraKitPDFPath"
//
// When the application does not run, it is started and its wake-up notification is awaited
// for at most 601 ticks; a job whose wake-up never comes is dropped. With 1 to 3 arguments the
// application is started when needed but nothing is posted. The program writes nothing and
// always exits with status 0.
#include <cups/cups.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "YroPreviewLaunch/job_user_info.h"
#include "common/paths.h"
#include "platform/bundle.h"
#include "platform/cups_options.h"
#include "platform/launch.h"
#include "platform/notification_center.h"
#include "platform/process_list.h"
#include "platform/system_version.h"

namespace {

using morv::platform::NotificationCenter;
using morv::platform::NotificationDictionary;

constexpr char kApplicationBundleName[] = "Torvi Yro Preview.app";
constexpr char kWakeupName[] = "MORVExtraKitNotification";
constexpr char kWakeupObject[] = "MORVExtraKitAddNestingAppWakeup";
constexpr char kJobObject[] = "MORVExtraKitLaunchObserver";
constexpr char kPreviewModeOption[] = "com.apple.print.PrintSettings.kPreviewMode..n.";
constexpr char kNotifNameOption[] = "com.apple.print.PrintSettings.kYroPreviewNotifName";
constexpr char kFreeLayoutNotifNameOption[] =
    "com.apple.print.PrintSettings.kYroPreviewFreeLayoutNotifName";

/// Arguments needed to post the job (argv[0] to argv[3]).
constexpr int kJobArgumentCount = 4;
/// The wait for the wake-up: 601 steps of one tick (1/60 s), about ten seconds.
constexpr int kWakeupTicks = 601;
constexpr std::chrono::microseconds kTick(1'000'000 / 60);
/// The bundle path is handed to the start as text of at most 1023 bytes and a zero.
constexpr size_t kBundlePathBufferSize = 1024;

using morv::platform::CupsOptions;

/// The wake-up callback: sets the flag at `observer` for the application's wake-up only.
void z_CFWaitWakeupCallback(NotificationCenter*, void* observer, const std::string& name,
                            const std::string& object, const NotificationDictionary&) {
  if (observer != nullptr && name == kWakeupName && object == kWakeupObject) {
    *static_cast<uint8_t*>(observer) = 1;
  }
}

/// The bundle path: argument 0 without its last path component, then the bundle's name.
/// False when argument 0 is not UTF-8 or empty (no path can be made of it).
bool z_ApplicationBundlePath(const char* argument0, std::string* bundle_path) {
  std::string text;
  if (!z_StringFromUtf8(argument0, &text) || text.empty()) return false;
  std::string_view path = text;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  std::string folder;
  if (slash == std::string_view::npos) {
    folder = ".";  // a relative name: its folder is the working folder
  } else if (slash == 0) {
    folder = "/";
  } else {
    folder = std::string(path.substr(0, slash));
  }
  if (folder.back() != '/') folder.push_back('/');
  *bundle_path = folder + kApplicationBundleName;
  return true;
}

/// True when a process runs the executable of the bundle: same creator code and same
/// executable path. Any failure counts as not running.
bool z_IsApplicationRunning(const std::string& bundle_path) {
  std::optional<morv::platform::Bundle> bundle = morv::platform::Bundle::Open(bundle_path);
  if (!bundle) return false;
  const morv::platform::FourCharCode creator = bundle->package_info().creator;
  std::string executable;
  if (!bundle->ExecutablePath(&executable)) return false;
  if (!morv::platform::HasLaunchControl()) return false;

  morv::platform::ProcessWalk walk;
  morv::platform::ProcessInfo process;
  while (walk.Next(&process)) {
    if (process.signature == creator && process.executable_path == executable) return true;
  }
  return false;
}

/// Starts the application bundle; a path that does not fit the buffer starts nothing.
void z_OpenApplication(const std::string& bundle_path) {
  if (bundle_path.size() + 1 > kBundlePathBufferSize) return;
  morv::platform::StartApplicationBundle(bundle_path);
}

/// Posts the job under the name its preview mode selects; nothing when the mode or the name
/// is missing.
void z_PostJob(NotificationCenter* center, char** argv) {
  const NotificationDictionary user_info = z_JobUserInfo(argv[1], argv[2], argv[3]);
  if (center == nullptr) return;

  CupsOptions options(argv[2]);
  if (options.count() == 0) return;
  const char* mode = options.Get(kPreviewModeOption);
  if (mode == nullptr) return;
  const char* name_option = nullptr;
  if (std::strcmp(mode, "1") == 0) {
    name_option = kNotifNameOption;
  } else if (std::strcmp(mode, "2") == 0) {
    name_option = kFreeLayoutNotifNameOption;
  } else {
    return;
  }
  std::string name;
  if (!z_StringFromUtf8(options.Get(name_option), &name)) return;
  center->Post(name, kJobObject, user_info);
}

bool z_InstallationFolderExists() {
  struct stat st;
  return ::stat(morv::paths::InstallationFolder().c_str(), &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  /* Installed driver and a usable argument 0 first. */
  if (!z_InstallationFolderExists()) return 0;
  if (argc < 1) return 0;
  std::string bundle_path;
  if (!z_ApplicationBundlePath(argv[0], &bundle_path)) return 0;

  /* A running application takes the job at once. */
  if (z_IsApplicationRunning(bundle_path)) {
    if (argc >= kJobArgumentCount) {
      std::unique_ptr<NotificationCenter> center = NotificationCenter::Distributed();
      z_PostJob(center.get(), argv);
    }
    return 0;
  }

  /* Listen for the wake-up before starting the application, so it cannot be missed. */
  std::unique_ptr<NotificationCenter> center = NotificationCenter::Distributed();
  uint8_t woken = 0;
  const bool observing = center && center->AddObserver(&woken, z_CFWaitWakeupCallback, kWakeupName,
                                                       kWakeupObject) == 0;
  z_OpenApplication(bundle_path);

  /* Without a center no wake-up can come and no job can be posted. */
  if (!observing) return 0;

  /* Up to 601 ticks; a wake-up that arrives during the last one is too late. */
  bool woken_in_time = false;
  for (int tick = 0; tick < kWakeupTicks; ++tick) {
    if (woken != 0) {
      woken_in_time = true;
      break;
    }
    if (center->WaitAndDispatch(kTick) < 0) break;  // bus gone: nothing more can arrive
  }
  center->RemoveObserver(&woken, kWakeupName, kWakeupObject);
  if (!woken_in_time || argc < kJobArgumentCount) return 0;

  z_PostJob(center.get(), argv);
  return 0;
}
