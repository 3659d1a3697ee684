// SPDX-License-Identifier: Apache-2.0
// The library's ticket calls: they forward to the ticket plug-in (ticket_plugin.h), loaded on the
// first request for a "Network" printer's ticket, once per process, from the folder this
// library was loaded from. The plug-in stays loaded for the process's life: the tickets and
// data it hands out point into it.
//
// Without the plug-in (missing, unloadable, or of another build) QLX_INF_PrinterTicket fails
// with kCommunicationError and no ticket, silently like every library call; no ticket can then
// exist, so QLX_Utl_PMTicketToXML fails with kParamErr and QLX_Utl_PMTicketRelease does nothing.
#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "MORVCommonLib/ticket_plugin.h"
#include "common/MORVCommonLib.h"
#include "common/MORVResultCodes.h"

namespace {

using morv::codes::kCommunicationError;
using morv::codes::kParamErr;
using morv::codes::kUnsupportedConnection;

std::once_flag g_loadOnce;
/// Set once the plug-in is loaded; stays null when it cannot be.
std::atomic<const MORVTicketPlugin*> g_plugin{nullptr};

// The plug-in's absolute path: beside this library's own file. None when the loader knows this
// library only by a relative name (a relative LD_LIBRARY_PATH entry): the working folder may
// have changed since, and the plug-in is never looked up through it or a search path.
std::string PluginPath() {
  Dl_info info{};
  // An object of this library's own: an exported function's address could be a program's
  // stand-in for it.
  if (dladdr(&g_plugin, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] != '/') {
    return {};
  }
  const std::string_view self(info.dli_fname);
  return std::string(self.substr(0, self.rfind('/') + 1)) + MORV_TICKET_PLUGIN_FILE;
}

const MORVTicketPlugin* LoadPlugin() {
  const std::string path = PluginPath();
  if (path.empty()) return nullptr;
  // RTLD_LOCAL: the plug-in's libraries stay out of the program's symbol lookup. The handle is
  // kept for good (never dlclose'd).
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  const auto entry =
      reinterpret_cast<MORVTicketPluginEntryFn>(dlsym(handle, MORV_TICKET_PLUGIN_ENTRY));
  const MORVTicketPlugin* plugin = entry != nullptr ? entry() : nullptr;
  if (plugin == nullptr || plugin->version != kMORVTicketPluginVersion ||
      plugin->printerTicket == nullptr || plugin->ticketToXML == nullptr ||
      plugin->ticketRelease == nullptr) {
    return nullptr;
  }
  return plugin;
}

const MORVTicketPlugin* Plugin() {
  std::call_once(g_loadOnce, [] { g_plugin.store(LoadPlugin(), std::memory_order_release); });
  return g_plugin.load(std::memory_order_acquire);
}

/// The plug-in if it is loaded already; a ticket can only come from a loaded plug-in.
const MORVTicketPlugin* LoadedPlugin() {
  return g_plugin.load(std::memory_order_acquire);
}

}  // namespace

extern "C" {

int32_t QLX_INF_PrinterTicket(const void* reserved, MORVStringRef connectionType,
                              MORVTypeRef printerAddress, const unsigned char* callerName,
                              QLX_PrinterTicketRef* ticket) {
  try {
    // Requests that fail on their arguments alone, FireWire ones among them, need no plug-in.
    if (ticket == nullptr) return kParamErr;
    *ticket = nullptr;
    if (connectionType == nullptr || printerAddress == nullptr) return kParamErr;
    if (std::string_view(MORVStringGetCStringPtr(connectionType)) != QLX_CONNECTION_NETWORK) {
      return kUnsupportedConnection;
    }
    const MORVTicketPlugin* plugin = Plugin();
    if (plugin == nullptr) return kCommunicationError;
    return plugin->printerTicket(reserved, connectionType, printerAddress, callerName, ticket);
  } catch (...) {
    return morv::codes::kMemFullErr;  // out of memory: no exception leaves the library
  }
}

int32_t QLX_Utl_PMTicketToXML(QLX_PrinterTicketRef ticket, MORVDataRef* xml) {
  try {
    if (xml == nullptr) return kParamErr;
    *xml = nullptr;
    const MORVTicketPlugin* plugin = LoadedPlugin();
    if (plugin == nullptr) return kParamErr;
    return plugin->ticketToXML(ticket, xml);
  } catch (...) {
    return morv::codes::kMemFullErr;  // out of memory: no exception leaves the library
  }
}

void QLX_Utl_PMTicketRelease(QLX_PrinterTicketRef ticket) {
  if (const MORVTicketPlugin* plugin = LoadedPlugin()) plugin->ticketRelease(ticket);
}

}  // extern "C"
