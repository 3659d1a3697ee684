#include "platform/bonjour.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>
#include <net/if.h>

#include <algorithm>
#include <thread>

namespace morv::platform {

// ---- services and browsers -------------------------------------------------------------

NetService::NetService(std::shared_ptr<BonjourSession> session, std::string name, std::string type,
                       std::string domain, int interface, int protocol)
    : session_(std::move(session)),
      name_(std::move(name)),
      type_(std::move(type)),
      domain_(std::move(domain)),
      interface_(interface),
      protocol_(protocol) {}

NetService::~NetService() {
  if (session_) session_->EndResolve(*this);
}

bool NetService::IsEqual(const NetService& other) const {
  return name_ == other.name_ && type_ == other.type_ && domain_ == other.domain_ &&
         interface_ == other.interface_ && protocol_ == other.protocol_;
}

void NetService::Resolve() {
  if (session_) session_->BeginResolve(*this);
}

NetServiceBrowser::NetServiceBrowser(std::shared_ptr<BonjourSession> session)
    : session_(std::move(session)), id_(session_->next_browser_++) {
  session_->browsers_[id_] = this;
}

NetServiceBrowser::~NetServiceBrowser() {
  session_->EndBrowse(id_);
  session_->browsers_.erase(id_);
}

void NetServiceBrowser::SearchForServices(std::string_view type, std::string_view domain) {
  session_->BeginBrowse(id_, std::string(type), std::string(domain));
}

BonjourEvent BonjourEvent::Found(uint64_t browser, std::shared_ptr<NetService> service,
                                 bool moreComing) {
  BonjourEvent e;
  e.kind = Kind::kFound;
  e.browser = browser;
  e.service = std::move(service);
  e.moreComing = moreComing;
  return e;
}

BonjourEvent BonjourEvent::Removed(uint64_t browser, std::shared_ptr<NetService> service,
                                   bool moreComing) {
  BonjourEvent e = Found(browser, std::move(service), moreComing);
  e.kind = Kind::kRemoved;
  return e;
}

BonjourEvent BonjourEvent::SearchFailed(uint64_t browser, int error) {
  BonjourEvent e;
  e.kind = Kind::kSearchFailed;
  e.browser = browser;
  e.error = error;
  return e;
}

BonjourEvent BonjourEvent::Resolved(std::weak_ptr<NetService> target, ResolvedService resolved) {
  BonjourEvent e;
  e.kind = Kind::kResolved;
  e.target = std::move(target);
  e.resolved = std::move(resolved);
  return e;
}

BonjourEvent BonjourEvent::ResolveFailed(std::weak_ptr<NetService> target, int error) {
  BonjourEvent e;
  e.kind = Kind::kResolveFailed;
  e.target = std::move(target);
  e.error = error;
  return e;
}

// ---- the session's run loop --------------------------------------------------------------

// Outstanding work is noted before the subclass starts it, since a failure to start is posted
// from inside the start call.
void BonjourSession::BeginBrowse(uint64_t browser, const std::string& type,
                                 const std::string& domain) {
  searching_.insert(browser);
  StartBrowse(browser, type, domain);
}

void BonjourSession::EndBrowse(uint64_t browser) {
  searching_.erase(browser);
  StopBrowse(browser);
}

void BonjourSession::BeginResolve(NetService& service) {
  open_resolves_.insert(&service);
  StartResolve(service);
}

void BonjourSession::EndResolve(NetService& service) {
  open_resolves_.erase(&service);
  CancelResolve(service);
}

void BonjourSession::Post(BonjourEvent event) {
  switch (event.kind) {
    case BonjourEvent::Kind::kFound:
      if (!event.moreComing) searching_.erase(event.browser);
      break;
    case BonjourEvent::Kind::kSearchFailed:
      searching_.erase(event.browser);
      break;
    case BonjourEvent::Kind::kResolved:
    case BonjourEvent::Kind::kResolveFailed:
      // A service already gone has dropped its resolve itself.
      if (const auto service = event.target.lock()) open_resolves_.erase(service.get());
      break;
    case BonjourEvent::Kind::kRemoved:
      break;
  }
  events_.push_back(std::move(event));
}

void BonjourSession::RunPass(std::chrono::milliseconds length) {
  // Keep the session alive through the pass even if a delegate drops the last owner.
  const auto self = shared_from_this();
  WaitForEvents(length);
  Dispatch();
}

// Delivers the queued events in order. A browser or service gone before its event's turn
// gets nothing; a delegate may drop browsers and services while being called.
void BonjourSession::Dispatch() {
  std::deque<BonjourEvent> events;
  events.swap(events_);
  for (BonjourEvent& e : events) {
    switch (e.kind) {
      case BonjourEvent::Kind::kFound:
      case BonjourEvent::Kind::kRemoved:
      case BonjourEvent::Kind::kSearchFailed: {
        const auto it = browsers_.find(e.browser);
        if (it == browsers_.end() || it->second->delegate_ == nullptr) break;
        NetServiceBrowser& browser = *it->second;
        if (e.kind == BonjourEvent::Kind::kFound) {
          browser.delegate_->DidFindService(browser, e.service, e.moreComing);
        } else if (e.kind == BonjourEvent::Kind::kRemoved) {
          browser.delegate_->DidRemoveService(browser, e.service, e.moreComing);
        } else {
          browser.delegate_->DidNotSearch(browser, e.error);
        }
        break;
      }
      case BonjourEvent::Kind::kResolved:
      case BonjourEvent::Kind::kResolveFailed: {
        const std::shared_ptr<NetService> service = e.target.lock();
        if (!service) break;
        if (e.kind == BonjourEvent::Kind::kResolved) service->resolved_ = std::move(e.resolved);
        NetServiceDelegate* delegate = service->delegate_;
        if (delegate == nullptr) break;
        if (e.kind == BonjourEvent::Kind::kResolved) {
          delegate->DidResolveAddress(*service);
        } else {
          delegate->DidNotResolve(*service, e.error);
        }
        break;
      }
    }
  }
}

// ---- avahi ------------------------------------------------------------------------------

namespace {

struct SimplePollDeleter {
  void operator()(AvahiSimplePoll* p) const { avahi_simple_poll_free(p); }
};
struct ClientDeleter {
  void operator()(AvahiClient* c) const { avahi_client_free(c); }
};
struct BrowserDeleter {
  void operator()(AvahiServiceBrowser* b) const { avahi_service_browser_free(b); }
};
struct ResolverDeleter {
  void operator()(AvahiServiceResolver* r) const { avahi_service_resolver_free(r); }
};
using SimplePollPtr = std::unique_ptr<AvahiSimplePoll, SimplePollDeleter>;
using ClientPtr = std::unique_ptr<AvahiClient, ClientDeleter>;
using BrowserPtr = std::unique_ptr<AvahiServiceBrowser, BrowserDeleter>;
using ResolverPtr = std::unique_ptr<AvahiServiceResolver, ResolverDeleter>;

class AvahiSession : public BonjourSession {
 public:
  AvahiSession();
  // Browsers and resolvers go before the client, the client before the poll.
  ~AvahiSession() override {
    resolves_.clear();
    browses_.clear();
    client_.reset();
  }

