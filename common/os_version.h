// SPDX-License-Identifier: Apache-2.0
// The packed OS version: the system version as one integer.
#pragma once

#include <cstdint>

namespace morv {

/// System 10.5.0, the oldest the backend lists devices on.
inline constexpr int32_t kOSVersion10_5 = 0x1050;
/// System 10.6.0, the oldest DeviceInfoProbe and PPDAmender work on.
inline constexpr int32_t kOSVersion10_6 = 0x1060;

/// (major / 10) * 0x1000 + (major % 10) * 0x100 + minor * 0x10 + patch.
constexpr int32_t PackOSVersion(int32_t major, int32_t minor, int32_t patch) {
  return (major / 10) * 0x1000 + (major % 10) * 0x100 + minor * 0x10 + patch;
}

/// The running system's packed version; 0 when any of its three parts cannot be read.
int32_t GetPackedOSVersion();

}  // namespace morv
