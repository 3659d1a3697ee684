// Printer tickets of network printers, over IPP Get-Printer-Attributes.
//
// The printer address of a "Network" printer is its URI (see MORVCommonLib.h):
//   ipp://, ipps://   asked directly;
//   dnssd://NAME._printer._tcp.local./
//                     the same instance's "_ipp._tcp" service is resolved through Bonjour
//                     (host address, port and TXT "rp") and asked over IPP;
//   socket://HOST[:PORT]
//                     a raw-socket printer is asked at ipp://HOST:631/ipp/print, where
//                     printers that take raw jobs usually also serve IPP.
// The ticket holds the printer's make and model, its URI and its input trays, each mapped to a
// tray alias number by the table below. The library never prints.
//
// This is the ticket plug-in (see ticket_plugin.h): libMORVCommonLib.so loads it on the first
// ticket request and forwards its ticket calls here.
#include "MORVCommonLib/tickets/ticket.h"

#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "MORVCommonLib/ticket_plugin.h"
#include "common/MORVCommonLib.h"
#include "common/MORVResultCodes.h"
#include "platform/bonjour.h"
#include "platform/property_list.h"

namespace morv::lib {

namespace {

using morv::codes::kBadPrinterAddress;
using morv::codes::kMemFullErr;
using morv::codes::kNoErr;
using morv::codes::kParamErr;
using morv::codes::kPrinterNotFound;
using morv::codes::kPrinterNotResponding;
using morv::codes::kUnsupportedConnection;

constexpr int kIppPort = 631;
constexpr const char* kRawSocketIppResource = "/ipp/print";
/// Bound on connecting to the printer, and on each wait for its answer.
constexpr int kIppConnectMillis = 5000;
constexpr double kIppAnswerSeconds = 5.0;
/// Bound on resolving a Bonjour printer's IPP service.
constexpr std::chrono::milliseconds kResolveTimeout{5000};

// Keys of the ticket's XML property list.
constexpr const char* kKeyInputTrayList = morv::printer_info::kInputTrayListKey;
constexpr const char* kKeyItemArray = morv::printer_info::kItemArrayKey;
constexpr const char* kKeyTrayCount = morv::printer_info::kTrayCountKey;
constexpr const char* kKeyTrayAlias = morv::printer_info::kTrayAliasKey;
constexpr const char* kKeyTrayName = "torvins.qlx.TrayName";
constexpr const char* kKeyMakeAndModel = "torvins.qlx.PrinterMakeAndModel";
constexpr const char* kKeyPrinterInfo = "torvins.qlx.PrinterInfo";
constexpr const char* kKeyPrinterURI = "torvins.qlx.PrinterURI";

struct HttpDeleter {
  void operator()(http_t* http) const { httpClose(http); }
};
struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using HttpPtr = std::unique_ptr<http_t, HttpDeleter>;
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

// Where to send Get-Printer-Attributes.
struct IppTarget {
  std::string host;  ///< host name or numeric address to connect to
  int port = kIppPort;
  std::string resource;  ///< "/ipp/print"
  bool tls = false;
  std::string uri;  ///< the printer-uri the request names
};

std::string MakeURI(const char* scheme, const std::string& host, int port,
                    const std::string& resource) {
  char uri[HTTP_MAX_URI];
  if (httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri, scheme, nullptr, host.c_str(), port,
                      resource.c_str()) < HTTP_URI_STATUS_OK) {
    return {};
  }
  return uri;
}

// ipp://, ipps:// and socket:// addresses.
std::optional<IppTarget> DirectTarget(const std::string& address) {
  char scheme[32], user[256], host[HTTP_MAX_HOST], resource[HTTP_MAX_URI];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_MOST, address.c_str(), scheme, sizeof scheme, user,
                      sizeof user, host, sizeof host, &port, resource,
                      sizeof resource) < HTTP_URI_STATUS_OK ||
      host[0] == '\0') {
    return std::nullopt;
  }
  IppTarget target;
  target.host = host;
  if (std::strcmp(scheme, "socket") == 0) {
    target.port = kIppPort;
    target.resource = kRawSocketIppResource;
    target.uri = MakeURI("ipp", target.host, target.port, target.resource);
  } else if (std::strcmp(scheme, "ipp") == 0 || std::strcmp(scheme, "ipps") == 0) {
    target.tls = std::strcmp(scheme, "ipps") == 0;
    target.port = port > 0 ? port : kIppPort;
    target.resource = resource;
    target.uri = address;
  } else {
    return std::nullopt;
  }
  return target;
}

}  // namespace

