// SPDX-License-Identifier: Apache-2.0
#include "common/os_version.h"

#include "platform/system_version.h"

namespace morv {

int32_t GetPackedOSVersion() {
  // All three parts are asked for, as the system's own check does; any failure gives 0.
  int32_t major = 0, minor = 0, patch = 0;
  bool ok = morv::platform::SystemVersionPart(morv::platform::VersionPart::kMajor, &major);
  ok = morv::platform::SystemVersionPart(morv::platform::VersionPart::kMinor, &minor) && ok;
  ok = morv::platform::SystemVersionPart(morv::platform::VersionPart::kPatch, &patch) && ok;
  return ok ? PackOSVersion(major, minor, patch) : 0;
}

}  // namespace morv