 protected:
  void WaitForEvents(std::chrono::milliseconds length) override;
  void StartBrowse(uint64_t browser, const std::string& type, const std::string& domain) override;
  void StopBrowse(uint64_t browser) override { browses_.erase(browser); }
  void StartResolve(NetService& service) override;
  void CancelResolve(NetService& service) override { resolves_.erase(&service); }

 private:
  // One running search: found services are held here until ALL_FOR_NOW.
  struct Browse {
    AvahiSession* session = nullptr;
    uint64_t id = 0;
    BrowserPtr browser;
    bool allForNow = false;
    std::vector<std::shared_ptr<NetService>> held;
  };
  // One running resolve; only its first outcome counts.
  struct Resolve {
    AvahiSession* session = nullptr;
    std::weak_ptr<NetService> target;
    ResolverPtr resolver;
    bool reported = false;
  };

  static void OnClient(AvahiClient* client, AvahiClientState state, void* userdata);
  static void OnBrowse(AvahiServiceBrowser* b, AvahiIfIndex interface, AvahiProtocol protocol,
                       AvahiBrowserEvent event, const char* name, const char* type,
                       const char* domain, AvahiLookupResultFlags flags, void* userdata);
  static void OnResolve(AvahiServiceResolver* r, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiResolverEvent event, const char* name, const char* type,
                        const char* domain, const char* host_name, const AvahiAddress* address,
                        uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags flags,
                        void* userdata);
  void FailAll(int error);
  int ClientError() const;

