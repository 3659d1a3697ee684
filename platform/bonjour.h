// SPDX-License-Identifier: Apache-2.0
// Bonjour service browsing and resolving: the interface and its dispatch.
//
// A BonjourSession is one connection to the Bonjour daemon together with the run loop that
// carries its events. Browsers and services made from it report to their delegates only
// inside RunPass, on the calling thread, in the order the daemon reported them. The session
// on avahi-daemon is in platform/bonjour_avahi.h; the tests play sessions from a script.
//
// What every session delivers:
//  - A service's hostName carries a final dot ("printer.local.").
//  - Found services come in batches: every service of a batch but the last with more-coming
//    YES, the last with NO; a service found after the first batch comes alone with NO.
//    Removals come with more-coming NO.
//  - A search that cannot start or breaks down is reported once as a search failure.
//  - Of a resolve only the first outcome is delivered.
//  - Errors are negative errno values.
//  - One polling pass waits for daemon events for up to the given time (0.1 s for the
//    programs), and ends sooner once its answer is in: as soon as an event is queued and
//    nothing else is outstanding, that is no search is still waiting for its first complete
//    batch and every resolve started has its outcome queued. While one resolve is still open
//    the pass goes on, so when two services resolve within one pass the one reported last is
//    still delivered last.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace morv::platform {

class BonjourSession;
class NetService;
class NetServiceBrowser;

/// The length of one polling pass of the programs' Bonjour loops.
inline constexpr std::chrono::milliseconds kBonjourPassLength{100};

/// Receives a browser's reports.
class NetServiceBrowserDelegate {
 public:
  virtual ~NetServiceBrowserDelegate() = default;
  virtual void DidFindService(NetServiceBrowser& browser,
                              const std::shared_ptr<NetService>& service, bool more_coming) = 0;
  virtual void DidRemoveService(NetServiceBrowser& browser,
                                const std::shared_ptr<NetService>& service, bool more_coming) = 0;
  /// The search could not start or broke down; `error` is a negative errno.
  virtual void DidNotSearch(NetServiceBrowser& browser, int error) = 0;
};

/// Receives the outcome of a service's resolve.
class NetServiceDelegate {
 public:
  virtual ~NetServiceDelegate() = default;
  virtual void DidResolveAddress(NetService& service) = 0;
  /// The resolve failed or timed out; `error` is a negative errno.
  virtual void DidNotResolve(NetService& service, int error) = 0;
};

/// What a resolve yields.
struct ResolvedService {
  std::string host_name;  ///< with the final dot
  std::string address;    ///< numeric address text of the host
  uint16_t port = 0;
  std::map<std::string, std::string> txt;  ///< TXT record keys and values
};

/// One service instance, as found by a browser or named by its caller.
class NetService : public std::enable_shared_from_this<NetService> {
 public:
  /// Any interface / protocol (avahi's "unspecified").
  static constexpr int kAnyInterface = -1;
  static constexpr int kAnyProtocol = -1;

  NetService(std::shared_ptr<BonjourSession> session, std::string name, std::string type,
             std::string domain, int interface = kAnyInterface, int protocol = kAnyProtocol);
  ~NetService();
  NetService(const NetService&) = delete;
  NetService& operator=(const NetService&) = delete;

  const std::string& name() const { return name_; }
  const std::string& type() const { return type_; }
  const std::string& domain() const { return domain_; }
  int interface() const { return interface_; }
  int protocol() const { return protocol_; }
  /// Resolved values; empty / 0 until the service resolved.
  const std::string& hostName() const { return resolved_.host_name; }
  const std::string& address() const { return resolved_.address; }
  uint16_t port() const { return resolved_.port; }
  const std::map<std::string, std::string>& txt() const { return resolved_.txt; }

  /// The same service: same name, type, domain, interface and protocol.
  bool IsEqual(const NetService& other) const;

  /// The delegate is not owned; it must outlive the service's polling passes.
  void SetDelegate(NetServiceDelegate* delegate) { delegate_ = delegate; }
  NetServiceDelegate* delegate() const { return delegate_; }
  /// Starts resolving (again); the outcome comes to the delegate in a later polling pass.
  void Resolve();

