// SPDX-License-Identifier: Apache-2.0
// The launcher started by the user's service manager rather than as the watcher's child. In a
// confined user unit (a user namespace of its own, a read-only system) the watcher's children
// share its confinement, and there root's files show as nobody's, so the launcher would refuse
// every preview application installed by root. Started by the manager, the launcher (and the
// application it starts) run as the user's other programs do.
#pragma once

#include <string>
#include <vector>

namespace morv::watcher {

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
