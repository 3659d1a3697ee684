// DeviceInfoProbe DEVICE-URI
//
// Asks the printer-communication library for the printer's information ticket and writes it,
// as an XML property list, to the printer-information file under an exclusive lock. A raw-socket
// URI is first turned into the printer's Bonjour device URI through NameResolution, and its
// DNS-SD cache entry is removed. Prints nothing; exits 0 on every path.
#include <cups/http.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "MORVCommonLib.h"
#include "NameResolution.h"
#include "common/os_version.h"
#include "common/paths.h"
#include "platform/bonjour.h"
#include "platform/unique_fd.h"

namespace {

constexpr std::string_view kRawSocketScheme = "socket://";
constexpr std::string_view kRawSocketPort = ":9100";
constexpr std::string_view kBonjourURIHead = "dnssd://";
constexpr std::string_view kBonjourURITail = "._printer._tcp.local./";
constexpr std::string_view kPrinterInfoName = "TRPrinterInfo.xml";
constexpr mode_t kPrinterInfoFolderMode = 0777;
constexpr mode_t kPrinterInfoFileMode = 0666;  // as an ordinary open for writing makes it
constexpr mode_t kParentFolderMode = 0755;

// Length-prefixed caller name: one byte holding 23, the 23 characters, a zero byte.
constexpr unsigned char kCallerName[] =
    "\x17"
    "CreatePrinterTicketNoUI";
static_assert(sizeof kCallerName == 25 && kCallerName[0] == 23);

// The system check: 10.6.0 or later.
bool z_SystemSupported() {
  return morv::GetPackedOSVersion() >= morv::kOSVersion10_6;
}

// The host part of a URI; none when the text does not parse as a URI or has no host.
std::optional<std::string> z_URLHost(const char* text) {
  char scheme[32], user[256], host[HTTP_MAX_HOST], resource[HTTP_MAX_URI];
  int port = 0;
  const http_uri_status_t status =
      httpSeparateURI(HTTP_URI_CODING_NONE, text, scheme, sizeof scheme, user, sizeof user, host,
                      sizeof host, &port, resource, sizeof resource);
  if (status < HTTP_URI_STATUS_OK || host[0] == '\0') return std::nullopt;
  return std::string(host);
}

// The service name with each space replaced by "%20"; nothing else changes.
std::string z_EscapeServiceName(std::string name) {
  for (size_t at = name.find(' '); at != std::string::npos; at = name.find(' ', at)) {
    name.replace(at, 1, "%20");
  }
  return name;
}

// Removes what `dir` holds under `name`, without following symbolic links: a link is removed
// itself, a folder with everything in it.
void z_RemoveEntryAt(int dir, const char* name) {
  struct stat st {};
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlinkat(dir, name, 0);
    return;
  }
  platform::UniqueFD sub(openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (sub) {
    const int listing = dup(sub.get());
    if (DIR* d = listing >= 0 ? fdopendir(listing) : nullptr) {
      while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        z_RemoveEntryAt(sub.get(), e->d_name);
      }
      closedir(d);
    } else if (listing >= 0) {
      close(listing);
    }
  }
  unlinkat(dir, name, AT_REMOVEDIR);
}

// Removes the printer's entry from the DNS-SD information cache. The name comes from the
// network, so only a plain entry name inside the cache folder is acted on: one with a "/",
// ".", ".." or an empty name counts as absent.
void z_RemoveCacheEntry(const std::string& escapedName) {
  if (escapedName.empty() || escapedName == "." || escapedName == ".." ||
      escapedName.find('/') != std::string::npos) {
    return;
  }
  platform::UniqueFD cache(
      open(morv::paths::DnssdCacheFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!cache) return;
  z_RemoveEntryAt(cache.get(), escapedName.c_str());
}

// Turns a raw-socket URI into the printer's Bonjour device URI; none when no Bonjour print
// service resolves to the URI's host.
std::optional<std::string> z_BonjourDeviceURI(const char* uriText) {
  std::optional<std::string> name;
  {
    NameResolution resolution(platform::MakeAvahiSession());
    resolution.setSearchHost(z_URLHost(uriText));
    resolution.browseServices();
    resolution.resolveName();
    name = resolution.resultName();
  }
  if (!name) return std::nullopt;
  const std::string escaped = z_EscapeServiceName(*name);
  z_RemoveCacheEntry(escaped);
  return std::string(kBonjourURIHead) + escaped + std::string(kBonjourURITail);
}

// Makes the missing parent folders of `path` (not `path` itself).
void z_MakeParents(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    mkdir(path.substr(0, at).c_str(), kParentFolderMode);
  }
}

