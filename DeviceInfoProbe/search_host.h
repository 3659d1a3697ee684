// SPDX-License-Identifier: Apache-2.0
// The host part of a raw-socket device URI: what DeviceInfoProbe looks for among the Bonjour
// print services.
#pragma once

#include <optional>
#include <string>

namespace morv::deviceprobe {

/// The host of `uri`; none when the text does not parse as a URI or has no host. A URI whose
/// port or resource the CUPS parser refuses ("host:9100?waiteof=false", "host:9100#x",
/// "host:91000") still names its host, and gives it.
std::optional<std::string> SearchHostOfURI(const char* uri);

}  // namespace morv::deviceprobe
