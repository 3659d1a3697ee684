// SPDX-License-Identifier: Apache-2.0
#include "platform/system_version.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace morv::platform {

namespace {

// Parses "MAJOR.MINOR[.PATCH]" of decimal numbers, each 0 to 99 (minor and patch 0 to 15,
// as they fit one hex digit of the packed form).
bool ParseVersion(std::string_view text, int32_t parts[3]) {
  parts[0] = parts[1] = parts[2] = 0;
  for (int i = 0; i < 3; ++i) {
    int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data() || value < 0) return false;
    if (value > (i == 0 ? 99 : 15)) return false;
    parts[i] = value;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    if (text.empty()) return i >= 1;
    if (text.front() != '.' || i == 2) return false;
    text.remove_prefix(1);
  }
  return false;
}

}  // namespace

bool SystemVersionPart(VersionPart part, int32_t* value) {
  const char* env = std::getenv("MORV_SYSTEM_VERSION");
  int32_t parts[3];
  if (!ParseVersion(env != nullptr ? env : kDefaultSystemVersion, parts)) return false;
  *value = parts[static_cast<int>(part)];
  return true;
}

bool HasLaunchControl() {
  return true;
}

}  // namespace morv::platform