std::optional<std::string> BonjourInstanceName(std::string_view uri) {
  constexpr std::string_view kScheme = "dnssd://";
  constexpr std::string_view kDomain = "._tcp.local.";
  if (!uri.starts_with(kScheme)) return std::nullopt;
  uri.remove_prefix(kScheme.size());
  if (uri.ends_with('/')) uri.remove_suffix(1);
  if (uri.ends_with("._tcp.local")) {
    uri.remove_suffix(std::string_view("._tcp.local").size());
  } else if (uri.ends_with(kDomain)) {
    uri.remove_suffix(kDomain.size());
  } else {
    return std::nullopt;
  }
  // What is left is NAME._SERVICE: the service label starts at the last "._".
  const size_t type = uri.rfind("._");
  if (type == std::string_view::npos || type == 0 || type + 2 == uri.size()) return std::nullopt;
  std::string name(uri.substr(0, type));
  // Blanks travel as %20; nothing else is escaped.
  for (size_t at = name.find("%20"); at != std::string::npos; at = name.find("%20", at + 1)) {
    name.replace(at, 3, " ");
  }
  return name;
}

int32_t TrayAliasFor(std::string_view source) {
  struct Row {
    std::string_view source;
    int32_t alias;
  };
  static constexpr Row kTable[] = {
      {"manual", kTrayManual},    {"by-pass-tray", kTrayBypass}, {"main", kTrayCassette1},
      {"tray-1", kTrayCassette1}, {"tray-2", kTrayCassette2},    {"tray-3", kTrayCassette3},
      {"tray-4", kTrayCassette4}, {"roll", kTrayRoll1},          {"main-roll", kTrayRoll1},
      {"roll-1", kTrayRoll1},     {"roll-2", kTrayRoll2},        {"alternate-roll", kTrayRoll2},
  };
  for (const Row& row : kTable) {
    if (row.source == source) return row.alias;
  }
  return kTrayUnknown;
}

std::vector<std::string> InputTrayNames(const std::vector<std::string>& inputTrays,
                                        const std::vector<std::string>& mediaSources) {
  std::vector<std::string> names;
  std::unordered_set<std::string_view> seen;  // views of the inputs, which outlive the call
  auto add = [&](std::string_view name) {
    if (name.empty() || names.size() >= kMaxInputTrays || !seen.insert(name).second) return;
    names.emplace_back(name);
  };
  // printer-input-tray values are "key=value;..." with the tray's keyword under "name".
  for (const std::string& tray : inputTrays) {
    if (names.size() >= kMaxInputTrays) break;
    size_t at = 0;
    while (at < tray.size()) {
      const size_t end = std::min(tray.find(';', at), tray.size());
      const std::string_view field(tray.data() + at, end - at);
      if (field.starts_with("name=")) add(field.substr(5));
      at = end + 1;
    }
  }
  for (const std::string& source : mediaSources) {
    if (names.size() >= kMaxInputTrays) break;
    add(source);
  }
  return names;
}

