// SPDX-License-Identifier: Apache-2.0
// Writes one preview job, its PDF and its option file, into the preview spool folder as the
// session's user, never through a path another user can change: the folder is opened one
// component at a time without following links and must be the user's own or root's and sticky;
// each file is created exclusively (O_EXCL | O_NOFOLLOW), mode 0600.
//
// The watcher hands a PDF off once its head and tail say it is complete, and marks it handled
// even when its option file is not there yet. So the PDF is written under the "still being
// copied" mark (file type 'brok', creator 'MACS'), the option file is written after the PDF is
// complete, and only then is the mark taken off: the watcher sees both files whole or neither.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace morv::agent {

/// Opens the spool folder `path` for the user `uid`: every folder on the way must belong to
/// root or the user and be writable by nobody else unless sticky; the last one must be the
/// user's own, or root's and sticky. 0 or a negative errno (-EPERM: a folder fails the test,
/// -ELOOP: a link on the way).
int OpenSpoolFolder(const std::string& path, uid_t uid, platform::UniqueFD* folder);

/// What WriteSpoolJob did.
struct SpoolResult {
  std::string base_name;           ///< the base name the job was written under
  std::vector<std::string> taken;  ///< names that were taken by something not the user's own
};

/// Writes `pdf` (read from its start) as `base_name`.pdf and `option_text` as
/// `base_name`.plist into `folder`. When a name is taken, another base name (`base_name`
/// plus a random suffix) is tried; what was in the way is listed in result->taken when it is
/// not a regular file of `uid`'s. 0 or a negative errno; on failure nothing is left behind.
int WriteSpoolJob(int folder, uid_t uid, const std::string& base_name, int pdf,
                  const std::string& option_text, SpoolResult* result);

}  // namespace morv::agent
