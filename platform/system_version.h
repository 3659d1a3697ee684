// SPDX-License-Identifier: Apache-2.0
// The running system's version, as the driver's version checks see it.
//
// MORV_SYSTEM_VERSION ("10.6.8") sets it; a value that does not parse makes every part fail.
// Unset, the version is kDefaultSystemVersion: Linux itself is always a supported system.
#pragma once

#include <cstdint>

namespace morv::platform {

enum class VersionPart { kMajor, kMinor, kPatch };

/// The version taken when MORV_SYSTEM_VERSION is unset.
inline constexpr const char* kDefaultSystemVersion = "10.6.8";

/// Reads one part of the system version; false when it cannot be read.
bool SystemVersionPart(VersionPart part, int32_t* value);

/// True when the Process Manager's launch control is available (always, here).
bool HasLaunchControl();

}  // namespace morv::platform