bool TicketXml(const std::vector<std::string>& trayNames, const std::vector<int32_t>& trayAliases,
               const std::string& makeAndModel, const std::string& info, const std::string& uri,
               std::string* xml) {
  /* The tray list sits in the ticket's item array: element 0 holds the tray dictionary. */
  morv::platform::PropertyList trays = morv::platform::NewDictionary();
  morv::platform::PropertyList aliases = morv::platform::NewArray();
  morv::platform::PropertyList names = morv::platform::NewArray();
  for (size_t i = 0; i < trayAliases.size(); ++i) {
    morv::platform::ArrayAppend(aliases.get(), morv::platform::NewInteger(trayAliases[i]));
    morv::platform::ArrayAppend(names.get(), morv::platform::NewString(trayNames[i]));
  }
  morv::platform::DictSet(trays.get(), kKeyTrayCount,
                          morv::platform::NewInteger(static_cast<int64_t>(trayAliases.size())));
  morv::platform::DictSet(trays.get(), kKeyTrayAlias, std::move(aliases));
  morv::platform::DictSet(trays.get(), kKeyTrayName, std::move(names));
  morv::platform::PropertyList item = morv::platform::NewDictionary();
  morv::platform::DictSet(item.get(), kKeyInputTrayList, std::move(trays));
  morv::platform::PropertyList items = morv::platform::NewArray();
  morv::platform::ArrayAppend(items.get(), std::move(item));
  morv::platform::PropertyList trayItem = morv::platform::NewDictionary();
  morv::platform::DictSet(trayItem.get(), kKeyItemArray, std::move(items));

  morv::platform::PropertyList top = morv::platform::NewDictionary();
  morv::platform::DictSet(top.get(), kKeyInputTrayList, std::move(trayItem));
  morv::platform::DictSet(top.get(), kKeyMakeAndModel, morv::platform::NewString(makeAndModel));
  morv::platform::DictSet(top.get(), kKeyPrinterInfo, morv::platform::NewString(info));
  morv::platform::DictSet(top.get(), kKeyPrinterURI, morv::platform::NewString(uri));

  return top && morv::platform::WritePropertyListXml(top.get(), xml);
}

}  // namespace morv::lib

/// The ticket: what the printer said about itself.
struct QLX_PrinterTicket {
  std::string uri;
  std::string makeAndModel;
  std::string info;
  std::vector<std::string> trayNames;  ///< trays with a known alias, in the printer's order
  std::vector<int32_t> trayAliases;
};

namespace {

using namespace morv::lib;

// Tickets handed out and not yet released, so that a stray or repeated release is ignored.
std::mutex g_ticketsLock;
std::set<const QLX_PrinterTicket*> g_tickets;

bool IsLiveTicket(const QLX_PrinterTicket* ticket) {
  std::lock_guard lock(g_ticketsLock);
  return g_tickets.count(ticket) != 0;
}

// dnssd:// addresses: the same instance's IPP service, resolved through Bonjour.
std::optional<IppTarget> BonjourTarget(const std::string& address) {
  const std::optional<std::string> name = BonjourInstanceName(address);
  if (!name) return std::nullopt;
  morv::platform::ResolvedService resolved;
  if (morv::platform::ResolveServiceInstance(*name, "_ipp._tcp", "local", kResolveTimeout,
                                             &resolved) != 0 ||
      resolved.address.empty() || resolved.port == 0) {
    return std::nullopt;
  }
  IppTarget target;
  target.host = resolved.address;
  target.port = resolved.port;
  const auto rp = resolved.txt.find("rp");
  target.resource = "/" + (rp != resolved.txt.end() ? rp->second : std::string());
  target.uri = MakeURI("ipp", target.host, target.port, target.resource);
  return target;
}

/// The attribute's values as text; at most `limit` of them.
std::vector<std::string> StringValues(ipp_t* response, const char* name,
                                      size_t limit = kMaxInputTrays) {
  std::vector<std::string> values;
  ipp_attribute_t* attr = ippFindAttribute(response, name, IPP_TAG_ZERO);
  const int count = attr != nullptr ? ippGetCount(attr) : 0;
  for (int i = 0; i < count && values.size() < limit; ++i) {
    if (ippGetValueTag(attr) == IPP_TAG_STRING) {
      int length = 0;
      const void* bytes = ippGetOctetString(attr, i, &length);
      if (bytes != nullptr && length > 0) {
        values.emplace_back(static_cast<const char*>(bytes), static_cast<size_t>(length));
      }
    } else if (const char* text = ippGetString(attr, i, nullptr)) {
      values.emplace_back(text);
    }
  }
  return values;
}

// Asks the printer for its attributes; null when it cannot be reached or refuses.
IppPtr GetPrinterAttributes(const IppTarget& target) {
  int cancel = 0;
  HttpPtr http(httpConnect2(target.host.c_str(), target.port, nullptr, AF_UNSPEC,
                            target.tls ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED, 1,
                            kIppConnectMillis, &cancel));
  if (!http) return nullptr;
  // Without a callback a wait that passes the time-out fails the request.
  httpSetTimeout(http.get(), kIppAnswerSeconds, nullptr, nullptr);

  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  if (request == nullptr) return nullptr;
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, target.uri.c_str());
  static const char* const kRequested[] = {"printer-make-and-model", "printer-info",
                                           "printer-input-tray", "media-source-supported"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kRequested)), nullptr, kRequested);
  // cupsDoRequest frees the request.
  IppPtr response(cupsDoRequest(http.get(), request, target.resource.c_str()));
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
    return nullptr;
  }
  return response;
}

