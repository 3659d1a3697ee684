// SPDX-License-Identifier: Apache-2.0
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
// always exits with status 0 (kExitDone).
#include <cstdint>
#include <memory>
#include <string>

#include "YroPreviewLaunch/launcher.h"
#include "common/preview_notification.h"
#include "platform/notification_center.h"

namespace {

/// The only exit status: the watcher that starts the launcher does not look at it, and a job
/// that could not be delivered is dropped silently.
constexpr int kExitDone = 0;

}  // namespace

int main(int argc, char** argv) {
  using morv::platform::NotificationCenter;
  namespace launcher = morv::launcher;
  namespace preview = morv::preview;

  /* Installed driver and a usable argument 0 first. */
  if (!launcher::InstallationFolderExists()) return kExitDone;
  if (argc < 1) return kExitDone;
  std::string bundle_path;
  if (!launcher::ApplicationBundlePath(argv[0], &bundle_path)) return kExitDone;

  /* A running application takes the job at once. */
  if (launcher::IsApplicationRunning(bundle_path)) {
    if (argc >= launcher::kJobArgumentCount) {
      std::unique_ptr<NotificationCenter> center = NotificationCenter::Distributed();
      launcher::PostJob(center.get(), argv);
    }
    return kExitDone;
  }

  /* Listen for the wake-up before starting the application, so it cannot be missed. */
  std::unique_ptr<NotificationCenter> center = NotificationCenter::Distributed();
  uint8_t woken = 0;
  const bool observing =
      center && center->AddObserver(&woken, launcher::z_CFWaitWakeupCallback, preview::kWakeupName,
                                    preview::kWakeupObject) == 0;
  launcher::OpenApplication(bundle_path);

  /* Without a center no wake-up can come and no job can be posted. */
  if (!observing) return kExitDone;

  /* Up to 601 ticks; a wake-up that arrives during the last one is too late. */
  bool woken_in_time = false;
  for (int tick = 0; tick < launcher::kWakeupTicks; ++tick) {
    if (woken != 0) {
      woken_in_time = true;
      break;
    }
    if (center->WaitAndDispatch(launcher::kTick) < 0) break;  // bus gone: nothing more can arrive
  }
  center->RemoveObserver(&woken, preview::kWakeupName, preview::kWakeupObject);
  if (!woken_in_time || argc < launcher::kJobArgumentCount) return kExitDone;

  launcher::PostJob(center.get(), argv);
  return kExitDone;
}
