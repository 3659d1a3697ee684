// SPDX-License-Identifier: Apache-2.0
// Waiting for a launcher to end, and the launcher started by the user's service manager
// rather than as the watcher's child. In a
// confined user unit (a user namespace of its own, a read-only system) the watcher's children
// share its confinement, and there root's files show as nobody's, so the launcher would refuse
// every preview application installed by root. Started by the manager, the launcher (and the
// application it starts) run as the user's other programs do.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace morv::watcher {

/// Waits in the watcher's run loop until `ended()` holds, asking again whenever `fd` is
/// readable, or every `poll` when `fd` is negative. After a stop signal the launcher gets 3 s
/// more; still running then, or when the wait itself fails, it is left to end by itself. False
/// when it was left running.
bool WaitForLauncherEnd(int fd, const std::function<bool()>& ended, std::chrono::milliseconds poll);

/// Chosen by the watcher's command line (--launch-through-user-manager), as its user unit does.
void SetLaunchThroughUserManager(bool on);
bool LaunchThroughUserManager();

/// Runs `launcher` with `argv` (argv[0] included) and the watcher's environment as a service
/// of the user's manager, and waits until it has ended; after a stop signal it waits as long as
/// for a child launcher, then leaves it running. A launcher that cannot be started is reported
/// on standard error, naming `printable_pdf_path`.
void RunLauncherThroughUserManager(const std::string& launcher,
                                   const std::vector<std::string>& argv,
                                   const std::string& printable_pdf_path);

}  // namespace morv::watcher
