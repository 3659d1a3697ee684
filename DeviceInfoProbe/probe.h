// SPDX-License-Identifier: Apache-2.0
// DeviceInfoProbe DEVICE-URI
//
// Asks the printer-communication library for the printer's information ticket and writes it,
// as an XML property list, to the printer-information file (common/printer_info_file.h). A
// raw-socket URI is first turned into the printer's Bonjour device URI through NameResolution,
// and its DNS-SD cache entry is removed. Exits kExitDone on every path; prints nothing but the
// reason when the file cannot be written (the previous file then stays as it was) or the cache
// entry cannot be removed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "common/printer_info_file.h"

namespace morv::deviceprobe {

/// The one exit status: every path ends with it, the file written or not.
inline constexpr int kExitDone = 0;

/// The whole program: asks for the printer's ticket and writes it; the exit status.
int Run(int argc, char* argv[]);

/// Writes `bytes` as the printer-information file under the paths' root; says on standard error
/// why, when it is not written (a folder or file in the way that is not ours is left alone
/// silently). The folder is expected to exist. Another process's lock on the old file is
/// waited for at most `lock_wait`.
void WritePrinterInfo(const uint8_t* bytes, size_t length,
                      std::chrono::milliseconds lock_wait = printer_info::kLockWait);

}  // namespace morv::deviceprobe