int32_t PrinterTicket(const void* /*reserved*/, MORVStringRef connectionType,
                      MORVTypeRef printerAddress, const unsigned char* /*callerName*/,
                      QLX_PrinterTicketRef* ticket) {
  if (ticket == nullptr) return kParamErr;
  *ticket = nullptr;
  if (connectionType == nullptr || printerAddress == nullptr) return kParamErr;
  if (std::string_view(MORVStringGetCStringPtr(connectionType)) != QLX_CONNECTION_NETWORK) {
    return kUnsupportedConnection;
  }
  const auto address = reinterpret_cast<MORVDataRef>(printerAddress);
  const std::string uri(reinterpret_cast<const char*>(MORVDataGetBytePtr(address)),
                        MORVDataGetLength(address));
  if (uri.find('\0') != std::string::npos) return kBadPrinterAddress;

  const std::optional<IppTarget> target =
      uri.starts_with("dnssd://") ? BonjourTarget(uri) : DirectTarget(uri);
  if (!target) {
    return uri.starts_with("dnssd://") && BonjourInstanceName(uri) ? kPrinterNotFound
                                                                   : kBadPrinterAddress;
  }
  const IppPtr response = GetPrinterAttributes(*target);
  if (!response) return kPrinterNotResponding;

  auto made = std::make_unique<QLX_PrinterTicket>();
  made->uri = target->uri;
  const auto makeAndModel = StringValues(response.get(), "printer-make-and-model");
  if (!makeAndModel.empty()) made->makeAndModel = makeAndModel.front();
  const auto info = StringValues(response.get(), "printer-info");
  if (!info.empty()) made->info = info.front();
  for (const std::string& name :
       InputTrayNames(StringValues(response.get(), "printer-input-tray"),
                      StringValues(response.get(), "media-source-supported"))) {
    const int32_t alias = TrayAliasFor(name);
    if (alias == kTrayUnknown) continue;
    made->trayNames.push_back(name);
    made->trayAliases.push_back(alias);
  }
  std::lock_guard lock(g_ticketsLock);
  *ticket = made.release();
  g_tickets.insert(*ticket);
  return kNoErr;
}

int32_t TicketToXML(QLX_PrinterTicketRef ticket, MORVDataRef* xml) {
  if (xml == nullptr) return kParamErr;
  *xml = nullptr;
  if (ticket == nullptr || !IsLiveTicket(ticket)) return kParamErr;

  std::string text;
  if (!TicketXml(ticket->trayNames, ticket->trayAliases, ticket->makeAndModel, ticket->info,
                 ticket->uri, &text)) {
    return kMemFullErr;
  }
  *xml = MORVDataCreate(text.data(), text.size());
  return *xml != nullptr ? kNoErr : kMemFullErr;
}

void TicketRelease(QLX_PrinterTicketRef ticket) {
  {
    std::lock_guard lock(g_ticketsLock);
    if (g_tickets.erase(ticket) == 0) return;
  }
  delete ticket;
}

constexpr MORVTicketPlugin kPlugin = {kMORVTicketPluginVersion, PrinterTicket, TicketToXML,
                                      TicketRelease};

}  // namespace

// The plug-in's only exported symbol (declared in ticket_plugin.h).
const MORVTicketPlugin* MORVTicketPluginEntry() {
  return &kPlugin;
}