 private:
  friend class BonjourSession;
  std::shared_ptr<BonjourSession> session_;
  std::string name_, type_, domain_;
  int interface_, protocol_;
  ResolvedService resolved_;
  NetServiceDelegate* delegate_ = nullptr;
};

/// A search for services of one type; it runs until the browser goes.
class NetServiceBrowser {
 public:
  explicit NetServiceBrowser(std::shared_ptr<BonjourSession> session);
  ~NetServiceBrowser();
  NetServiceBrowser(const NetServiceBrowser&) = delete;
  NetServiceBrowser& operator=(const NetServiceBrowser&) = delete;

  /// The delegate is not owned; it must outlive the browser's polling passes.
  void SetDelegate(NetServiceBrowserDelegate* delegate) { delegate_ = delegate; }
  /// Starts the search; a failure to start is reported as a search failure in the next pass.
  void SearchForServices(std::string_view type, std::string_view domain);

 private:
  friend class BonjourSession;
  std::shared_ptr<BonjourSession> session_;
  uint64_t id_;
  NetServiceBrowserDelegate* delegate_ = nullptr;
};

/// One event waiting for the next dispatch.
struct BonjourEvent {
  enum class Kind { kFound, kRemoved, kSearchFailed, kResolved, kResolveFailed };
  Kind kind = Kind::kFound;
  uint64_t browser = 0;                 ///< browse events: the browser's id
  std::shared_ptr<NetService> service;  ///< kFound, kRemoved
  std::weak_ptr<NetService> target;     ///< resolve events: the service resolving
  bool more_coming = false;
  int error = 0;
  ResolvedService resolved;

  static BonjourEvent Found(uint64_t browser, std::shared_ptr<NetService> service,
                            bool more_coming);
  static BonjourEvent Removed(uint64_t browser, std::shared_ptr<NetService> service,
                              bool more_coming);
  static BonjourEvent SearchFailed(uint64_t browser, int error);
  static BonjourEvent Resolved(std::weak_ptr<NetService> target, ResolvedService resolved);
  static BonjourEvent ResolveFailed(std::weak_ptr<NetService> target, int error);
};

/// A connection to the Bonjour daemon and its run loop. Abstract: the real one is on avahi
/// (MakeAvahiSession), the tests play one from a script.
class BonjourSession : public std::enable_shared_from_this<BonjourSession> {
 public:
  virtual ~BonjourSession() = default;

  /// One polling pass: waits for daemon events for up to `length`, then delivers what came.
  void RunPass(std::chrono::milliseconds length = kBonjourPassLength);
  /// The session's clock (a scripted session keeps virtual time).
  virtual std::chrono::steady_clock::time_point Now() const {
    return std::chrono::steady_clock::now();
  }

 protected:
  friend class NetService;
  friend class NetServiceBrowser;

  /// Waits up to `length` for daemon events, Post()ing them as they come.
  virtual void WaitForEvents(std::chrono::milliseconds length) = 0;
  virtual void StartBrowse(uint64_t browser, const std::string& type,
                           const std::string& domain) = 0;
  virtual void StopBrowse(uint64_t browser) = 0;
  virtual void StartResolve(NetService& service) = 0;
  virtual void CancelResolve(NetService& service) = 0;

  /// Queues an event for delivery at the end of the current pass. A found report with
  /// more-coming NO or a search failure completes its search's first batch; a resolve outcome
  /// closes its resolve.
  void Post(BonjourEvent event);

  /// True when the current pass may end now: an event is queued and nothing is outstanding
  /// (no search before its first complete batch, no resolve without its outcome).
  bool PassCanEnd() const {
    return !events_.empty() && searching_.empty() && open_resolves_.empty();
  }

 private:
  void Dispatch();
  // The layer's own bookkeeping around the Start / Stop / Cancel calls of the subclass.
  void BeginBrowse(uint64_t browser, const std::string& type, const std::string& domain);
  void EndBrowse(uint64_t browser);
  void BeginResolve(NetService& service);
  void EndResolve(NetService& service);

  uint64_t next_browser_ = 1;
  std::map<uint64_t, NetServiceBrowser*> browsers_;
  std::deque<BonjourEvent> events_;
  std::set<uint64_t> searching_;               // searches before their first complete batch
  std::set<const NetService*> open_resolves_;  // resolves started, outcome not yet queued
};

}  // namespace morv::platform
