// Bonjour service browsing and resolving, on avahi-client.
//
// A BonjourSession is one connection to the Bonjour daemon together with the run loop that
// carries its events. Browsers and services made from it report to their delegates only
// inside RunPass, on the calling thread, in the order the daemon reported them.
//
// Semantics kept from the platform the programs were written for:
//  - A service's hostName carries a final dot ("printer.local."); avahi reports it without one.
//  - Avahi has no more-coming flag. Found services are held until avahi says ALL_FOR_NOW and
//    are then delivered together, the last of the batch with more-coming NO; a service found
//    after that comes alone with more-coming NO. A service gone before its batch was
//    delivered is dropped from the batch; later removals come with more-coming NO.
//  - A browser or client failure (no daemon running, daemon gone) is a search failure; it also
//    fails every resolve in progress.
//  - A resolve has no time limit of its own (avahi's resolver gives up on its own after about
//    5 seconds and reports a failure); its first outcome is delivered, later ones are ignored.
//  - One polling pass runs the avahi poll for up to the given time (0.1 s for the programs), and
//    ends sooner once its answer is in: as soon as an event is queued and nothing else is
//    outstanding, that is no search is still waiting for its first complete batch and every
//    resolve started has its outcome queued. While one resolve is still open the pass goes
//    on, so when two services resolve within one pass the one reported last is still
//    delivered last.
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
                              const std::shared_ptr<NetService>& service, bool moreComing) = 0;
  virtual void DidRemoveService(NetServiceBrowser& browser,
                                const std::shared_ptr<NetService>& service, bool moreComing) = 0;
  /// The search could not start or broke down; `error` is an avahi error code.
  virtual void DidNotSearch(NetServiceBrowser& browser, int error) = 0;
};

/// Receives the outcome of a service's resolve.
class NetServiceDelegate {
 public:
  virtual ~NetServiceDelegate() = default;
  virtual void DidResolveAddress(NetService& service) = 0;
  virtual void DidNotResolve(NetService& service, int error) = 0;
};

/// What a resolve yields.
struct ResolvedService {
  std::string hostName;  ///< with the final dot
  std::string address;   ///< numeric address text of the host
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
  const std::string& hostName() const { return resolved_.hostName; }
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
  bool moreComing = false;
  int error = 0;
  ResolvedService resolved;

  static BonjourEvent Found(uint64_t browser, std::shared_ptr<NetService> service, bool moreComing);
  static BonjourEvent Removed(uint64_t browser, std::shared_ptr<NetService> service,
                              bool moreComing);
  static BonjourEvent SearchFailed(uint64_t browser, int error);
  static BonjourEvent Resolved(std::weak_ptr<NetService> target, ResolvedService resolved);
  static BonjourEvent ResolveFailed(std::weak_ptr<NetService> target, int error);
};

/// A connection to the Bonjour daemon and its run loop. Abstract: the real one is on avahi
/// (MakeAvahiSession), tests use ScriptedBonjourSession.
class BonjourSession : public std::enable_shared_from_this<BonjourSession> {
 public:
  virtual ~BonjourSession() = default;

  /// One polling pass: waits for daemon events for up to `length`, then delivers what came.
  void RunPass(std::chrono::milliseconds length = kBonjourPassLength);
  /// The session's clock (virtual time in the scripted session).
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

/// A session on the system's avahi-daemon (over the system bus). Never null: without a daemon
/// every search and resolve fails in the next pass.
std::shared_ptr<BonjourSession> MakeAvahiSession();

/// Resolves one service instance (name, type, domain) to host, address, port and TXT,
/// waiting at most `timeout`. 0 on success, else a negative avahi error code.
int ResolveServiceInstance(const std::string& name, const std::string& type,
                           const std::string& domain, std::chrono::milliseconds timeout,
                           ResolvedService* out);

/// A session played from a script, for tests. Each pass advances its clock by the pass
/// length and delivers the events scripted for that pass (passes count from 1), in script
/// order. A resolve outcome scripted for a service comes in its pass or, when its resolve
/// starts later, in the first pass after the start. A pass ends early as the avahi session's
/// does: the steps after the one that let it end wait for the next pass.
class ScriptedBonjourSession : public BonjourSession {
 public:
  struct Step {
    enum class Kind { kFound, kRemoved, kSearchFailed, kResolved, kResolveFailed };
    int pass = 1;
    Kind kind = Kind::kFound;
    std::string name;  ///< the service's instance name
    bool moreComing = false;
    std::string hostName;  ///< kResolved: as the layer hands it out (with the final dot)
  };

  explicit ScriptedBonjourSession(std::vector<Step> script) : script_(std::move(script)) {}

  std::chrono::steady_clock::time_point Now() const override { return now_; }

  /// Passes run so far, and how many of them ended before their full length.
  int passes() const { return pass_; }
  int earlyEnds() const { return early_ends_; }
  /// Names of the services whose resolve was started, in order.
  const std::vector<std::string>& resolvesStarted() const { return resolves_started_; }
  /// Type and domain of the last search started.
  const std::string& searchType() const { return search_type_; }
  const std::string& searchDomain() const { return search_domain_; }

 protected:
  void WaitForEvents(std::chrono::milliseconds length) override;
  void StartBrowse(uint64_t browser, const std::string& type, const std::string& domain) override;
  void StopBrowse(uint64_t browser) override;
  void StartResolve(NetService& service) override;
  void CancelResolve(NetService& service) override;

 private:
  std::vector<Step> script_;
  std::vector<bool> done_ = std::vector<bool>(script_.size(), false);
  std::chrono::steady_clock::time_point now_{};
  int pass_ = 0;
  int early_ends_ = 0;
  std::map<uint64_t, std::pair<std::string, std::string>> browses_;
  std::vector<std::weak_ptr<NetService>> resolving_;
  std::vector<std::string> resolves_started_;
  std::string search_type_, search_domain_;
};

}  // namespace morv::platform
