// SPDX-License-Identifier: Apache-2.0
#include "PreviewAgent/SpoolWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "platform/catalog.h"

namespace morv::agent {
namespace {

using platform::UniqueFD;
namespace catalog = platform::catalog;

/// Other base names tried after the first one is taken.
constexpr int kOtherNames = 8;
/// Characters of the random suffix of another base name.
constexpr int kSuffixLength = 8;
constexpr mode_t kJobFileMode = 0600;

// True when a folder owned by `st` may lie on the way to the spool folder of `uid`.
bool TrustedOnTheWay(const struct stat& st, uid_t uid) {
  if (!S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != uid) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// Writes all of `text` to `fd`.
int WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// Copies `from` (from its start) to `to`.
int CopyFile(int from, int to) {
  if (lseek(from, 0, SEEK_SET) < 0) return -errno;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(from, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) return 0;
    if (const int r = WriteAll(to, buffer, static_cast<size_t>(n)); r < 0) return r;
  }
}

// Creates `name` in `folder` exclusively, never through a link.
UniqueFD CreateExclusive(int folder, const std::string& name) {
  return UniqueFD(openat(folder, name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                         kJobFileMode));
}

// Notes `name` in *taken when what is there is not a regular file of `uid`'s.
void NoteTaken(int folder, const std::string& name, uid_t uid, std::vector<std::string>* taken) {
  struct stat st {};
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISREG(st.st_mode) || st.st_uid != uid) taken->push_back(name);
}

std::string RandomSuffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string suffix = "-";
  for (int i = 0; i < kSuffixLength; ++i) suffix.push_back(kChars[device() % (sizeof(kChars) - 1)]);
  return suffix;
}

// One attempt under `base`: -EEXIST when a name is taken, with nothing left behind.
int TryWrite(int folder, uid_t uid, const std::string& base, int pdf,
             const std::string& option_text, std::vector<std::string>* taken) {
  const std::string pdf_name = base + ".pdf";
  const std::string option_name = base + ".plist";
  UniqueFD out = CreateExclusive(folder, pdf_name);
  if (!out) {
    const int r = -errno;
    if (r == -EEXIST || r == -ELOOP) {
      NoteTaken(folder, pdf_name, uid, taken);
      return -EEXIST;
    }
    return r;
  }
  // From here on, a failure removes what this attempt made (ours: in a sticky folder nobody
  // else can rename or remove it).
  auto fail = [&](int r) {
    unlinkat(folder, pdf_name.c_str(), 0);
    return r;
  };
  catalog::FinderInfo copying{};
  std::memcpy(copying.data(), "brokMACS", 8);
  if (const int r = catalog::SetFinderInfo(out.get(), copying); r < 0) return fail(r);
  if (const int r = CopyFile(pdf, out.get()); r < 0) return fail(r);

  UniqueFD options = CreateExclusive(folder, option_name);
  if (!options) {
    const int r = -errno;
    if (r == -EEXIST || r == -ELOOP) {
      NoteTaken(folder, option_name, uid, taken);
      return fail(-EEXIST);
    }
    return fail(r);
  }
  if (const int r = WriteAll(options.get(), option_text.data(), option_text.size()); r < 0) {
    unlinkat(folder, option_name.c_str(), 0);
    return fail(r);
  }
  // Both files are whole: the watcher may take the job now.
  if (const int r = catalog::SetFinderInfo(out.get(), catalog::FinderInfo{}); r < 0) {
    unlinkat(folder, option_name.c_str(), 0);
    return fail(r);
  }
  return 0;
}

}  // namespace

int OpenSpoolFolder(const std::string& path, uid_t uid, UniqueFD* folder) {
  if (path.empty() || path[0] != '/') return -EINVAL;
  UniqueFD current(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current) return -errno;
  struct stat st {};
  size_t at = 1;
  while (at <= path.size()) {
    const size_t end = std::min(path.find('/', at), path.size());
    const std::string name = path.substr(at, end - at);
    at = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") return -EINVAL;
    if (fstat(current.get(), &st) != 0) return -errno;
    if (!TrustedOnTheWay(st, uid)) return -EPERM;
    UniqueFD next(
        openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return errno == ENOTDIR ? -ELOOP : -errno;
    current = std::move(next);
  }
  if (fstat(current.get(), &st) != 0) return -errno;
  const bool own = st.st_uid == uid;
  const bool shared = st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0;
  if (!S_ISDIR(st.st_mode) || !(own || shared)) return -EPERM;
  *folder = std::move(current);
  return 0;
}

int WriteSpoolJob(int folder, uid_t uid, const std::string& base_name, int pdf,
                  const std::string& option_text, SpoolResult* result) {
  result->taken.clear();
  std::string base = base_name;
  for (int attempt = 0; attempt <= kOtherNames; ++attempt) {
    const int r = TryWrite(folder, uid, base, pdf, option_text, &result->taken);
    if (r == 0) {
      result->base_name = base;
      return 0;
    }
    if (r != -EEXIST) return r;
    base = base_name + RandomSuffix();
  }
  return -EEXIST;
}

}  // namespace morv::agent
