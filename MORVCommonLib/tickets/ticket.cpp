// SPDX-License-Identifier: Apache-2.0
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
// These are the ticket plug-in's calls (see ticket_plugin.h and plugin_entry.cpp):
// libMORVCommonLib.so loads the plug-in on the first ticket request and forwards here.
#include "MORVCommonLib/tickets/ticket.h"

#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/MORVCommonLib.h"
#include "common/MORVResultCodes.h"
#include "common/device_uri.h"
#include "common/printer_info.h"
#include "common/utf8.h"
#include "platform/bonjour_avahi.h"
#include "platform/c_owner.h"
#include "platform/property_list.h"

namespace morv::lib {

namespace {

namespace codes = morv::codes;
namespace info = morv::printer_info;

constexpr int kIppPort = 631;
constexpr const char* kRawSocketIppResource = "/ipp/print";
/// Bound on connecting to the printer (each silence and the whole request: IppRequestBounds).
constexpr int kIppConnectMillis = 5000;
/// Bound on the size of the answer, far above any real printer's attributes. Past it, the
/// printer counts as not answering.
constexpr size_t kMaxAnswerBytes = 1 << 20;
/// How often a wait for the printer looks at the bounds above.
constexpr double kIppWaitSliceSeconds = 0.25;
/// Bound on resolving a Bonjour printer's IPP service.
constexpr std::chrono::milliseconds kResolveTimeout{5000};

using HttpPtr = morv::platform::COwner<http_t, httpClose>;
using IppPtr = morv::platform::COwner<ipp_t, ippDelete>;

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

int32_t TrayAliasFor(std::string_view source) {
  for (const info::TrayKeyword& row : info::kTrayKeywords) {
    if (row.keyword == source) return row.alias;
  }
  return kTrayUnknown;
}

std::vector<std::string> InputTrayNames(const std::vector<std::string>& input_trays,
                                        const std::vector<std::string>& media_sources) {
  std::vector<std::string> names;
  std::unordered_set<std::string_view> seen;  // views of the inputs, which outlive the call
  auto add = [&](std::string_view name) {
    if (name.empty() || names.size() >= kMaxInputTrays || !seen.insert(name).second) return;
    names.emplace_back(name);
  };
  // printer-input-tray values are "key=value;..." with the tray's keyword under "name".
  for (const std::string& tray : input_trays) {
    if (names.size() >= kMaxInputTrays) break;
    size_t at = 0;
    while (at < tray.size()) {
      const size_t end = std::min(tray.find(';', at), tray.size());
      const std::string_view field(tray.data() + at, end - at);
      if (field.starts_with("name=")) add(field.substr(5));
      at = end + 1;
    }
  }
  for (const std::string& source : media_sources) {
    if (names.size() >= kMaxInputTrays) break;
    add(source);
  }
  return names;
}

int TicketXml(const std::vector<std::string>& tray_names, const std::vector<int32_t>& tray_aliases,
              const std::string& make_and_model, const std::string& printer_info,
              const std::string& uri, std::string* xml) {
  namespace pl = morv::platform;

  /* Printer texts may hold any bytes; the file holds only what XML 1.0 can. The tray list
     sits in the ticket's item array: element 0 holds the tray dictionary. Every insertion
     counts: a ticket missing a part is no ticket (a failed one leaves its value out, and a new
     node that could not be made is empty, which the insertion refuses). */
  if (tray_names.size() != tray_aliases.size()) return -EINVAL;
  int r = 0;
  auto keep = [&r](int result) {
    if (r == 0) r = result;
  };
  pl::PropertyList trays = pl::NewDictionary();
  pl::PropertyList aliases = pl::NewArray();
  pl::PropertyList names = pl::NewArray();
  for (size_t i = 0; i < tray_aliases.size(); ++i) {
    keep(pl::ArrayAppend(aliases.get(), pl::NewInteger(tray_aliases[i])));
    keep(pl::ArrayAppend(names.get(), pl::NewString(XmlText(tray_names[i]))));
  }
  keep(pl::DictSet(trays.get(), info::kTrayCountKey,
                   pl::NewInteger(static_cast<int64_t>(tray_aliases.size()))));
  keep(pl::DictSet(trays.get(), info::kTrayAliasKey, std::move(aliases)));
  keep(pl::DictSet(trays.get(), info::kTrayNameKey, std::move(names)));
  pl::PropertyList item = pl::NewDictionary();
  keep(pl::DictSet(item.get(), info::kInputTrayListKey, std::move(trays)));
  pl::PropertyList items = pl::NewArray();
  keep(pl::ArrayAppend(items.get(), std::move(item)));
  pl::PropertyList tray_item = pl::NewDictionary();
  keep(pl::DictSet(tray_item.get(), info::kItemArrayKey, std::move(items)));

  pl::PropertyList top = pl::NewDictionary();
  keep(pl::DictSet(top.get(), info::kInputTrayListKey, std::move(tray_item)));
  keep(pl::DictSet(top.get(), info::kMakeAndModelKey, pl::NewString(XmlText(make_and_model))));
  keep(pl::DictSet(top.get(), info::kPrinterInfoKey, pl::NewString(XmlText(printer_info))));
  keep(pl::DictSet(top.get(), info::kPrinterURIKey, pl::NewString(XmlText(uri))));
  if (r != 0) return r;

  return pl::WritePropertyListXml(top.get(), xml);
}

}  // namespace morv::lib

/// The ticket: what the printer said about itself.
struct QLX_PrinterTicket : morv::lib::TicketFields {};

namespace morv::lib {

namespace {

// Tickets handed out and not yet released, so that a stray or repeated release is ignored.
// A call that uses a ticket holds the lock from its check to its last use: a release on
// another thread then waits, and never frees a ticket in use.
std::mutex g_tickets_lock;
std::set<const QLX_PrinterTicket*> g_tickets;

// dnssd:// addresses: the same instance's IPP service, resolved through Bonjour.
std::optional<IppTarget> BonjourTarget(const std::string& address) {
  const std::optional<std::string> name = morv::uri::ParseBonjourURI(address);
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

// One answer being read: the bounds on its time and size.
struct AnswerBounds {
  using Clock = std::chrono::steady_clock;
  http_t* http = nullptr;
  Clock::time_point deadline;
  Clock::duration silence;
  Clock::time_point last_data;  // the last time bytes came
  size_t bytes = 0;
};

// httpSetTimeout's callback: keep waiting (1) while the printer has been silent for less than
// the silence bound and the request's deadline has not passed.
int KeepWaiting(http_t* /*http*/, void* data) {
  const auto* bounds = static_cast<const AnswerBounds*>(data);
  const auto now = AnswerBounds::Clock::now();
  return now < bounds->deadline && now - bounds->last_data < bounds->silence ? 1 : 0;
}

// ippReadIO's reader: `wanted` bytes of the answer's body (ippReadIO takes fewer as its end),
// refused past kMaxAnswerBytes or the deadline.
ssize_t ReadAnswer(void* data, ipp_uchar_t* buffer, size_t wanted) {
  auto* bounds = static_cast<AnswerBounds*>(data);
  size_t done = 0;
  while (done < wanted) {
    if (bounds->bytes >= kMaxAnswerBytes || AnswerBounds::Clock::now() >= bounds->deadline) {
      return -1;
    }
    const size_t room = std::min(wanted - done, kMaxAnswerBytes - bounds->bytes);
    const ssize_t got = httpRead2(bounds->http, reinterpret_cast<char*>(buffer + done), room);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
    bounds->bytes += static_cast<size_t>(got);
    bounds->last_data = AnswerBounds::Clock::now();
  }
  return static_cast<ssize_t>(done);
}

// Asks the printer for its attributes; null when it cannot be reached, refuses, or does not
// finish its answer within the bounds above.
IppPtr GetPrinterAttributes(const IppTarget& target, const IppRequestBounds& limits) {
  int cancel = 0;
  HttpPtr http(httpConnect2(target.host.c_str(), target.port, nullptr, AF_UNSPEC,
                            target.tls ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED, 1,
                            kIppConnectMillis, &cancel));
  if (!http) return nullptr;
  AnswerBounds bounds;
  bounds.http = http.get();
  bounds.last_data = AnswerBounds::Clock::now();
  bounds.deadline = bounds.last_data + limits.deadline;
  bounds.silence = limits.silence;
  httpSetTimeout(http.get(), kIppWaitSliceSeconds, KeepWaiting, &bounds);

  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  if (request == nullptr) return nullptr;
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, target.uri.c_str());
  static const char* const kRequested[] = {"printer-make-and-model", "printer-info",
                                           "printer-input-tray", "media-source-supported"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kRequested)), nullptr, kRequested);
  const IppPtr owned_request(request);
  // Sent, then the answer read by hand rather than by cupsDoRequest, so that its size is
  // bounded as it comes.
  http_status_t status =
      cupsSendRequest(http.get(), request, target.resource.c_str(), ippLength(request));
  if (status != HTTP_STATUS_CONTINUE && status != HTTP_STATUS_OK) return nullptr;
  do {
    status = httpUpdate(http.get());
  } while (status == HTTP_STATUS_CONTINUE && AnswerBounds::Clock::now() < bounds.deadline);
  if (status != HTTP_STATUS_OK) return nullptr;
  IppPtr response(ippNew());
  if (!response) return nullptr;
  for (;;) {
    const ipp_state_t state = ippReadIO(&bounds, ReadAnswer, 1, nullptr, response.get());
    if (state == IPP_STATE_DATA) break;
    if (state == IPP_STATE_ERROR) return nullptr;
  }
  if (ippGetStatusCode(response.get()) > IPP_STATUS_OK_EVENTS_COMPLETE) return nullptr;
  return response;
}

}  // namespace

