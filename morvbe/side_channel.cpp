// SPDX-License-Identifier: Apache-2.0
// The side channel: the requests a filter (or CUPS) makes on the side-channel socket while the
// job runs, answered between blocks as CUPS's own backends answer them. The messages are read
// and written here in CUPS's form (cups/sidechannel.h gives the codes), so that printing loads
// no libcups: the backend's memory stays that of a plain copy.
#include <cups/sidechannel.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/MORVResultCodes.h"
#include "common/fw_printer.h"
#include "common/paths.h"
#include "common/uri_text.h"
#include "morvbe/morvbe.h"
#include "platform/registry.h"

namespace morv::backend {

namespace {

constexpr std::string_view kFireWireScheme = "morvbe://";
constexpr std::string_view kFireWireSuffix = "/?fw";
/// What the printer takes, in IEEE 1284 command-set words: the queue descriptions hand it PDF,
/// PostScript and its own data unchanged.
constexpr std::string_view kCommandSet = "PDF,POSTSCRIPT";

/// A message: command, status, data length (high byte first), then up to 65535 bytes of data.
constexpr ssize_t kHeaderSize = 4;
constexpr size_t kMaxMessage = kHeaderSize + 65535;

/// True while the side-channel socket is there and has not failed.
bool g_sideChannelOpen = false;
/// The printer of this job as its device URI names it.
std::string g_printerName;
morv::fw::Guid g_printerGuid{};
bool g_printerGuidKnown = false;

// Takes the name and GUID of a "morvbe://NAME/GUID/?fw" URI; false for any other text.
bool PrinterOfURI(std::string_view uri) {
  if (!uri.starts_with(kFireWireScheme) || !uri.ends_with(kFireWireSuffix) ||
      uri.size() < kFireWireScheme.size() + kFireWireSuffix.size()) {
    return false;
  }
  uri.remove_prefix(kFireWireScheme.size());
  uri.remove_suffix(kFireWireSuffix.size());
  const size_t slash = uri.rfind('/');
  if (slash == std::string_view::npos) return false;
  g_printerName = morv::PercentDecode(uri.substr(0, slash));
  g_printerGuidKnown = morv::fw::ParseGuidText(uri.substr(slash + 1), &g_printerGuid);
  return true;
}

// A name's text as one IEEE 1284 field value: the separators ':' and ';' and control
// characters become blanks, blanks at either end go.
std::string FieldValue(std::string_view text) {
  std::string value;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    value += (c == ':' || c == ';' || byte < 0x20 || byte == 0x7f) ? ' ' : c;
  }
  const size_t first = value.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return value.substr(first, value.find_last_not_of(' ') - first + 1);
}

// True while the printer of this job is published in the I/O registry.
bool PrinterPublished() {
  if (!g_printerGuidKnown) return false;
  const morv::platform::registry::Registry registry(morv::paths::IORegistryRoot());
  std::vector<morv::platform::registry::Entry> luns;
  if (registry.MatchingServices(morv::fw::kLunClass, &luns) < 0) return false;
  for (const auto& lun : luns) {
    morv::fw::Printer printer;
    if (morv::fw::ReadFireWirePrinter(registry, lun, &printer) && printer.guid == g_printerGuid)
      return true;
  }
  return false;
}

// The device state bits of the printer-state reason the last printer status showed.
int StateOfReason(std::string_view reason) {
  struct Row {
    std::string_view reason;
    int state;
  };
  static constexpr Row kTable[] = {
      {"", CUPS_SC_STATE_ONLINE},
      {"offline-report", CUPS_SC_STATE_OFFLINE},
      {"connecting-to-device", CUPS_SC_STATE_OFFLINE},
      {"timed-out-warning", CUPS_SC_STATE_ONLINE | CUPS_SC_STATE_BUSY},
      {"other-warning", CUPS_SC_STATE_ONLINE | CUPS_SC_STATE_BUSY},
      {"media-empty-error", CUPS_SC_STATE_ONLINE | CUPS_SC_STATE_ERROR | CUPS_SC_STATE_MEDIA_EMPTY},
      {"media-low-warning", CUPS_SC_STATE_ONLINE | CUPS_SC_STATE_MEDIA_LOW},
      {"marker-supply-empty-error",
       CUPS_SC_STATE_ONLINE | CUPS_SC_STATE_ERROR | CUPS_SC_STATE_MARKER_EMPTY},
      {"marker-supply-low-warning", CUPS_SC_STATE_ONLINE | CUPS_SC_STATE_MARKER_LOW},
  };
  for (const Row& row : kTable) {
    if (row.reason == reason) return row.state;
  }
  // Any other condition (a jam, an open cover, a stopped printer) is an error.
  return reason.ends_with("-error") ? CUPS_SC_STATE_ONLINE | CUPS_SC_STATE_ERROR
                                    : CUPS_SC_STATE_ONLINE;
}

// Writes one answer in CUPS's message form: command, status, data length (two bytes, high
// first), data, in one write. A peer that went away raises no SIGPIPE (which would cancel the
// job); a socket that fails is not used again.
void Answer(uint8_t command, cups_sc_status_t status, std::string_view data) {
  std::string message;
  message += static_cast<char>(command);
  message += static_cast<char>(status);
  message += static_cast<char>((data.size() >> 8) & 0xff);
  message += static_cast<char>(data.size() & 0xff);
  message += data;
  ssize_t n;
  do {
    n = send(CUPS_SC_FD, message.data(), message.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(message.size())) g_sideChannelOpen = false;
}

// Reads one request (the socket is readable) and answers it. Each message comes in one piece
// (CUPS writes a request with one write on a stream socket pair), as CUPS's own reader takes it.
void AnswerRequest() {
  uint8_t message[kMaxMessage];
  const ssize_t n = recv(CUPS_SC_FD, message, sizeof message, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    // Every filter has ended, or the socket failed: no more requests.
    g_sideChannelOpen = false;
    return;
  }
  if (n < kHeaderSize) return;  // nothing, or a broken message: dropped
  const uint8_t command = message[0];
  switch (command) {
    case CUPS_SC_CMD_GET_DEVICE_ID:
      Answer(command, CUPS_SC_STATUS_OK, DeviceID(g_printerName));
      break;
    case CUPS_SC_CMD_GET_STATE: {
      const char state = static_cast<char>(StateOfReason(LastConditionReason()));
      Answer(command, CUPS_SC_STATUS_OK, std::string_view(&state, 1));
      break;
    }
    case CUPS_SC_CMD_GET_CONNECTED: {
      const char connected = PrinterPublished() ? CUPS_SC_CONNECTED : CUPS_SC_NOT_CONNECTED;
      Answer(command, CUPS_SC_STATUS_OK, std::string_view(&connected, 1));
      break;
    }
    case CUPS_SC_CMD_GET_BIDI: {
      const char bidi = CUPS_SC_BIDI_SUPPORTED;
      Answer(command, CUPS_SC_STATUS_OK, std::string_view(&bidi, 1));
      break;
    }
    case CUPS_SC_CMD_DRAIN_OUTPUT:
      // Requests are read only between blocks, when the printer has confirmed every block
      // sent. Bytes short of a full block wait for the next block or the end of the job.
      Answer(command, CUPS_SC_STATUS_OK, {});
      break;
    default:
      // Soft reset, SNMP and anything newer.
      Answer(command, CUPS_SC_STATUS_NOT_IMPLEMENTED, {});
      break;
  }
}

}  // namespace

std::string DeviceID(std::string_view printer_name) {
  // The first word of the name is the maker, the rest the model ("Torvi TRX 531").
  const std::string name = FieldValue(printer_name);
  const size_t blank = name.find(' ');
  std::string maker = name, model = name;
  if (blank != std::string::npos) {
    maker = name.substr(0, blank);
    model = FieldValue(std::string_view(name).substr(blank + 1));
  }
  return "MFG:" + maker + ";MDL:" + model + ";CMD:" + std::string(kCommandSet) + ";";
}

void OpenSideChannel(const char* device_uri) {
  g_sideChannelOpen = false;
  if (device_uri == nullptr || !PrinterOfURI(device_uri)) return;
  // Only a socket there is CUPS's side channel: run by hand, the descriptor may be anything.
  struct stat st {};
  g_sideChannelOpen = fstat(CUPS_SC_FD, &st) == 0 && S_ISSOCK(st.st_mode);
}

void AnswerSideChannelRequests() {
  while (g_sideChannelOpen) {
    pollfd fd{CUPS_SC_FD, POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0) return;
    if ((fd.revents & POLLIN) == 0) {
      g_sideChannelOpen = false;  // hung up or failed
      return;
    }
    AnswerRequest();
  }
}

ssize_t ReadJobData(void* buffer, size_t size) {
  /* Wait for the job's data and answer the side channel meanwhile. */
  while (g_sideChannelOpen) {
    pollfd fds[2] = {{0, POLLIN, 0}, {CUPS_SC_FD, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) return -1;  // EINTR: the caller looks at the cancel flag
    if (fds[1].revents != 0) AnswerSideChannelRequests();
    if (fds[0].revents != 0) break;
  }
  return read(0, buffer, size);
}

}  // namespace morv::backend
