// SPDX-License-Identifier: Apache-2.0
// One scan of the preview spool folder: every complete PDF without the handled mark is handed
// off to the preview launcher and then marked. Only files owned by the watcher's own user are
// looked at; those of others are passed over silently.
#pragma once

#include <string>
#include <vector>

namespace morv::watcher {

/// What a scan saw besides its hand-offs.
struct ScanReport {
  /// A file may still become a complete PDF without a folder event telling so: a PDF being
  /// written (head but no end yet, or too short), one still being copied ('brok'/'MACS'), or
  /// one that could not be opened for a passing reason.
  bool pending = false;
  /// Names whose Finder information the scan itself changed (the handled mark).
  std::vector<std::string> marked;
  /// Names the scan itself removed (option files).
  std::vector<std::string> removed;
};

/// Scans the spool folder once. 0 when the folder was read to its end, else a negative errno.
/// `report`, when given, receives what the scan saw.
int SerchPDFFile(ScanReport* report = nullptr);

}  // namespace morv::watcher