int32_t PrinterTicket(const void* /*reserved*/, MORVStringRef connection_type,
                      MORVTypeRef printer_address, const unsigned char* /*caller_name*/,
                      QLX_PrinterTicketRef* ticket) {
  return PrinterTicketWithin(connection_type, printer_address, IppRequestBounds{}, ticket);
}

int32_t PrinterTicketWithin(MORVStringRef connection_type, MORVTypeRef printer_address,
                            const IppRequestBounds& bounds, QLX_PrinterTicketRef* ticket) {
  if (ticket == nullptr) return codes::kParamErr;
  *ticket = nullptr;
  const MORVDataRef address = morv::AsMORVData(printer_address);
  if (!morv::IsMORVString(morv::AsMORVType(connection_type)) || address == nullptr) {
    return codes::kParamErr;
  }
  if (std::string_view(MORVStringGetCStringPtr(connection_type)) != QLX_CONNECTION_NETWORK) {
    return codes::kUnsupportedConnection;
  }
  const std::string uri(reinterpret_cast<const char*>(MORVDataGetBytePtr(address)),
                        MORVDataGetLength(address));
  if (uri.find('\0') != std::string::npos) return codes::kBadPrinterAddress;

  const std::optional<IppTarget> target =
      uri.starts_with("dnssd://") ? BonjourTarget(uri) : DirectTarget(uri);
  if (!target) {
    return uri.starts_with("dnssd://") && morv::uri::ParseBonjourURI(uri)
               ? codes::kPrinterNotFound
               : codes::kBadPrinterAddress;
  }
  const IppPtr response = GetPrinterAttributes(*target, bounds);
  if (!response) return codes::kPrinterNotResponding;

  TicketFields fields;
  fields.uri = target->uri;
  const auto make_and_model = StringValues(response.get(), "printer-make-and-model");
  if (!make_and_model.empty()) fields.make_and_model = make_and_model.front();
  const auto info = StringValues(response.get(), "printer-info");
  if (!info.empty()) fields.info = info.front();
  for (const std::string& name :
       InputTrayNames(StringValues(response.get(), "printer-input-tray"),
                      StringValues(response.get(), "media-source-supported"))) {
    const int32_t alias = TrayAliasFor(name);
    if (alias == kTrayUnknown) continue;
    fields.tray_names.push_back(name);
    fields.tray_aliases.push_back(alias);
  }
  *ticket = NewTicket(std::move(fields));
  return *ticket != nullptr ? codes::kNoErr : codes::kMemFullErr;
}

