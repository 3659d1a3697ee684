// SPDX-License-Identifier: Apache-2.0
// `morv-fwsim ctl SOCKET COMMAND...`: sends one command to a running simulator and prints its
// reply.
#pragma once

namespace morv::sim {

/// Runs the control client on the program's arguments (argv[1] is "ctl"); the exit status: 0
/// when the simulator answered "ok", 1 otherwise, 2 for bad usage.
int RunControlClient(int argc, char** argv);

}  // namespace morv::sim