  SimplePollPtr poll_;
  ClientPtr client_;
  int client_error_ = 0;  // set when the client could not be made or failed
  std::map<uint64_t, std::unique_ptr<Browse>> browses_;
  std::map<const NetService*, std::unique_ptr<Resolve>> resolves_;
};

AvahiSession::AvahiSession() : poll_(avahi_simple_poll_new()) {
  if (!poll_) {
    client_error_ = AVAHI_ERR_NO_MEMORY;
    return;
  }
  int error = 0;
  client_.reset(avahi_client_new(avahi_simple_poll_get(poll_.get()), AvahiClientFlags(0),
                                 &AvahiSession::OnClient, this, &error));
  if (!client_) client_error_ = error != 0 ? error : AVAHI_ERR_FAILURE;
}

int AvahiSession::ClientError() const {
  if (client_error_ != 0) return client_error_;
  return client_ ? 0 : AVAHI_ERR_NO_DAEMON;
}

void AvahiSession::OnClient(AvahiClient* client, AvahiClientState state, void* userdata) {
  auto* self = static_cast<AvahiSession*>(userdata);
  if (state == AVAHI_CLIENT_FAILURE) {
    const int error = avahi_client_errno(client);
    // Called from inside avahi_client_new too, before client_ is set.
    if (self->client_) self->FailAll(error != 0 ? error : AVAHI_ERR_DISCONNECTED);
    self->client_error_ = error != 0 ? error : AVAHI_ERR_DISCONNECTED;
  }
}

// The daemon is gone: every search and every resolve in progress fails.
void AvahiSession::FailAll(int error) {
  for (auto& [id, browse] : browses_) {
    Post(BonjourEvent::SearchFailed(id, error));
  }
  for (auto& [service, resolve] : resolves_) {
    if (resolve->reported) continue;
    resolve->reported = true;
    Post(BonjourEvent::ResolveFailed(resolve->target, error));
  }
}

void AvahiSession::WaitForEvents(std::chrono::milliseconds length) {
  const auto deadline = std::chrono::steady_clock::now() + length;
  while (true) {
    if (PassCanEnd()) return;  // the answer is in: nothing else to wait for
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    if (avahi_simple_poll_iterate(poll_.get(), static_cast<int>(left.count())) != 0) {
      // The poll broke down or was told to quit: spend the rest of the pass idle.
      std::this_thread::sleep_until(deadline);
      return;
    }
  }
}

void AvahiSession::StartBrowse(uint64_t browser, const std::string& type,
                               const std::string& domain) {
  auto browse = std::make_unique<Browse>();
  browse->session = this;
  browse->id = browser;
  int error = ClientError();
  if (error == 0) {
    browse->browser.reset(avahi_service_browser_new(
        client_.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(), domain.c_str(),
        AvahiLookupFlags(0), &AvahiSession::OnBrowse, browse.get()));
    if (!browse->browser) error = avahi_client_errno(client_.get());
  }
  if (error != 0 || !browse->browser) {
    Post(BonjourEvent::SearchFailed(browser, error != 0 ? error : AVAHI_ERR_FAILURE));
  }
  browses_[browser] = std::move(browse);
}

void AvahiSession::OnBrowse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                            AvahiBrowserEvent event, const char* name, const char* type,
                            const char* domain, AvahiLookupResultFlags, void* userdata) {
  auto* browse = static_cast<Browse*>(userdata);
  AvahiSession* self = browse->session;
  switch (event) {
    case AVAHI_BROWSER_NEW: {
      auto service = std::make_shared<NetService>(self->shared_from_this(), name, type, domain,
                                                  interface, protocol);
      if (browse->allForNow) {
        self->Post(BonjourEvent::Found(browse->id, std::move(service), false));
      } else {
        browse->held.push_back(std::move(service));
      }
      break;
    }
    case AVAHI_BROWSER_REMOVE: {
      auto service = std::make_shared<NetService>(self->shared_from_this(), name, type, domain,
                                                  interface, protocol);
      if (!browse->allForNow) {
        std::erase_if(browse->held, [&](const auto& s) { return s->IsEqual(*service); });
      } else {
        self->Post(BonjourEvent::Removed(browse->id, std::move(service), false));
      }
      break;
    }
    case AVAHI_BROWSER_ALL_FOR_NOW:
      browse->allForNow = true;
      for (size_t i = 0; i < browse->held.size(); ++i) {
        self->Post(BonjourEvent::Found(browse->id, std::move(browse->held[i]),
                                       i + 1 < browse->held.size()));
      }
      browse->held.clear();
      break;
    case AVAHI_BROWSER_FAILURE: {
      const int error = avahi_client_errno(self->client_.get());
      self->Post(BonjourEvent::SearchFailed(browse->id, error != 0 ? error : AVAHI_ERR_FAILURE));
      break;
    }
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
      break;
  }
}

void AvahiSession::StartResolve(NetService& service) {
  auto resolve = std::make_unique<Resolve>();
  resolve->session = this;
  resolve->target = service.weak_from_this();
  int error = ClientError();
  if (error == 0) {
    resolve->resolver.reset(avahi_service_resolver_new(
        client_.get(), service.interface(), service.protocol(), service.name().c_str(),
        service.type().c_str(), service.domain().c_str(), AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0),
        &AvahiSession::OnResolve, resolve.get()));
    if (!resolve->resolver) error = avahi_client_errno(client_.get());
  }
  if (error != 0 || !resolve->resolver) {
    resolve->reported = true;
    Post(BonjourEvent::ResolveFailed(resolve->target, error != 0 ? error : AVAHI_ERR_FAILURE));
  }
  resolves_[&service] = std::move(resolve);
}

