// SPDX-License-Identifier: Apache-2.0
// Addresses of Unix stream sockets at any path length.
#pragma once

#include <sys/un.h>

#include <string>

#include "platform/unique_fd.h"

namespace morv::platform {

/// The address of the socket at `path`. A path too long for sun_path goes through its folder's
/// descriptor (/proc/self/fd/N/name), which `folder_fd` then holds and must keep open while the
/// address is used. 0, or a negative errno when no address can be made.
int UnixSocketAddress(const std::string& path, UniqueFD* folder_fd, sockaddr_un* addr);

}  // namespace morv::platform
