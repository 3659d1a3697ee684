// SPDX-License-Identifier: Apache-2.0
#include "platform/bonjour_avahi.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>
#include <net/if.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "platform/c_owner.h"

namespace morv::platform {

// Turns avahi's callbacks into events queued on the session, and adds a blocking resolve of one
// service built on the same path. The start methods hand avahi a pointer to a heap record as
// userdata; avahi calls back from inside avahi_simple_poll_iterate, which WaitForEvents runs, and
// the callbacks post the outcome. Failures travel inside the session as avahi codes and become
// negative errno values only when posted, with -EIO for a code that has no case of its own. One
// stored client error is shared by searches and resolves, so once the client has failed, later
// starts fail at once.
int ErrnoFromAvahi(int avahi_error) {
  switch (avahi_error) {
    case AVAHI_OK:
      return 0;
    case AVAHI_ERR_NO_MEMORY:
      return -ENOMEM;
    case AVAHI_ERR_TIMEOUT:
      return -ETIMEDOUT;
    case AVAHI_ERR_NO_DAEMON:
      return -ECONNREFUSED;
    case AVAHI_ERR_DISCONNECTED:
      return -ENOTCONN;
    case AVAHI_ERR_NOT_FOUND:
      return -ENOENT;
    case AVAHI_ERR_ACCESS_DENIED:
      return -EACCES;
    case AVAHI_ERR_NOT_PERMITTED:
      return -EPERM;
    case AVAHI_ERR_NOT_SUPPORTED:
      return -EOPNOTSUPP;
    default:
      return -EIO;
  }
}

namespace {

using SimplePollPtr = COwner<AvahiSimplePoll, avahi_simple_poll_free>;
using ClientPtr = COwner<AvahiClient, avahi_client_free>;
using BrowserPtr = COwner<AvahiServiceBrowser, avahi_service_browser_free>;
using ResolverPtr = COwner<AvahiServiceResolver, avahi_service_resolver_free>;

// Must be owned by a shared_ptr, because OnBrowse calls shared_from_this for each service it
// builds.
class AvahiSession : public BonjourSession {
 public:
  AvahiSession();
  // Browsers and resolvers go before the client, the client before the poll.
  ~AvahiSession() override {
    // The resolvers and browsers belong to the client, so it must still exist while they are
    // freed. poll_ is left to member destruction, which runs after this body.
    resolves_.clear();
    browses_.clear();
    client_.reset();
  }

 protected:
  void WaitForEvents(std::chrono::milliseconds length) override;
  void StartBrowse(uint64_t browser, const std::string& type, const std::string& domain) override;
  // Erasing the record frees the avahi browser with it, and services still held for the first
  // batch are dropped undelivered.
  void StopBrowse(uint64_t browser) override { browses_.erase(browser); }
  void StartResolve(NetService& service) override;
  void CancelResolve(NetService& service) override { resolves_.erase(&service); }

 private:
  // One running search: found services are held here until ALL_FOR_NOW.
  struct Browse {
    // A plain back pointer is enough: the session owns the record through browses_.
    AvahiSession* session = nullptr;
    uint64_t id = 0;
    BrowserPtr browser;
    bool all_for_now = false;
    std::vector<std::shared_ptr<NetService>> held;
  };
  // One running resolve; only its first outcome counts.
  struct Resolve {
    AvahiSession* session = nullptr;
    // Weak, so that a running resolve does not keep its service alive.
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
  // Queue a failure, its avahi error code turned into a negative errno.
  void PostSearchFailed(uint64_t browser, int avahi_error) {
    Post(BonjourEvent::SearchFailed(browser, ErrnoFromAvahi(avahi_error)));
  }
  void PostResolveFailed(const std::weak_ptr<NetService>& target, int avahi_error) {
    Post(BonjourEvent::ResolveFailed(target, ErrnoFromAvahi(avahi_error)));
  }
  int ClientError() const;

