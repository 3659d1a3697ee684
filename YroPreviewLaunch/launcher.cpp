// SPDX-License-Identifier: Apache-2.0
#include "YroPreviewLaunch/launcher.h"

#include <sys/stat.h>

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
#include "platform/system_version.h"

namespace morv::launcher {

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
  if (!platform::HasLaunchControl()) return false;

  platform::ProcessWalk walk;
  platform::ProcessInfo process;
  while (walk.Next(&process)) {
    if (process.signature == creator && process.executable_path == executable) return true;
  }
  return false;
}

void OpenApplication(const std::string& bundle_path) {
  if (bundle_path.size() + 1 > kBundlePathBufferSize) return;
  platform::StartApplicationBundle(bundle_path);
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
  const char* mode = options.Get(preview::kPreviewModeOption);
  if (mode == nullptr) return;
  const char* name_option = nullptr;
  if (std::strcmp(mode, preview::kModePreview) == 0) {
    name_option = preview::kNotifNameOption;
  } else if (std::strcmp(mode, preview::kModeFreeLayout) == 0) {
    name_option = preview::kFreeLayoutNotifNameOption;
  } else {
    return;
  }
  std::string name;
  if (!StringFromUtf8(options.Get(name_option), &name)) return;
  center->Post(name, preview::kJobObject, user_info);
}

}  // namespace morv::launcher
