// SPDX-License-Identifier: Apache-2.0
// Starting an application bundle, as the system's "open" command does for one.
#pragma once

#include <sys/types.h>

#include <string>

namespace morv::platform {

/// Starts the executable of the application bundle at `bundle_path`, detached: in a session
/// of its own, standard streams on /dev/null, no other descriptors inherited, no arguments
/// but its own path, the environment inherited. No shell is involved, so no character of the
/// path has a meaning. The file executed is the one the bundle's trust check opened (see
/// Bundle), never a file swapped in under its name later. Returns 0 once the executable has
/// been executed (the intermediate process is reaped, so no zombie stays), or a negative
/// errno: -ENOENT for no bundle, an untrusted one or no executable, else the error of fork or
/// exec. `pid`, when given, receives the new process.
int StartApplicationBundle(const std::string& bundle_path, pid_t* pid = nullptr);

}  // namespace morv::platform