  SimplePollPtr poll_;
  ClientPtr client_;
  // Holds an avahi code, not an errno, and is not reset to 0 once set.
  int client_error_ = 0;  // set when the client could not be made or failed
  // The records sit behind unique_ptr because avahi keeps their addresses as userdata; moving the
  // owner into the map leaves the address unchanged.
  std::map<uint64_t, std::unique_ptr<Browse>> browses_;
  std::map<const NetService*, std::unique_ptr<Resolve>> resolves_;
};

AvahiSession::AvahiSession() : poll_(avahi_simple_poll_new()) {
  if (!poll_) {
    client_error_ = AVAHI_ERR_NO_MEMORY;
    return;
  }
  int error = 0;
  // Without AVAHI_CLIENT_NO_FAIL a missing daemon makes this call fail instead of waiting for one.
  // OnClient can already run inside it.
  client_.reset(avahi_client_new(avahi_simple_poll_get(poll_.get()), AvahiClientFlags(0),
                                 &AvahiSession::OnClient, this, &error));
  // The fallback keeps a failed creation from being recorded as 0, which would read as success.
  if (!client_) client_error_ = error != 0 ? error : AVAHI_ERR_FAILURE;
}

int AvahiSession::ClientError() const {
  // The stored error comes first because client_ stays set after the connection is lost.
  if (client_error_ != 0) return client_error_;
  return client_ ? 0 : AVAHI_ERR_NO_DAEMON;
}

void AvahiSession::OnClient(AvahiClient* client, AvahiClientState state, void* userdata) {
  auto* self = static_cast<AvahiSession*>(userdata);
  if (state == AVAHI_CLIENT_FAILURE) {
    // Asked of the argument, since client_ is still empty while avahi_client_new runs.
    const int error = avahi_client_errno(client);
    // Called from inside avahi_client_new too, before client_ is set.
    if (self->client_) self->FailAll(error != 0 ? error : AVAHI_ERR_DISCONNECTED);
    self->client_error_ = error != 0 ? error : AVAHI_ERR_DISCONNECTED;
  }
}

// The daemon is gone: every search and every resolve in progress fails.
void AvahiSession::FailAll(int error) {
  for (auto& [id, browse] : browses_) {
    PostSearchFailed(id, error);
  }
  for (auto& [service, resolve] : resolves_) {
    // A resolve that already had its outcome stays in the map until it is cancelled, so it has to
    // be skipped here.
    if (resolve->reported) continue;
    resolve->reported = true;
    PostResolveFailed(resolve->target, error);
  }
}

void AvahiSession::WaitForEvents(std::chrono::milliseconds length) {
  const auto deadline = std::chrono::steady_clock::now() + length;
  while (true) {
    if (PassCanEnd()) return;  // the answer is in: nothing else to wait for
    // Recomputed on each round: with a length of 100 ms and an event after 30 ms, the next wait is
    // at most 70 ms. Fractions are cut off, so 0.6 ms left counts as 0 and ends the pass.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    // The time passed here is at least 1 ms; a negative one would make avahi block without limit.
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
    // The record's address goes to avahi before the record is in browses_, so OnBrowse works from
    // userdata and does not look in the map.
    browse->browser.reset(avahi_service_browser_new(
        client_.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(), domain.c_str(),
        AvahiLookupFlags(0), &AvahiSession::OnBrowse, browse.get()));
    if (!browse->browser) error = avahi_client_errno(client_.get());
  }
  if (error != 0 || !browse->browser) {
    // A failed start is reported as an event like any later failure; the caller gets no return
    // value.
    PostSearchFailed(browser, error != 0 ? error : AVAHI_ERR_FAILURE);
  }
  browses_[browser] = std::move(browse);
}

// Until ALL_FOR_NOW nothing found or removed is posted. For example NEW A, NEW B, REMOVE A,
// ALL_FOR_NOW posts a single Found for B.
void AvahiSession::OnBrowse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                            AvahiBrowserEvent event, const char* name, const char* type,
                            const char* domain, AvahiLookupResultFlags, void* userdata) {
  auto* browse = static_cast<Browse*>(userdata);
  AvahiSession* self = browse->session;
  switch (event) {
    case AVAHI_BROWSER_NEW: {
      auto service = std::make_shared<NetService>(self->shared_from_this(), name, type, domain,
                                                  interface, protocol);
      if (browse->all_for_now) {
        self->Post(BonjourEvent::Found(browse->id, std::move(service), false));
      } else {
        browse->held.push_back(std::move(service));
      }
      break;
    }
    case AVAHI_BROWSER_REMOVE: {
      auto service = std::make_shared<NetService>(self->shared_from_this(), name, type, domain,
                                                  interface, protocol);
      if (!browse->all_for_now) {
        // Nothing is posted: the listener was never told of this service, so it must not hear of
        // its removal.
        std::erase_if(browse->held, [&](const auto& s) { return s->IsEqual(*service); });
      } else {
        self->Post(BonjourEvent::Removed(browse->id, std::move(service), false));
      }
      break;
    }
    case AVAHI_BROWSER_ALL_FOR_NOW:
      // Stays set for the rest of the search, so each later find is posted at once as a batch of
      // its own.
      browse->all_for_now = true;
      for (size_t i = 0; i < browse->held.size(); ++i) {
        // The last argument is true while more of the batch follows: three held services give
        // true, true, false. Moving the pointers out leaves the vector's size unchanged, so the
        // test holds until the clear below. An empty batch posts nothing.
        self->Post(BonjourEvent::Found(browse->id, std::move(browse->held[i]),
                                       i + 1 < browse->held.size()));
      }
      browse->held.clear();
      break;
    case AVAHI_BROWSER_FAILURE: {
      const int error = avahi_client_errno(self->client_.get());
      self->PostSearchFailed(browse->id, error != 0 ? error : AVAHI_ERR_FAILURE);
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
    // The service's own interface and protocol narrow the query, while AVAHI_PROTO_UNSPEC lets the
    // address found be IPv4 or IPv6.
    resolve->resolver.reset(avahi_service_resolver_new(
        client_.get(), service.interface(), service.protocol(), service.name().c_str(),
        service.type().c_str(), service.domain().c_str(), AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0),
        &AvahiSession::OnResolve, resolve.get()));
    if (!resolve->resolver) error = avahi_client_errno(client_.get());
  }
  if (error != 0 || !resolve->resolver) {
    // Marked here so that a later FailAll does not report this resolve a second time.
    resolve->reported = true;
    PostResolveFailed(resolve->target, error != 0 ? error : AVAHI_ERR_FAILURE);
  }
  // Starting the same service again replaces its record, which frees the earlier resolver.
  resolves_[&service] = std::move(resolve);
}

void AvahiSession::OnResolve(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol,
                             AvahiResolverEvent event, const char*, const char*, const char*,
                             const char* host_name, const AvahiAddress* address, uint16_t port,
                             AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
  auto* resolve = static_cast<Resolve*>(userdata);
  // The resolver lives on after its first answer and may call again, for instance with another
  // address.
  if (resolve->reported) return;
  resolve->reported = true;
  AvahiSession* self = resolve->session;
  if (event != AVAHI_RESOLVER_FOUND) {
    const int error = avahi_client_errno(self->client_.get());
    self->PostResolveFailed(resolve->target, error != 0 ? error : AVAHI_ERR_TIMEOUT);
    return;
  }
  ResolvedService resolved;
  resolved.host_name = host_name != nullptr ? host_name : "";
  // "printer.local" becomes "printer.local."; a missing name stays empty.
  if (!resolved.host_name.empty() && resolved.host_name.back() != '.') resolved.host_name += '.';
  if (address != nullptr) {
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, address);
    resolved.address = text;
    // A link-local IPv6 address is only usable with its interface.
    char ifname[IF_NAMESIZE] = {};
    // fe80::1 on eth0 becomes "fe80::1%eth0". When the interface index no longer has a name, the
    // address is left without a suffix.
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
    // An entry without "=" has a null value, so "flag" and "flag=" both end up as an empty string.
    resolved.txt[key] = value != nullptr ? value : "";
    // avahi allocated both strings, so they go back through avahi_free.
    avahi_free(key);
    avahi_free(value);
  }
  self->Post(BonjourEvent::Resolved(resolve->target, std::move(resolved)));
}

// Receives the outcome of one resolve for ResolveServiceInstance.
class OneResolve : public NetServiceDelegate {
 public:
  void DidResolveAddress(NetService& service) override {
    done_ = true;
    // Copied out now, because ResolveServiceInstance reads the result after the service is gone.
    result_.host_name = service.hostName();
    result_.address = service.address();
    result_.port = service.port();
    result_.txt = service.txt();
  }
  void DidNotResolve(NetService&, int error) override {
    done_ = true;
    // An error of 0 would look like success to ResolveServiceInstance.
    error_ = error != 0 ? error : -EIO;
  }
  bool done() const { return done_; }
  int error() const { return error_; }
  ResolvedService& result() { return result_; }

