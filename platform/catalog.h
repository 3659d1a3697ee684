// SPDX-License-Identifier: Apache-2.0
// The file catalog: folder listing in batches, Finder information, and data forks.
//
// Finder information is the 32-byte extended attribute "user.com.apple.FinderInfo" with the
// classic byte layout: file type at bytes 0-3, creator at 4-7, big-endian Finder flags at 8-9.
// A file without the attribute has 32 zero bytes. Node flags come from the entry type readdir
// gives (lstat where the file system gives none), so symbolic
// links are never followed. A symbolic link is listed as a plain (non-folder) entry of kind
// kOther; its data fork cannot be opened (Fork::Open refuses everything but regular files), so
// nothing ever reads, writes or marks the link's target through the catalog.
//
// Calls return 0 or a negative errno value.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/c_owner.h"
#include "platform/unique_fd.h"

namespace morv::platform::catalog {

/// Name of the extended attribute that carries the Finder information.
inline constexpr const char* kFinderInfoAttribute = "user.com.apple.FinderInfo";
inline constexpr size_t kFinderInfoSize = 32;
/// The 32 bytes of Finder information.
using FinderInfo = std::array<uint8_t, kFinderInfoSize>;

/// Node flag: the entry is a folder.
inline constexpr uint16_t kNodeIsDirectory = 0x0010;
/// Finder flag: the file is invisible.
inline constexpr uint16_t kFinderFlagInvisible = 0x4000;
/// Finder flags: the 3-bit label colour field.
inline constexpr uint16_t kFinderFlagColorMask = 0x000E;

/// What lstat says an entry is.
enum class EntryKind { kRegular, kFolder, kOther };

/// One catalog entry as a batch delivers it.
struct CatalogEntry {
  std::string name;  ///< the entry's name, whole
  EntryKind kind = EntryKind::kOther;
  uint16_t node_flags = 0;    ///< kNodeIsDirectory for folders
  FinderInfo finder_info{};   ///< zeros when the file has none
  int finder_info_error = 0;  ///< negative errno when the Finder information is unreadable
};

/// The Finder flags (bytes 8-9, big-endian).
uint16_t FinderFlags(const FinderInfo& info);
/// Stores `flags` in bytes 8-9.
void SetFinderFlags(FinderInfo* info, uint16_t flags);

/// Reads the Finder information of `path` (the link itself when it is a link). An absent
/// attribute gives 32 zero bytes; an attribute of another size is an error (-EINVAL).
int GetFinderInfo(const std::string& path, FinderInfo* info);
/// Writes the 32 bytes to `path` (never through a link).
int SetFinderInfo(const std::string& path, const FinderInfo& info);

/// Writes the 32 bytes to the open file `fd`.
int SetFinderInfo(int fd, const FinderInfo& info);

/// A flat iterator over one folder.
class FolderIterator {
 public:
  FolderIterator() = default;

  /// Opens `folder` (a path ending in "/" or not).
  int Open(const std::string& folder);
  /// Fills `batch` with the next entries, at most `max_entries` ("." and ".." left out, and
  /// entries that vanish before they are looked at). An empty batch means the end. Entry
  /// kinds come from readdir where the file system gives them; the Finder information is read
  /// through the listing's descriptor (/proc/self/fd), by path where /proc is not there. The
  /// process's working folder is never changed.
  int NextBatch(size_t max_entries, std::vector<CatalogEntry>* batch);
  void Close();
  bool is_open() const { return static_cast<bool>(dir_); }

 private:
  UniqueDir dir_;
  std::string folder_;         // with its final "/"
  std::string lookup_prefix_;  // where names are looked up: /proc/self/fd/N/ or folder_
};

/// Where a fork read starts.
enum class ForkPosition { kFromStart, kFromEnd };

/// An open data fork. Only regular files open; links are not followed. The fork is opened for
/// reading only, so closing it never raises a close-after-write event on the folder; whether
/// it could be written is asked separately (Writable).
class Fork {
 public:
  /// Opens `path` for reading.
  int Open(const std::string& path);
  /// 0 when this process may write the open file (its effective ids, the file's mode, a
  /// read-only mount), else a negative errno (-EACCES, -EROFS, ...).
  int Writable() const;
  /// The fork's length in bytes.
  int Size(int64_t* size) const;
  /// fstat of the open file.
  int Stat(struct stat* st) const;
  /// Reads exactly `count` bytes at `offset` from the start or (offset <= 0) from the end;
  /// fewer bytes available is -ENODATA.
  int Read(ForkPosition position, int64_t offset, void* buffer, size_t count) const;
  /// Finder information of the open file (same rules as GetFinderInfo).
  int GetFinderInfo(FinderInfo* info) const;
  int SetFinderInfo(const FinderInfo& info) const;
  void Close() { fd_.reset(); }
  bool is_open() const { return static_cast<bool>(fd_); }

 private:
  UniqueFD fd_;
};

}  // namespace morv::platform::catalog
