// SPDX-License-Identifier: Apache-2.0
#include "common/printer_info_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/small_file.h"

namespace morv::printer_info {

namespace {

using platform::UniqueFD;

/// The file is readable and writable by its owner only.
constexpr mode_t kFileMode = 0600;
/// Tries at a fresh name for the new file, at locking a file that keeps being replaced, and
/// at opening it again for the reader.
constexpr int kTemporaryAttempts = 16;
constexpr int kLockAttempts = 16;
constexpr int kReopenAttempts = 10;
/// How often a lock is tried while waiting.
constexpr std::chrono::milliseconds kLockRetry{10};

/// Opening the file at the name: not through a link, and a FIFO must not block the open.
constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

/// True while `name` in `folder` still leads to the file described by `st`.
bool StillNamed(int folder, const char* name, const struct stat& st) {
  struct stat now {};
  return fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
         now.st_ino == st.st_ino;
}

/// The writer replaces a regular file of its own user with one name (see the header).
bool WriterMayReplace(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

/// The reader reads a regular file of its own user or root's with one name (see the header).
bool ReaderMayRead(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_uid == geteuid() || st.st_uid == 0) && st.st_nlink == 1;
}

UniqueFD OpenFolder(const std::string& path) {
  return UniqueFD(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

/// Creates a new, empty file of a random name beside `name` in `folder`; its name goes to
/// `temporary`.
UniqueFD CreateTemporary(int folder, const char* name, std::string* temporary) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    uint64_t tag = 0;
    if (getrandom(&tag, sizeof tag, 0) != static_cast<ssize_t>(sizeof tag)) {
      tag = (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(attempt);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(tag));
    *temporary = std::string(".") + name + "." + text;
    UniqueFD file(openat(folder, temporary->c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (file || errno != EEXIST) return file;
  }
  errno = EEXIST;
  return {};
}

/// Writes all `length` bytes to `fd`; false, with errno set, when a write fails.
bool WriteAll(int fd, const uint8_t* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = write(fd, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

WriteResult Failed(const char* step, int error, bool kept) {
  return {WriteOutcome::kFailed, step, error, kept};
}

}  // namespace

int LockWithin(int fd, int operation, std::chrono::milliseconds wait) {
  for (std::chrono::milliseconds waited{0};; waited += kLockRetry) {
    if (flock(fd, operation | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return errno;
    if (waited >= wait) return EWOULDBLOCK;
    const timespec pause{0, std::chrono::nanoseconds(kLockRetry).count()};
    nanosleep(&pause, nullptr);
  }
}

bool TrustedFolder(int folder) {
  struct stat st {};
  if (fstat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

WriteResult Write(const std::string& folder_path, const char* name, const uint8_t* bytes,
                  size_t length, std::chrono::milliseconds lock_wait) {
  const UniqueFD folder = OpenFolder(folder_path);
  if (!folder) {
    // A link or a file in the folder's place is someone else's: left alone, silently.
    if (errno == ELOOP || errno == ENOTDIR) return {WriteOutcome::kLeftAlone};
    return Failed("folder", errno, false);
  }
  if (!TrustedFolder(folder.get())) return {WriteOutcome::kFolderNotTrusted};

  UniqueFD current;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    current.reset(openat(folder.get(), name, kOpenFlags));
    if (!current) {
      if (errno == ENOENT) break;         // no file yet: nothing to lock
      return {WriteOutcome::kLeftAlone};  // a link or something not ours
    }
    struct stat st {};
    if (fstat(current.get(), &st) != 0 || !WriterMayReplace(st)) {
      return {WriteOutcome::kLeftAlone};
    }
    const int locked = LockWithin(current.get(), LOCK_EX, lock_wait);
    // A lock held past the wait is not a reader's: the replacement goes ahead without it.
    if (locked == EWOULDBLOCK) break;
    if (locked != 0) return Failed("lock", locked, true);
    if (StillNamed(folder.get(), name, st)) break;
    current.reset();  // replaced while this run waited: lock the new one
  }

  const bool kept = static_cast<bool>(current);
  std::string temporary;
  UniqueFD file = CreateTemporary(folder.get(), name, &temporary);
  if (!file) return Failed("create", errno, kept);
  const char* failed = nullptr;
  if (!WriteAll(file.get(), bytes, length)) {
    failed = "write";
  } else if (close(file.release()) != 0) {
    failed = "close";
  } else if (renameat(folder.get(), temporary.c_str(), folder.get(), name) != 0) {
    failed = "rename";
  }
  if (failed != nullptr) {
    const int error = errno;
    file.reset();
    unlinkat(folder.get(), temporary.c_str(), 0);
    return Failed(failed, error, kept);
  }
  // The lock on the old file goes with `current`, after the new file took its name.
  return {WriteOutcome::kWritten};
}

ReadResult Read(const std::string& folder_path, const char* name, size_t limit,
                std::chrono::milliseconds lock_wait) {
  ReadResult result;
  UniqueFD folder = OpenFolder(folder_path);
  if (!folder) return result;
  if (!TrustedFolder(folder.get())) {
    result.outcome = ReadOutcome::kFolderNotTrusted;
    return result;
  }
  UniqueFD file;
  for (int attempt = 0; attempt < kReopenAttempts && !file; ++attempt) {
    UniqueFD opened(openat(folder.get(), name, kOpenFlags));
    if (!opened) return result;
    struct stat st {};
    if (fstat(opened.get(), &st) != 0 || !ReaderMayRead(st)) return result;
    if (const int locked = LockWithin(opened.get(), LOCK_SH, lock_wait); locked != 0) {
      if (locked == EWOULDBLOCK) result.outcome = ReadOutcome::kLockTimedOut;
      return result;
    }
    if (StillNamed(folder.get(), name, st)) file = std::move(opened);
  }
  if (!file) return result;

  // The size is taken under the lock, once a writer has finished.
  struct stat st {};
  if (fstat(file.get(), &st) != 0) return result;
  result.size = st.st_size;
  const int rc = platform::ReadOpenFile(file.get(), limit, &result.bytes);
  if (rc == -EFBIG) {
    result.outcome = ReadOutcome::kTooLarge;
    return result;
  }
  if (rc != 0) return result;
  result.outcome = ReadOutcome::kRead;
  result.folder = std::move(folder);
  return result;
}

void Consume(const ReadResult& read, const std::string& folder_path, const char* name) {
  if (!read.folder) return;
  unlinkat(read.folder.get(), name, 0);
  const size_t slash = folder_path.rfind('/');
  if (slash == std::string::npos) return;
  const std::string parent_path = slash == 0 ? "/" : folder_path.substr(0, slash);
  const std::string folder_name = folder_path.substr(slash + 1);
  const UniqueFD parent(open(parent_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat used {
  }, named{};
  if (!parent || fstat(read.folder.get(), &used) != 0 ||
      fstatat(parent.get(), folder_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      used.st_dev != named.st_dev || used.st_ino != named.st_ino) {
    return;
  }
  unlinkat(parent.get(), folder_name.c_str(), AT_REMOVEDIR);  // fails while anything is left
}

}  // namespace morv::printer_info
