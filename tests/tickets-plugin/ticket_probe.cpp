// SPDX-License-Identifier: Apache-2.0
// ticket_probe TYPE ADDRESS: asks libMORVCommonLib for a printer ticket and reports what the
// process had loaded before and after, one "key=value" line each:
//
//   lib=PATH            where libMORVCommonLib.so was loaded from
//   before=LOADED       "cups" and/or "plugin" loaded before the first ticket call, or "none"
//   result=N ticket=yes|no
//   xml=N               QLX_Utl_PMTicketToXML of the ticket (null when none came back)
//   after=LOADED
//   plugin=PATH         where the plug-in was loaded from (absent when it was not)
#include <link.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "common/MORVCommonLib.h"

namespace {

struct Loaded {
  std::string lib, plugin;
  bool cups = false;
};

Loaded Scan() {
  Loaded loaded;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* l = static_cast<Loaded*>(data);
        const std::string_view name(info->dlpi_name);
        const std::string_view base = name.substr(name.rfind('/') + 1);
        if (base == "libMORVCommonLib.so") l->lib = name;
        if (base == "libMORVCommonLib-tickets.so") l->plugin = name;
        if (base.starts_with("libcups.so")) l->cups = true;
        return 0;
      },
      &loaded);
  return loaded;
}

std::string Describe(const Loaded& l) {
  std::string text = l.cups ? "cups" : "";
  if (!l.plugin.empty()) text += text.empty() ? "plugin" : ",plugin";
  return text.empty() ? "none" : text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ticket_probe TYPE ADDRESS\n");
    return 2;
  }
  const Loaded before = Scan();
  std::printf("lib=%s\nbefore=%s\n", before.lib.c_str(), Describe(before).c_str());

  const MORVStringRef type = MORVStringCreateWithCString(argv[1]);
  const MORVDataRef address = MORVDataCreate(argv[2], std::string_view(argv[2]).size());
  static const unsigned char kCaller[] = "\x0cticket_probe";
  QLX_PrinterTicketRef ticket = nullptr;
  const int32_t result = QLX_INF_PrinterTicket(
      nullptr, type, reinterpret_cast<MORVTypeRef>(address), kCaller, &ticket);
  std::printf("result=%d ticket=%s\n", result, ticket != nullptr ? "yes" : "no");
  MORVDataRef xml = nullptr;
  std::printf("xml=%d\n", QLX_Utl_PMTicketToXML(ticket, &xml));
  MORVRelease(reinterpret_cast<MORVTypeRef>(xml));
  QLX_Utl_PMTicketRelease(ticket);
  MORVRelease(reinterpret_cast<MORVTypeRef>(address));
  MORVRelease(reinterpret_cast<MORVTypeRef>(type));

  const Loaded after = Scan();
  std::printf("after=%s\n", Describe(after).c_str());
  if (!after.plugin.empty()) std::printf("plugin=%s\n", after.plugin.c_str());
  return 0;
}
