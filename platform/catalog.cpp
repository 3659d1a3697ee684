// SPDX-License-Identifier: Apache-2.0
#include "platform/catalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

namespace morv::platform::catalog {

namespace {

// Turns the result of a getxattr-family call into our rules: absent (or no attribute support)
// is 32 zero bytes, anything but exactly 32 bytes is malformed.
int FinderInfoResult(ssize_t got, FinderInfo* info) {
  if (got < 0) {
    if (errno == ENODATA || errno == ENOTSUP) {
      info->fill(0);
      return 0;
    }
    return errno == ERANGE ? -EINVAL : -errno;
  }
  if (static_cast<size_t>(got) != kFinderInfoSize) return -EINVAL;
  return 0;
}

}  // namespace

uint16_t FinderFlags(const FinderInfo& info) {
  return static_cast<uint16_t>((info[8] << 8) | info[9]);
}

void SetFinderFlags(FinderInfo* info, uint16_t flags) {
  (*info)[8] = static_cast<uint8_t>(flags >> 8);
  (*info)[9] = static_cast<uint8_t>(flags & 0xFF);
}

int GetFinderInfo(const std::string& path, FinderInfo* info) {
  const ssize_t got = lgetxattr(path.c_str(), kFinderInfoAttribute, info->data(), info->size());
  return FinderInfoResult(got, info);
}

int SetFinderInfo(const std::string& path, const FinderInfo& info) {
  if (lsetxattr(path.c_str(), kFinderInfoAttribute, info.data(), info.size(), 0) != 0) {
    return -errno;
  }
  return 0;
}

int SetFinderInfo(int fd, const FinderInfo& info) {
  if (fsetxattr(fd, kFinderInfoAttribute, info.data(), info.size(), 0) != 0) return -errno;
  return 0;
}

int FolderIterator::Open(const std::string& folder) {
  Close();
  dir_.reset(opendir(folder.c_str()));
  if (!dir_) return -errno;
  folder_ = folder;
  if (folder_.empty() || folder_.back() != '/') folder_ += '/';
  // Names are looked up through the listing's own descriptor where /proc shows it: each read
  // then resolves one name in the folder that is listed, whatever its path does meanwhile.
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(dirfd(dir_.get())) + "/";
  struct stat listed, shown;
  if (fstat(dirfd(dir_.get()), &listed) == 0 && stat(by_descriptor.c_str(), &shown) == 0 &&
      listed.st_dev == shown.st_dev && listed.st_ino == shown.st_ino) {
    lookup_prefix_ = by_descriptor;
  } else {
    lookup_prefix_ = folder_;
  }
  return 0;
}

void FolderIterator::Close() {
  dir_.reset();
  folder_.clear();
  lookup_prefix_.clear();
}

int FolderIterator::NextBatch(size_t max_entries, std::vector<CatalogEntry>* batch) {
  batch->clear();
  if (!dir_) return -EBADF;
  const int dfd = dirfd(dir_.get());
  while (batch->size() < max_entries) {
    errno = 0;
    const dirent* ent = readdir(dir_.get());
    if (ent == nullptr) {
      if (errno != 0) return -errno;
      break;
    }
    const std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;

    // The type readdir gives, where the file system gives one; lstat only where it does not.
    unsigned char type = ent->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    CatalogEntry entry;
    entry.name = name;
    if (type == DT_DIR) {
      entry.kind = EntryKind::kFolder;
      entry.node_flags = kNodeIsDirectory;
    } else if (type == DT_REG) {
      entry.kind = EntryKind::kRegular;
    }
    batch->push_back(std::move(entry));
  }

  // Finder information of the files, looked up in the listed folder. Folders and links carry
  // none that counts (a link is never handed off).
  for (CatalogEntry& entry : *batch) {
    if (entry.kind == EntryKind::kFolder) continue;
    entry.finder_info_error = GetFinderInfo(lookup_prefix_ + entry.name, &entry.finder_info);
  }
  // Entries that vanished before their information was read are left out.
  std::erase_if(*batch, [](const CatalogEntry& e) { return e.finder_info_error == -ENOENT; });
  return 0;
}

int Fork::Open(const std::string& path) {
  // O_NONBLOCK: a FIFO or device planted under the name must not stall the open; anything
  // but a regular file is refused right after.
  UniqueFD fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return -errno;
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return -errno;
  if (!S_ISREG(st.st_mode)) return -EINVAL;
  fd_ = std::move(fd);
  return 0;
}

int Fork::Writable() const {
  // Asked of the open file itself, so a name replaced meanwhile cannot answer for it.
  if (faccessat(fd_.get(), "", W_OK, AT_EMPTY_PATH | AT_EACCESS) != 0) return -errno;
  return 0;
}

int Fork::Size(int64_t* size) const {
  struct stat st;
  if (fstat(fd_.get(), &st) != 0) return -errno;
  *size = st.st_size;
  return 0;
}

int Fork::Stat(struct stat* st) const {
  return fstat(fd_.get(), st) == 0 ? 0 : -errno;
}

int Fork::Read(ForkPosition position, int64_t offset, void* buffer, size_t count) const {
  int64_t start = offset;
  if (position == ForkPosition::kFromEnd) {
    int64_t size = 0;
    if (int rc = Size(&size); rc != 0) return rc;
    start = size + offset;
  }
  if (start < 0) return -EINVAL;
  auto* out = static_cast<char*>(buffer);
  size_t got = 0;
  while (got < count) {
    const ssize_t n = pread(fd_.get(), out + got, count - got, start + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) return -ENODATA;
    got += static_cast<size_t>(n);
  }
  return 0;
}

int Fork::GetFinderInfo(FinderInfo* info) const {
  const ssize_t got = fgetxattr(fd_.get(), kFinderInfoAttribute, info->data(), info->size());
  return FinderInfoResult(got, info);
}

int Fork::SetFinderInfo(const FinderInfo& info) const {
  return catalog::SetFinderInfo(fd_.get(), info);
}

}  // namespace morv::platform::catalog
