// SPDX-License-Identifier: Apache-2.0
// PPDAmender: writes a printer's PPD additions from the printer-information file.
//
//   PPDAmender <ignored> <ppd-path>
//
// Standard output: the whole printer-information file as PPD extension data under
// "*TRPrinterInfo", then, for the models 520, 531 and 546, the installable options (roll units,
// cassettes) that follow from the printer's input-tray list. The file and its folder are then
// deleted. Exit status kExitDone, except when standard output cannot be written: then a message
// on standard error, kExitOutputFailed, and nothing is deleted; and kExitNotRead, with a
// message, when the file cannot be read safely: its folder is another user's or writable by
// others without the sticky bit, or another process holds its lock past the wait.
//
// The file is read as common/printer_info_file.h says (no links, only a file of the running
// user's or root's with one name, under a shared lock). A file that is refused, that cannot be
// sized, locked, read or held in memory counts as absent: nothing is written or deleted. A
// file larger than printer_info::kMaxFileSize is refused with a message.
#pragma once

#include <chrono>

namespace morv::ppd {

/// Exit statuses: done (also when there was nothing to do), the additions could not be
/// written to standard output, or the file was there but could not be read safely (its folder
/// is not trusted, or another process held its lock past the wait).
inline constexpr int kExitDone = 0;
inline constexpr int kExitOutputFailed = 1;
inline constexpr int kExitNotRead = 2;

/// The whole program: the additions for the PPD at argv[2]; the exit status.
int Run(int argc, char* argv[]);

/// Writes the additions for the PPD at `ppd_path` (none: the extension data only) to standard
/// output and consumes the file, waiting at most `lock_wait` for another process's lock; the
/// exit status.
int Amend(const char* ppd_path, std::chrono::milliseconds lock_wait);

}  // namespace morv::ppd
