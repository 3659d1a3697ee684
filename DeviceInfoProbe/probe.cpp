// SPDX-License-Identifier: Apache-2.0
#include "DeviceInfoProbe/probe.h"

#include <dirent.h>
#include <fcntl.h>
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
#include "common/device_uri.h"
#include "common/os_version.h"
#include "common/paths.h"
#include "common/printer_info_file.h"
#include "common/utf8.h"
#include "platform/bonjour_avahi.h"
#include "platform/c_owner.h"
#include "platform/unique_fd.h"

namespace morv::deviceprobe {

namespace {

constexpr std::string_view kRawSocketScheme = "socket://";
constexpr std::string_view kRawSocketPort = ":9100";
// Shared by every user as the file-creation mask allows; sticky, so that no one removes or
// replaces another's file in it.
constexpr mode_t kPrinterInfoFolderMode = 01777;
constexpr mode_t kParentFolderMode = 0755;
/// Longest part of a network-supplied name shown in a message.
constexpr size_t kMaxShownNameBytes = 200;

// The system check: 10.6.0 or later.
bool SystemSupported() {
  return morv::GetPackedOSVersion() >= morv::kOSVersion10_6;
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
  // The cache names its entries as the device URI writes the name.
  RemoveCacheEntry(morv::uri::EscapeServiceName(*name));
  return morv::uri::BuildBonjourURI(*name);
}

// Makes the missing parent folders of `path` (not `path` itself).
void MakeParents(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    mkdir(path.substr(0, at).c_str(), kParentFolderMode);
  }
}

// Writes the ticket to the printer-information file. (The name is the system's own.)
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

void WritePrinterInfo(const uint8_t* bytes, size_t length, std::chrono::milliseconds lock_wait) {
  const std::string folder = morv::paths::PrinterInfoFolder();
  const printer_info::WriteResult written = printer_info::Write(
      folder, morv::paths::kPrinterInfoFileName.data(), bytes, length, lock_wait);
  switch (written.outcome) {
    case printer_info::WriteOutcome::kWritten:
    case printer_info::WriteOutcome::kLeftAlone:
      return;
    case printer_info::WriteOutcome::kFolderNotTrusted:
      std::fprintf(stderr,
                   "DeviceInfoProbe: %s belongs to another user or can be written by others "
                   "without the sticky bit; no file was written\n",
                   folder.c_str());
      return;
    case printer_info::WriteOutcome::kFailed:
      std::fprintf(stderr, "DeviceInfoProbe: cannot write %s (%s: %s); %s\n",
                   morv::paths::PrinterInfoFile().c_str(), written.step,
                   std::strerror(written.error),
                   written.kept ? "the previous file is kept" : "no file was written");
      return;
  }
}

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
