// SPDX-License-Identifier: Apache-2.0
// NameResolution: finds the Bonjour name of the "_pdl-datastream._tcp" service in "local" whose
// resolved host name is the search host (one DNS name: letter case and a final dot do not count).
//
// Calling order: construct, setSearchHost, browseServices, resolveName, resultName. Both phases
// block and drive the session's run loop in passes of 0.1 s; the Bonjour reports arrive as the
// delegate callbacks below, inside those passes. Each phase also ends at a bound of its own
// (kBrowseBound, kResolveBound), so a network where nothing answers cannot hold the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bonjour.h"

namespace morv::deviceprobe {

/// True when `a` and `b` name one DNS host: equal but for ASCII letter case and one final dot
/// on either side. An empty name equals nothing.
bool SameHostName(std::string_view a, std::string_view b);

class NameResolution : public morv::platform::NetServiceBrowserDelegate,
                       public morv::platform::NetServiceDelegate {
 public:
  /// The browse phase ends at the latest this long after the search starts. Avahi reports the
  /// first complete batch (ALL_FOR_NOW) after about one second on a cold cache; with no service
  /// of the type on the network no batch ever completes, so this bound is what ends a run
  /// without a printer.
  static constexpr std::chrono::milliseconds kBrowseBound{3000};
  /// The resolve phase ends at the latest this long after the resolves start. A printer on the
  /// local link resolves within a few hundred milliseconds; avahi itself gives up on a resolve
  /// after about 5 s, and a service found after the resolves started is never resolved.
  static constexpr std::chrono::milliseconds kResolveBound{3000};

  using ServiceList = std::vector<std::shared_ptr<morv::platform::NetService>>;

  /// Both flags NO, an empty service list, no browser, no search host, no result.
  explicit NameResolution(std::shared_ptr<morv::platform::BonjourSession> session);
  ~NameResolution() override;
  NameResolution(const NameResolution&) = delete;
  NameResolution& operator=(const NameResolution&) = delete;

  const std::shared_ptr<morv::platform::NetServiceBrowser>& nsBrowser() const {
    return ns_browser_;
  }
  void setNsBrowser(std::shared_ptr<morv::platform::NetServiceBrowser> browser) {
    ns_browser_ = std::move(browser);
  }
  /// The host to look for; none (null) matches nothing.
  const std::optional<std::string>& searchHost() const { return search_host_; }
  void setSearchHost(std::optional<std::string> host) { search_host_ = std::move(host); }
  /// The matching service's name; none until a match.
  const std::optional<std::string>& resultName() const { return result_name_; }
  void setResultName(std::optional<std::string> name) { result_name_ = std::move(name); }
  /// Services found and not yet resolved or reported gone.
  const ServiceList& netServices() const { return net_services_; }
  void setNetServices(ServiceList services) { net_services_ = std::move(services); }
  /// YES (1) once a service matched or a resolve failed.
  int8_t isDiscovery() const { return is_discovery_; }
  void setIsDiscovery(int8_t value) { is_discovery_ = value; }
  /// YES (1) once the browse phase is over.
  int8_t isBrowsedServices() const { return is_browsed_services_; }
  void setIsBrowsedServices(int8_t value) { is_browsed_services_ = value; }

  /// Browse phase: starts the search and returns once the first batch is complete, the search
  /// failed, or kBrowseBound passed. The search goes on until this object goes.
  void browseServices();
  /// Resolve phase: resolves every service found so far and returns on a match, a resolve
  /// failure, an empty list after a pass, or after kResolveBound. The answer is resultName().
  void resolveName();

  // Browser delegate: only edits the list and sets the flag.
  void DidFindService(morv::platform::NetServiceBrowser& browser,
                      const std::shared_ptr<morv::platform::NetService>& service,
                      bool more_coming) override;
  void DidRemoveService(morv::platform::NetServiceBrowser& browser,
                        const std::shared_ptr<morv::platform::NetService>& service,
                        bool more_coming) override;
  void DidNotSearch(morv::platform::NetServiceBrowser& browser, int error) override;
  // Service delegate.
  void DidResolveAddress(morv::platform::NetService& service) override;
  void DidNotResolve(morv::platform::NetService& service, int error) override;

 private:
  static constexpr int8_t kNO = 0;
  static constexpr int8_t kYES = 1;

  std::shared_ptr<morv::platform::BonjourSession> session_;
  std::shared_ptr<morv::platform::NetServiceBrowser> ns_browser_;
  std::optional<std::string> search_host_;
  std::optional<std::string> result_name_;
  int8_t is_discovery_ = kNO;
  ServiceList net_services_;
  int8_t is_browsed_services_ = kNO;
};

}  // namespace morv::deviceprobe