QLX_PrinterTicketRef NewTicket(TicketFields fields) {
  try {
    auto made = std::make_unique<QLX_PrinterTicket>();
    static_cast<TicketFields&>(*made) = std::move(fields);
    std::lock_guard lock(g_tickets_lock);
    // Tracked before it is handed out: an insert that fails frees it here.
    g_tickets.insert(made.get());
    return made.release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

int32_t TicketToXML(QLX_PrinterTicketRef ticket, MORVDataRef* xml) {
  if (xml == nullptr) return codes::kParamErr;
  *xml = nullptr;
  std::string text;
  {
    std::lock_guard lock(g_tickets_lock);
    if (ticket == nullptr || g_tickets.count(ticket) == 0) return codes::kParamErr;
    if (TicketXml(ticket->tray_names, ticket->tray_aliases, ticket->make_and_model, ticket->info,
                  ticket->uri, &text) != 0) {
      return codes::kMemFullErr;
    }
  }
  *xml = MORVDataCreate(text.data(), text.size());
  return *xml != nullptr ? codes::kNoErr : codes::kMemFullErr;
}

void TicketRelease(QLX_PrinterTicketRef ticket) {
  {
    std::lock_guard lock(g_tickets_lock);
    if (g_tickets.erase(ticket) == 0) return;
  }
  // No call uses it now, and none can find it any more.
  delete ticket;
}

}  // namespace morv::lib