 private:
  bool done_ = false;
  int error_ = 0;
  ResolvedService result_;
};

}  // namespace

std::shared_ptr<BonjourSession> MakeAvahiSession() {
  return std::make_shared<AvahiSession>();
}

int ResolveServiceInstance(const std::string& name, const std::string& type,
                           const std::string& domain, std::chrono::milliseconds timeout,
                           ResolvedService* out) {
  const std::shared_ptr<BonjourSession> session = MakeAvahiSession();
  // Declared outside the block below so that it outlives the service, which has it as its
  // delegate.
  OneResolve outcome;
  int result = -ETIMEDOUT;
  {
    auto service = std::make_shared<NetService>(session, name, type, domain);
    service->SetDelegate(&outcome);
    service->Resolve();
    const auto deadline = session->Now() + timeout;
    // The outcome is tested before the time, so one that arrives in the last pass still counts.
    // With a timeout of 0 no pass is run.
    while (!outcome.done()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - session->Now());
      if (left.count() <= 0) break;
      // The last pass is cut to the time left, so the wait does not overrun by a whole pass
      // length.
      session->RunPass(std::min(left, kBonjourPassLength));
    }
  }
  if (outcome.done()) result = outcome.error();
  // On failure *out is left untouched; a null out only asks whether the service resolves.
  if (result == 0 && out != nullptr) *out = std::move(outcome.result());
  return result;
}

}  // namespace morv::platform
