// SPDX-License-Identifier: Apache-2.0
#include "DeviceInfoProbe/NameResolution.h"

#include <algorithm>
#include <string_view>

namespace morv::deviceprobe {

namespace {

constexpr const char* kServiceType = "_pdl-datastream._tcp";
constexpr const char* kServiceDomain = "local";

// The name without one final dot: "printer.local." and "printer.local" are one DNS name.
std::string_view WithoutFinalDot(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  return name;
}

}  // namespace

bool SameHostName(std::string_view a, std::string_view b) {
  a = WithoutFinalDot(a);
  b = WithoutFinalDot(b);
  if (a.empty() || a.size() != b.size()) return false;
  /* DNS compares names without regard to ASCII letter case (RFC 4343); other bytes exactly. */
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

NameResolution::NameResolution(std::shared_ptr<morv::platform::BonjourSession> session)
    : session_(std::move(session)) {}

NameResolution::~NameResolution() {
  // No pass runs from here on, but nothing may point back at a dead delegate.
  for (const auto& service : net_services_) service->SetDelegate(nullptr);
  net_services_.clear();
  if (ns_browser_) ns_browser_->SetDelegate(nullptr);
  ns_browser_.reset();
  search_host_.reset();
  result_name_.reset();
}

void NameResolution::browseServices() {
  /* The browser's only strong reference is the field. */
  setNsBrowser(std::make_shared<morv::platform::NetServiceBrowser>(session_));
  ns_browser_->SetDelegate(this);
  ns_browser_->SearchForServices(kServiceType, kServiceDomain);

  /* Poll until the first complete batch or a search failure; at the bound the phase counts
     as over with what was found. */
  const auto deadline = session_->Now() + kBrowseBound;
  while (isBrowsedServices() != kYES) {
    if (session_->Now() >= deadline) {
      setIsBrowsedServices(kYES);
      break;
    }
    session_->RunPass(morv::platform::kBonjourPassLength);
  }
}

void NameResolution::resolveName() {
  /* Start every resolve first; services reported later join the list unresolved. */
  const ServiceList to_resolve = net_services_;
  for (const auto& service : to_resolve) {
    service->SetDelegate(this);
    service->Resolve();
  }

  /* Poll until a match or a failure, an empty list after a pass, or the bound. */
  const auto deadline = session_->Now() + kResolveBound;
  while (isDiscovery() != kYES && session_->Now() < deadline) {
    session_->RunPass(morv::platform::kBonjourPassLength);
    if (net_services_.empty()) break;
  }
}

void NameResolution::DidFindService(morv::platform::NetServiceBrowser&,
                                    const std::shared_ptr<morv::platform::NetService>& service,
                                    bool more_coming) {
  net_services_.push_back(service);
  if (!more_coming) setIsBrowsedServices(kYES);
}

void NameResolution::DidRemoveService(morv::platform::NetServiceBrowser&,
                                      const std::shared_ptr<morv::platform::NetService>& service,
                                      bool) {
  std::erase_if(net_services_, [&](const auto& s) { return s->IsEqual(*service); });
}

void NameResolution::DidNotSearch(morv::platform::NetServiceBrowser&, int) {
  setIsBrowsedServices(kYES);
}

void NameResolution::DidResolveAddress(morv::platform::NetService& service) {
  /* One DNS name: letter case and a final dot do not count; no host on either side never
     matches. */
  if (search_host_ && SameHostName(*search_host_, service.hostName())) {
    setIsDiscovery(kYES);
    setResultName(service.name());
  }
  std::erase_if(net_services_, [&](const auto& s) { return s->IsEqual(service); });
}

void NameResolution::DidNotResolve(morv::platform::NetService&, int) {
  setIsDiscovery(kYES);
}

}  // namespace morv::deviceprobe
