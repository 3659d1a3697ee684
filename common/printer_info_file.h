// SPDX-License-Identifier: Apache-2.0
// The printer-information file on disk, both sides: DeviceInfoProbe writes it, PPDAmender reads
// and then consumes it. Its content is described in common/printer_info.h, its place in
// common/paths.h.
//
// The folder is shared by every user (mode 01777), so both sides trust it alike: it is opened
// without following a link, and used only when it is owned by root or the running user and no
// one else may write it unless it is sticky (as /tmp is): in another user's folder the file
// could be swapped between the write and the read.
//
// The file itself is trusted a little differently by the two sides, on purpose:
//  - The writer replaces only a regular file of its own user with one name. Root's file is
//    left alone too: in the sticky folder an ordinary user could not rename over it anyway,
//    and a root run must not clobber a file it did not make.
//  - The reader also reads root's file: root can do anything to the user already, and a probe
//    run as root (queue set-up) leaves the file root's.
// Neither side follows a link at the file's name, opens a FIFO or device in its place, or uses
// a file with a second name (a hard link to someone else's file).
//
// Locking: the reader takes a shared flock on the file it opened; the writer takes an exclusive
// one on the file currently at the name and holds it until the new file has been renamed over
// it. Locks live on the inode, so both check, once they have the lock, that the name still
// leads to the file locked (else they try again with the new one). Both wait at most
// kLockWait: a lock held longer is not a short read or write of this file but another user's.
// The writer then goes ahead with its replacement (a reader of the old file keeps reading it
// whole); the reader gives up and says so.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace morv::printer_info {

/// How long the writer and the reader wait for each other's lock.
inline constexpr std::chrono::milliseconds kLockWait{10000};

/// Largest file the reader takes. The extension data takes at most 16 MiB; a file up to twice
/// that still gives its option lines, anything larger is no ticket and is left alone (a sparse
/// file of gigabytes must not be read into memory).
inline constexpr size_t kMaxFileSize = size_t{32} << 20;

/// What a write came to.
enum class WriteOutcome {
  kWritten,
  kLeftAlone,         ///< a link, a file not ours or no folder in the way: nothing done, silently
  kFolderNotTrusted,  ///< the folder is another user's, or writable by others without sticky bit
  kFailed,            ///< a step failed; see WriteResult
};

struct WriteResult {
  WriteOutcome outcome = WriteOutcome::kFailed;
  const char* step = "";  ///< the step that failed: "folder", "lock", "create", "write", ...
  int error = 0;          ///< its errno
  bool kept = false;      ///< an earlier file was there and stays as it was
};

/// Writes `length` bytes as the file `name` in `folder_path`, whole or not at all: into a new
/// file (mode 0600: only its owner may open it, nor hold its lock) renamed over the old name
/// under the lock, as the comment at the top says. The folder is not created here.
WriteResult Write(const std::string& folder_path, const char* name, const uint8_t* bytes,
                  size_t length, std::chrono::milliseconds lock_wait = kLockWait);

/// What a read came to.
enum class ReadOutcome {
  kRead,
  kAbsent,            ///< absent, refused (link, special file, another user's) or unreadable
  kFolderNotTrusted,  ///< as for WriteOutcome
  kLockTimedOut,      ///< another process held the lock past the wait
  kTooLarge,          ///< larger than the limit; `size` says how large
};

struct ReadResult {
  ReadOutcome outcome = ReadOutcome::kAbsent;
  std::string bytes;
  intmax_t size = 0;                ///< the file's size, also when too large
  morv::platform::UniqueFD folder;  ///< the folder read from, for Consume
};

/// Reads the whole file `name` in `folder_path` under the shared lock, at most `limit` bytes.
/// A file cut short while read gives what was there.
ReadResult Read(const std::string& folder_path, const char* name, size_t limit = kMaxFileSize,
                std::chrono::milliseconds lock_wait = kLockWait);

/// Deletes the file that `read` came from, and its folder when nothing else is left in it.
/// Both go through descriptors: a link planted at the name is removed itself, never what it
/// points to, and a folder put in the old one's place since the read is left alone.
void Consume(const ReadResult& read, const std::string& folder_path, const char* name);

/// Takes the flock `operation` (LOCK_SH or LOCK_EX) on `fd`, waiting up to `wait`. 0, or the
/// errno of the failure (EWOULDBLOCK when the wait ran out).
int LockWithin(int fd, int operation, std::chrono::milliseconds wait = kLockWait);

/// True when the open folder `folder` may hold a trusted file (see the top of this header).
bool TrustedFolder(int folder);

}  // namespace morv::printer_info
