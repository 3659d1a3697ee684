// SPDX-License-Identifier: Apache-2.0
#include "YroPreviewLaunch/launcher.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "YroPreviewLaunch/job_user_info.h"
#include "common/paths.h"
#include "common/preview_notification.h"
#include "common/preview_options.h"
#include "platform/bundle.h"
#include "platform/cups_options.h"
#include "platform/launch.h"
#include "platform/process_list.h"
#include "platform/user_manager.h"

namespace morv::launcher {

namespace {

/// The application's scope is "PREFIX-PID.scope".
constexpr char kApplicationScopePrefix[] = "app-morv-yropreview";
/// How long the launcher waits for the manager to have moved the application.
constexpr std::chrono::seconds kScopeWait(2);

}  // namespace

bool InstallationFolderExists() {
  struct stat st;
  return ::stat(paths::InstallationFolder().c_str(), &st) == 0;
}

bool ApplicationBundlePath(const char* argument0, std::string* bundle_path) {
  std::string text;
  if (!StringFromUtf8(argument0, &text) || text.empty()) return false;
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

bool IsApplicationRunning(const std::string& bundle_path) {
  std::optional<platform::Bundle> bundle = platform::Bundle::Open(bundle_path);
  if (!bundle) return false;
  const platform::FourCharCode creator = bundle->package_info().creator;
  std::string executable;
  if (!bundle->ExecutablePath(&executable)) return false;

  // The process list stands in for the Process Manager, whose launch control is always there.
  platform::ProcessWalk walk;
  platform::ProcessInfo process;
  while (walk.Next(&process)) {
    if (process.signature == creator && process.executable_path == executable) return true;
  }
  return false;
}

void OpenApplication(const std::string& bundle_path) {
  if (bundle_path.size() + 1 > kBundlePathBufferSize) return;
  pid_t pid = 0;
  if (platform::StartApplicationBundle(bundle_path, &pid) != 0) return;
  // Under a user's service manager the application gets a scope of its own, as a desktop
  // gives the applications it starts: it then outlives the launcher's own service.
  std::unique_ptr<platform::UserManager> manager = platform::UserManager::Connect();
  std::string job;
  if (manager == nullptr || manager->MoveIntoScope(kApplicationScopePrefix, pid, &job) != 0) return;
  (void)manager->WaitForJob(job, kScopeWait);
}

void z_CFWaitWakeupCallback(platform::NotificationCenter*, void* observer, const std::string& name,
                            const std::string& object, const platform::NotificationDictionary&) {
  if (observer != nullptr && name == preview::kWakeupName && object == preview::kWakeupObject) {
    *static_cast<uint8_t*>(observer) = 1;
  }
}

void PostJob(platform::NotificationCenter* center, char** argv) {
  const platform::NotificationDictionary user_info = JobUserInfo(argv[1], argv[2], argv[3]);
  if (center == nullptr) return;

  platform::CupsOptions options(argv[2]);
  if (options.count() == 0) return;
  const char* name_option = nullptr;
  switch (preview::PreviewModeOf(options.Get(preview::kPreviewModeOption))) {
    case preview::PreviewMode::kPreview:
      name_option = preview::kNotifNameOption;
      break;
    case preview::PreviewMode::kFreeLayout:
      name_option = preview::kFreeLayoutNotifNameOption;
      break;
    case preview::PreviewMode::kNone:
      return;
  }
  std::string name;
  if (!StringFromUtf8(options.Get(name_option), &name)) return;
  center->Post(name, preview::kJobObject, user_info);
}

}  // namespace morv::launcher
