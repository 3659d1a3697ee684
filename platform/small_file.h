// SPDX-License-Identifier: Apache-2.0
// Reading a small file whole, safely: without following a link at its name, without blocking
// on a FIFO or device planted there, only a regular file, and never more than a limit (a file
// that grows while it is read included).
#pragma once

#include <cstddef>
#include <string>

namespace morv::platform {

/// Reads the whole of the open file `fd` into `data`. 0; -EINVAL when it is no regular file,
/// -EFBIG when it holds more than `limit` bytes (on opening or by the time it is read), another
/// negative errno when it cannot be read. A file that shrinks while read gives what it held.
int ReadOpenFile(int fd, size_t limit, std::string* data);

/// Opens `name` in folder `dir_fd` (AT_FDCWD: relative to the working folder; an absolute
/// `name` ignores `dir_fd`) for reading, without following a link at the name and without
/// blocking, and reads it as ReadOpenFile does. -ELOOP for a link, -ENOENT when it is absent.
int ReadSmallFile(int dir_fd, const char* name, size_t limit, std::string* data);

}  // namespace morv::platform
