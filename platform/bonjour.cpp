// SPDX-License-Identifier: Apache-2.0
#include "platform/bonjour.h"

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

// Runs whether or not Resolve was ever called, so CancelResolve must cope with a service that has
// no resolve open. Erasing the raw pointer from open_resolves_ matters: a stale entry would keep
// PassCanEnd false.
NetService::~NetService() {
  if (session_) session_->EndResolve(*this);
}

// Compares identity only: the resolved values, the delegate and the session play no part. The same
// name, type and domain on interfaces 2 and 3 are two different services.
bool NetService::IsEqual(const NetService& other) const {
  return name_ == other.name_ && type_ == other.type_ && domain_ == other.domain_ &&
         interface_ == other.interface_ && protocol_ == other.protocol_;
}

void NetService::Resolve() {
  // Values from an earlier resolve stay readable until a new success replaces them. The set holds
  // a service once, however often it is started.
  if (session_) session_->BeginResolve(*this);
}

// The id is read through the member, not the parameter, which has been moved from by then;
// session_ is declared before id_ and so is initialised first. The session must not be null.
NetServiceBrowser::NetServiceBrowser(std::shared_ptr<BonjourSession> session)
    : session_(std::move(session)), id_(session_->next_browser_++) {
  session_->browsers_[id_] = this;
}

NetServiceBrowser::~NetServiceBrowser() {
  // Ids are not reused, so an event still queued for this browser finds no entry in browsers_ and
  // cannot reach a later one.
  session_->EndBrowse(id_);
  session_->browsers_.erase(id_);
}

void NetServiceBrowser::SearchForServices(std::string_view type, std::string_view domain) {
  session_->BeginBrowse(id_, std::string(type), std::string(domain));
}

BonjourEvent BonjourEvent::Found(uint64_t browser, std::shared_ptr<NetService> service,
                                 bool more_coming) {
  BonjourEvent e;
  e.kind = Kind::kFound;
  e.browser = browser;
  e.service = std::move(service);
  e.more_coming = more_coming;
  return e;
}

BonjourEvent BonjourEvent::Removed(uint64_t browser, std::shared_ptr<NetService> service,
                                   bool more_coming) {
  BonjourEvent e = Found(browser, std::move(service), more_coming);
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

// The weak pointer lets a service die while its outcome is queued, whereas a found or removed
// event keeps its service alive until it is dispatched.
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
  // Inserted after a failure posted by StartBrowse, the id would remain in the set and hold passes
  // to their full length.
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
      // In a batch of three flagged true, true, false, the third erases the id. Later single finds
      // erase nothing, which is harmless.
      if (!event.more_coming) searching_.erase(event.browser);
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
  // Comes last because the switch still reads the event that is moved from here.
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
  // Delegates may start work that posts at once. Those events go into the emptied queue for the
  // next pass, so the loop's iterators stay valid.
  events.swap(events_);
  for (BonjourEvent& e : events) {
    switch (e.kind) {
      case BonjourEvent::Kind::kFound:
      case BonjourEvent::Kind::kRemoved:
      case BonjourEvent::Kind::kSearchFailed: {
        // Looked up afresh for each event, since an earlier callback may have destroyed the
        // browser.
        const auto it = browsers_.find(e.browser);
        if (it == browsers_.end() || it->second->delegate_ == nullptr) break;
        NetServiceBrowser& browser = *it->second;
        if (e.kind == BonjourEvent::Kind::kFound) {
          browser.delegate_->DidFindService(browser, e.service, e.more_coming);
        } else if (e.kind == BonjourEvent::Kind::kRemoved) {
          browser.delegate_->DidRemoveService(browser, e.service, e.more_coming);
        } else {
          browser.delegate_->DidNotSearch(browser, e.error);
        }
        break;
      }
      case BonjourEvent::Kind::kResolved:
      case BonjourEvent::Kind::kResolveFailed: {
        // The lock also keeps the service alive through its own callback if the delegate drops the
        // last other owner.
        const std::shared_ptr<NetService> service = e.target.lock();
        if (!service) break;
        // Stored before the delegate check, so a service without a delegate still gets its values.
        // A failure leaves the earlier ones as they were.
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

}  // namespace morv::platform
