// SPDX-License-Identifier: Apache-2.0
// The simulator's file-system helpers: whole writes, folder trees, and sockets at a path.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/unique_fd.h"

namespace morv::sim {

/// Creates or replaces the file at `path` with `size` bytes of `data`.
bool WriteWholeFile(const std::string& path, const void* data, size_t size);

/// Writes all `size` bytes to `fd`.
bool WriteAll(int fd, const void* data, size_t size);

/// Makes the folder `path` and every missing folder above it.
bool MakeDirs(const std::string& path);

/// Removes a folder tree (no links are followed).
void RemoveTree(const std::string& path);

/// Listens at `path` with permissions `mode`; empty, with errno set, on failure.
platform::UniqueFD ListenAt(const std::string& path, mode_t mode);

/// Connects to the socket at `path`; empty, with errno set, on failure.
platform::UniqueFD ConnectTo(const std::string& path);

}  // namespace morv::sim