// Writes the bytes to the printer-information file under an exclusive lock.
//
// The folder is world-writable, so the file is opened without following links and without
// truncation, and kept only when it is a regular file of ours with one name; a folder that is
// itself a symbolic link is refused. The emptying that an open for writing would do happens
// after those checks, under the lock: another run holding the lock is never cut short, and a
// run whose lock fails still leaves the file empty.
void z_WritePrinterInfo(const uint8_t* bytes, size_t length) {
  platform::UniqueFD folder(open(morv::paths::PrinterInfoFolder().c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return;
  platform::UniqueFD file(openat(folder.get(), std::string(kPrinterInfoName).c_str(),
                                 O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                 kPrinterInfoFileMode));
  if (!file) return;
  struct stat st {};
  if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      st.st_nlink != 1) {
    return;
  }
  int locked;
  do {
    locked = flock(file.get(), LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (ftruncate(file.get(), 0) != 0 || locked != 0) return;
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pwrite(file.get(), bytes + done, length - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  flock(file.get(), LOCK_UN);
}

// Writes the ticket to the printer-information file.
void z_updatePrinterInfo(QLX_PrinterTicketRef ticket) {
  if (!z_SystemSupported()) return;
  /* The folder is shared by every user: 0777 as the file-creation mask allows. */
  const std::string folder = morv::paths::PrinterInfoFolder();
  z_MakeParents(folder);
  mkdir(folder.c_str(), kPrinterInfoFolderMode);
  morv::Ref<MORVDataRef> xml;
  if (QLX_Utl_PMTicketToXML(ticket, xml.out()) != 0 || !xml) return;
  z_WritePrinterInfo(MORVDataGetBytePtr(xml.get()), MORVDataGetLength(xml.get()));
}

}  // namespace

int main(int argc, char* argv[]) {
  /* System check; a version that cannot be read is 0 and fails it too. */
  if (!z_SystemSupported()) return 0;
  if (argc < 2 || argv[1] == nullptr) return 0;
  const char* uriText = argv[1];

  /* A raw-socket URI goes to the library as the printer's Bonjour device URI. */
  morv::Ref<MORVStringRef> deviceURI;
  if (std::strstr(uriText, kRawSocketScheme.data()) != nullptr &&
      std::strstr(uriText, kRawSocketPort.data()) != nullptr) {
    const std::optional<std::string> bonjourURI = z_BonjourDeviceURI(uriText);
    if (!bonjourURI) return 0;
    deviceURI.reset(MORVStringCreateWithCString(bonjourURI->c_str()));
  } else {
    deviceURI.reset(MORVStringCreateWithCString(uriText));
  }
  if (!deviceURI) return 0;

  /* Ticket: asked for only with a connection type and a printer address. */
  QLX_PrinterTicketRef ticket = nullptr;
  {
    morv::Ref<MORVStringRef> connectionType;
    morv::Ref<MORVTypeRef> printerAddress;
    const int32_t made = QLX_Utl_createPrinterAddressFromDeviceURI(
        deviceURI.get(), connectionType.out(), printerAddress.out());
    if (made == 0 && connectionType && printerAddress) {
      QLX_INF_PrinterTicket(nullptr, connectionType.get(), printerAddress.get(), kCallerName,
                            &ticket);
    }
  }
  deviceURI.reset();

  if (ticket != nullptr) {
    z_updatePrinterInfo(ticket);
    QLX_Utl_PMTicketRelease(ticket);
  }
  return 0;
}