void AvahiSession::OnResolve(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol,
                             AvahiResolverEvent event, const char*, const char*, const char*,
                             const char* host_name, const AvahiAddress* address, uint16_t port,
                             AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
  auto* resolve = static_cast<Resolve*>(userdata);
  if (resolve->reported) return;
  resolve->reported = true;
  AvahiSession* self = resolve->session;
  if (event != AVAHI_RESOLVER_FOUND) {
    const int error = avahi_client_errno(self->client_.get());
    self->Post(
        BonjourEvent::ResolveFailed(resolve->target, error != 0 ? error : AVAHI_ERR_TIMEOUT));
    return;
  }
  ResolvedService resolved;
  resolved.hostName = host_name != nullptr ? host_name : "";
  if (!resolved.hostName.empty() && resolved.hostName.back() != '.') resolved.hostName += '.';
  if (address != nullptr) {
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, address);
    resolved.address = text;
    // A link-local IPv6 address is only usable with its interface.
    char ifname[IF_NAMESIZE] = {};
    if (address->proto == AVAHI_PROTO_INET6 && resolved.address.starts_with("fe80:") &&
        if_indextoname(static_cast<unsigned>(interface), ifname) != nullptr) {
      resolved.address += std::string("%") + ifname;
    }
  }
  resolved.port = port;
  for (AvahiStringList* item = txt; item != nullptr; item = avahi_string_list_get_next(item)) {
    char* key = nullptr;
    char* value = nullptr;
    if (avahi_string_list_get_pair(item, &key, &value, nullptr) != 0) continue;
    resolved.txt[key] = value != nullptr ? value : "";
    avahi_free(key);
    avahi_free(value);
  }
  self->Post(BonjourEvent::Resolved(resolve->target, std::move(resolved)));
}

