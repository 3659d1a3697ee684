// SPDX-License-Identifier: Apache-2.0
// DeviceInfoProbe DEVICE-URI
//
// Asks the printer-communication library for the printer's information ticket and writes it,
// as an XML property list, to the printer-information file under an exclusive lock. A raw-socket
// URI is first turned into the printer's Bonjour device URI through NameResolution, and its
// DNS-SD cache entry is removed. Exits kExitDone on every path; prints nothing but the reason
// when the file cannot be written (the previous file then stays as it was) or the cache entry
// cannot be removed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceInfoProbe/NameResolution.h"
#include "DeviceInfoProbe/search_host.h"
#include "common/MORVCommonLib.h"
#include "common/os_version.h"
#include "common/paths.h"
#include "common/printer_info.h"
#include "common/utf8.h"
#include "platform/bonjour_avahi.h"
#include "platform/c_owner.h"
#include "platform/unique_fd.h"

namespace morv::deviceprobe {

/// The one exit status: every path ends with it, the file written or not.
constexpr int kExitDone = 0;

namespace {

constexpr std::string_view kRawSocketScheme = "socket://";
constexpr std::string_view kRawSocketPort = ":9100";
constexpr std::string_view kBonjourURIHead = "dnssd://";
constexpr std::string_view kBonjourURITail = "._printer._tcp.local./";
// Shared by every user as the file-creation mask allows; sticky, so that no one removes or
// replaces another's file in it.
constexpr mode_t kPrinterInfoFolderMode = 01777;
// Only the user that asked reads the file (PPDAmender, in the same set-up): no one else may
// open it, nor hold a lock on it.
constexpr mode_t kPrinterInfoFileMode = 0600;
constexpr mode_t kParentFolderMode = 0755;
/// Tries at a fresh name for the new file, and at locking a file that keeps being replaced.
constexpr int kTemporaryAttempts = 16;
constexpr int kLockAttempts = 16;
/// Longest part of a network-supplied name shown in a message.
constexpr size_t kMaxShownNameBytes = 200;

// The system check: 10.6.0 or later.
bool SystemSupported() {
  return morv::GetPackedOSVersion() >= morv::kOSVersion10_6;
}

// The service name with each space replaced by "%20"; nothing else changes.
std::string EscapeServiceName(std::string name) {
  for (size_t at = name.find(' '); at != std::string::npos; at = name.find(' ', at)) {
    name.replace(at, 1, "%20");
  }
  return name;
}

// Deepest folder inside a cache entry that is removed. The entry's contents are ours, a
// handful of levels at most; the bound keeps a tree planted there from exhausting descriptors.
constexpr size_t kMaxCacheEntryDepth = 16;

// One folder being emptied: a descriptor to remove its entries through, its listing, and its
// name in the folder above.
struct FolderToEmpty {
  morv::platform::UniqueFD fd;
  morv::platform::COwner<DIR, closedir> listing;
  std::string name;
};

// Opens `name` in `parent` as a folder to empty; false, with errno set, when it cannot.
bool OpenFolderToEmpty(int parent, const char* name, std::vector<FolderToEmpty>* stack) {
  morv::platform::UniqueFD fd(
      openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  const int listing_fd = dup(fd.get());
  if (listing_fd < 0) return false;
  DIR* listing = fdopendir(listing_fd);
  if (listing == nullptr) {
    const int error = errno;
    close(listing_fd);
    errno = error;
    return false;
  }
  stack->push_back({std::move(fd), morv::platform::COwner<DIR, closedir>(listing), name});
  return true;
}

// Removes what `dir` holds under `name`, without following symbolic links: a link is removed
// itself, a folder with everything in it, down to kMaxCacheEntryDepth levels (a loop, not a
// recursion, whose depth the tree's maker would choose). 0, or the errno of the first failure
// (ELOOP for a tree deeper than the bound, whose deep part stays).
int RemoveEntryAt(int dir, const char* name) {
  struct stat st {};
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) return unlinkat(dir, name, 0) == 0 ? 0 : errno;

  int failure = 0;
  const auto note = [&failure](int error) {
    if (failure == 0) failure = error;
  };
  std::vector<FolderToEmpty> stack;
  if (!OpenFolderToEmpty(dir, name, &stack)) return errno;
  while (!stack.empty()) {
    FolderToEmpty& folder = stack.back();
    errno = 0;
    const dirent* entry = readdir(folder.listing.get());
    if (entry == nullptr) {
      /* The folder is empty now (or as empty as it gets): remove it from the one above. */
      if (errno != 0) note(errno);
      const std::string done = std::move(folder.name);
      stack.pop_back();
      const int parent = stack.empty() ? dir : stack.back().fd.get();
      if (unlinkat(parent, done.c_str(), AT_REMOVEDIR) != 0) note(errno);
      continue;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (fstatat(folder.fd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) note(errno);
    } else if (!S_ISDIR(st.st_mode)) {
      if (unlinkat(folder.fd.get(), entry->d_name, 0) != 0 && errno != ENOENT) note(errno);
    } else if (stack.size() >= kMaxCacheEntryDepth) {
      note(ELOOP);
    } else if (!OpenFolderToEmpty(folder.fd.get(), entry->d_name, &stack)) {
      note(errno);
    }
  }
  return failure;
}

// Removes the printer's entry from the DNS-SD information cache; says so on standard error
// when it cannot. The name comes from the network, so only a plain entry name inside the cache
// folder is acted on: one with a "/", ".", ".." or an empty name counts as absent.
void RemoveCacheEntry(const std::string& escaped_name) {
  if (escaped_name.empty() || escaped_name == "." || escaped_name == ".." ||
      escaped_name.find('/') != std::string::npos) {
    return;
  }
  const std::string cache_folder = morv::paths::DnssdCacheFolder();
  morv::platform::UniqueFD cache(open(cache_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!cache) return;
  if (const int error = RemoveEntryAt(cache.get(), escaped_name.c_str()); error != 0) {
    const std::string reason =
        error == ELOOP ? "it is more than " + std::to_string(kMaxCacheEntryDepth) + " folders deep"
                       : std::strerror(error);
    std::fprintf(stderr, "DeviceInfoProbe: cannot remove the cache entry %s in %s: %s\n",
                 morv::TerminalText(escaped_name, kMaxShownNameBytes).c_str(), cache_folder.c_str(),
                 reason.c_str());
  }
}

// Turns a raw-socket URI into the printer's Bonjour device URI; none when no Bonjour print
// service resolves to the URI's host.
std::optional<std::string> BonjourDeviceURI(const char* uri_text) {
  std::optional<std::string> name;
  {
    NameResolution resolution(morv::platform::MakeAvahiSession());
    resolution.setSearchHost(SearchHostOfURI(uri_text));
    resolution.browseServices();
    resolution.resolveName();
    name = resolution.resultName();
  }
  if (!name) return std::nullopt;
  const std::string escaped = EscapeServiceName(*name);
  RemoveCacheEntry(escaped);
  return std::string(kBonjourURIHead) + escaped + std::string(kBonjourURITail);
}

// Makes the missing parent folders of `path` (not `path` itself).
void MakeParents(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    mkdir(path.substr(0, at).c_str(), kParentFolderMode);
  }
}

/// Says on standard error that the printer-information file was not written.
void ReportWriteFailure(const char* what, int error, bool kept) {
  std::fprintf(stderr, "DeviceInfoProbe: cannot write %s (%s: %s); %s\n",
               morv::paths::PrinterInfoFile().c_str(), what, std::strerror(error),
               kept ? "the previous file is kept" : "no file was written");
}

/// True when the file is one this run may replace: a regular file of ours with one name.
bool OwnFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

/// Creates a new, empty file of a random name in `folder`; its name goes to `name`.
morv::platform::UniqueFD CreateTemporary(int folder, std::string* name) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    uint64_t tag = 0;
    if (getrandom(&tag, sizeof tag, 0) != static_cast<ssize_t>(sizeof tag)) {
      tag = (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(attempt);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(tag));
    *name = std::string(".") + std::string(morv::paths::kPrinterInfoFileName) + "." + text;
    morv::platform::UniqueFD file(openat(folder, name->c_str(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                         kPrinterInfoFileMode));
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

// Writes the bytes to the printer-information file, whole or not at all.
//
// The folder is world-writable, so it is opened without following a link, and a file already
// there is replaced only when it is a regular file of ours with one name; anything else there
// is left alone. The new content goes to a new file in the same folder, which is renamed over
// the old name once every byte is written and the file is closed without error: a full disk
// leaves the previous file as it was, and the reason on standard error.
//
// Only a folder of root's or this user's that no one else may write (unless sticky) is written
// in: in another user's folder the file could be swapped before it is read.
//
// Locking: readers (PPDAmender) take a shared lock on the file they open. The exclusive lock
// is taken on the file currently at the name and held until the new file has replaced it, so a
// reader that opened the old file waits, then sees that the name leads elsewhere and reads the
// new one. Two writers serialise on the same lock. Locks live on the inode: a writer that
// waited checks, once it has the lock, that the name still leads to the file it locked. The
// wait is bounded (printer_info::kLockWaitMilliseconds): past it, the lock is another user's,
// and the file is replaced all the same.
void WritePrinterInfo(const uint8_t* bytes, size_t length) {
  morv::platform::UniqueFD folder(open(morv::paths::PrinterInfoFolder().c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    // A link or a file in the folder's place is someone else's: left alone, silently.
    if (errno != ELOOP && errno != ENOTDIR) ReportWriteFailure("folder", errno, false);
    return;
  }
  if (!printer_info::TrustedFolder(folder.get())) {
    std::fprintf(stderr,
                 "DeviceInfoProbe: %s belongs to another user or can be written by others "
                 "without the sticky bit; no file was written\n",
                 morv::paths::PrinterInfoFolder().c_str());
    return;
  }
  // The view is of a string literal, so zero-terminated.
  const char* const name = morv::paths::kPrinterInfoFileName.data();

  morv::platform::UniqueFD current;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    current.reset(
        openat(folder.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!current) {
      if (errno == ENOENT) break;  // no file yet: nothing to lock
      return;                      // a link or something not ours: left alone
    }
    struct stat st {};
    if (fstat(current.get(), &st) != 0 || !OwnFile(st)) return;
    const int locked = printer_info::LockWithin(current.get(), LOCK_EX);
    // A lock held past the wait is not a reader's: the replacement goes ahead without it, as
    // a reader that opened the old file keeps reading the old file whole.
    if (locked == EWOULDBLOCK) break;
    if (locked != 0) {
      ReportWriteFailure("lock", locked, true);
      return;
    }
    if (printer_info::StillNamed(folder.get(), name, st)) break;
    current.reset();  // replaced while this run waited: lock the new one
  }

  std::string temporary;
  morv::platform::UniqueFD file = CreateTemporary(folder.get(), &temporary);
  const bool kept = static_cast<bool>(current);
  if (!file) {
    ReportWriteFailure("create", errno, kept);
    return;
  }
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
    ReportWriteFailure(failed, error, kept);
  }
  // The lock on the old file goes with `current`, after the new file took its name.
}

// Writes the ticket to the printer-information file.
void z_updatePrinterInfo(QLX_PrinterTicketRef ticket) {
  if (!SystemSupported()) return;
  /* The folder is shared by every user (kPrinterInfoFolderMode). */
  const std::string folder = morv::paths::PrinterInfoFolder();
  MakeParents(folder);
  mkdir(folder.c_str(), kPrinterInfoFolderMode);
  morv::Ref<MORVDataRef> xml;
  if (QLX_Utl_PMTicketToXML(ticket, xml.out()) != 0 || !xml) return;
  WritePrinterInfo(MORVDataGetBytePtr(xml.get()), MORVDataGetLength(xml.get()));
}

}  // namespace

// Asks for the printer's ticket and writes it; the exit status.
int Run(int argc, char* argv[]) {
  /* System check; a version that cannot be read is 0 and fails it too. */
  if (!SystemSupported()) return kExitDone;
  if (argc < 2 || argv[1] == nullptr) return kExitDone;
  const char* uri_text = argv[1];

  /* A raw-socket URI goes to the library as the printer's Bonjour device URI. */
  morv::Ref<MORVStringRef> device_uri;
  if (std::strstr(uri_text, kRawSocketScheme.data()) != nullptr &&
      std::strstr(uri_text, kRawSocketPort.data()) != nullptr) {
    const std::optional<std::string> bonjour_uri = BonjourDeviceURI(uri_text);
    if (!bonjour_uri) return kExitDone;
    device_uri.reset(MORVStringCreateWithCString(bonjour_uri->c_str()));
  } else {
    device_uri.reset(MORVStringCreateWithCString(uri_text));
  }
  if (!device_uri) return kExitDone;

  /* Ticket: asked for only with a connection type and a printer address. */
  QLX_PrinterTicketRef ticket = nullptr;
  {
    morv::Ref<MORVStringRef> connection_type;
    morv::Ref<MORVTypeRef> printer_address;
    const int32_t made = QLX_Utl_createPrinterAddressFromDeviceURI(
        device_uri.get(), connection_type.out(), printer_address.out());
    if (made == 0 && connection_type && printer_address) {
      QLX_INF_PrinterTicket(nullptr, connection_type.get(), printer_address.get(),
                            morv::kTicketCallerName, &ticket);
    }
  }
  device_uri.reset();

  if (ticket != nullptr) {
    z_updatePrinterInfo(ticket);
    QLX_Utl_PMTicketRelease(ticket);
  }
  return kExitDone;
}

}  // namespace morv::deviceprobe

int main(int argc, char* argv[]) {
  return morv::deviceprobe::Run(argc, argv);
}
