#include "os_version.h"

#include "platform/system_version.h"

namespace morv {

int32_t GetPackedOSVersion() {
  // All three parts are asked for, as the system's own check does; any failure gives 0.
  int32_t major = 0, minor = 0, patch = 0;
  bool ok = platform::SystemVersionPart(platform::VersionPart::kMajor, &major);
  ok = platform::SystemVersionPart(platform::VersionPart::kMinor, &minor) && ok;
  ok = platform::SystemVersionPart(platform::VersionPart::kPatch, &patch) && ok;
  return ok ? PackOSVersion(major, minor, patch) : 0;
}

}  // namespace morv