// Receives the outcome of one resolve for ResolveServiceInstance.
class OneResolve : public NetServiceDelegate {
 public:
  void DidResolveAddress(NetService& service) override {
    done = true;
    result.hostName = service.hostName();
    result.address = service.address();
    result.port = service.port();
    result.txt = service.txt();
  }
  void DidNotResolve(NetService&, int e) override {
    done = true;
    error = e != 0 ? e : AVAHI_ERR_FAILURE;
  }
  bool done = false;
  int error = 0;
  ResolvedService result;
};

}  // namespace

std::shared_ptr<BonjourSession> MakeAvahiSession() {
  return std::make_shared<AvahiSession>();
}

int ResolveServiceInstance(const std::string& name, const std::string& type,
                           const std::string& domain, std::chrono::milliseconds timeout,
                           ResolvedService* out) {
  const std::shared_ptr<BonjourSession> session = MakeAvahiSession();
  OneResolve outcome;
  int result = AVAHI_ERR_TIMEOUT;
  {
    auto service = std::make_shared<NetService>(session, name, type, domain);
    service->SetDelegate(&outcome);
    service->Resolve();
    const auto deadline = session->Now() + timeout;
    while (!outcome.done) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - session->Now());
      if (left.count() <= 0) break;
      session->RunPass(std::min(left, kBonjourPassLength));
    }
  }
  if (outcome.done) result = outcome.error;
  if (result == 0 && out != nullptr) *out = std::move(outcome.result);
  return result;
}

// ---- the scripted session ------------------------------------------------------------------

namespace {
constexpr uint16_t kScriptedPort = 9100;
}  // namespace

void ScriptedBonjourSession::WaitForEvents(std::chrono::milliseconds length) {
  ++pass_;
  now_ += length;
  for (size_t i = 0; i < script_.size(); ++i) {
    if (PassCanEnd()) break;
    const Step& step = script_[i];
    if (done_[i] || step.pass > pass_) continue;
    switch (step.kind) {
      case Step::Kind::kFound:
      case Step::Kind::kRemoved:
      case Step::Kind::kSearchFailed:
        // Browse events go to every search running in their pass.
        done_[i] = true;
        for (const auto& [id, search] : browses_) {
          if (step.kind == Step::Kind::kSearchFailed) {
            Post(BonjourEvent::SearchFailed(id, -1));
            continue;
          }
          auto service = std::make_shared<NetService>(shared_from_this(), step.name, search.first,
                                                      search.second);
          Post(step.kind == Step::Kind::kFound
                   ? BonjourEvent::Found(id, std::move(service), step.moreComing)
                   : BonjourEvent::Removed(id, std::move(service), step.moreComing));
        }
        break;
      case Step::Kind::kResolved:
      case Step::Kind::kResolveFailed: {
        // Resolve outcomes wait until a resolve of that name has started.
        bool delivered = false;
        for (const auto& weak : resolving_) {
          const auto service = weak.lock();
          if (!service || service->name() != step.name) continue;
          delivered = true;
          if (step.kind == Step::Kind::kResolved) {
            ResolvedService resolved;
            resolved.hostName = step.hostName;
            resolved.port = kScriptedPort;
            Post(BonjourEvent::Resolved(weak, std::move(resolved)));
          } else {
            Post(BonjourEvent::ResolveFailed(weak, -1));
          }
        }
        done_[i] = delivered;
        break;
      }
    }
  }
  if (PassCanEnd()) ++early_ends_;
}

void ScriptedBonjourSession::StartBrowse(uint64_t browser, const std::string& type,
                                         const std::string& domain) {
  browses_[browser] = {type, domain};
  search_type_ = type;
  search_domain_ = domain;
}

void ScriptedBonjourSession::StopBrowse(uint64_t browser) {
  browses_.erase(browser);
}

void ScriptedBonjourSession::StartResolve(NetService& service) {
  resolving_.push_back(service.weak_from_this());
  resolves_started_.push_back(service.name());
}

void ScriptedBonjourSession::CancelResolve(NetService&) {}

}  // namespace morv::platform
