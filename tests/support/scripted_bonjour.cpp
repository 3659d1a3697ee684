// SPDX-License-Identifier: Apache-2.0
#include "tests/support/scripted_bonjour.h"

#include <cerrno>

namespace morv::test {

using morv::platform::BonjourEvent;
using morv::platform::NetService;
using morv::platform::ResolvedService;

namespace {
// Turns a list of scripted steps into posted Bonjour events. Each wait is one pass: it moves the
// clock on, then walks the script for steps that are due and not yet done. Browse steps make a
// service for each running search, while resolve steps look through the weak references that
// StartResolve collected.
constexpr uint16_t kScriptedPort = 9100;
constexpr int kScriptedError = -EIO;
}  // namespace

void ScriptedBonjourSession::WaitForEvents(std::chrono::milliseconds length) {
  ++pass_;
  now_ += length;
  for (size_t i = 0; i < script_.size(); ++i) {
    if (PassCanEnd()) break;
    const Step& step = script_[i];
    // A step is due from its pass onwards, so one for pass 2 that was held back still plays in
    // pass 3.
    if (done_[i] || step.pass > pass_) continue;
    if (step.kind == Step::Kind::kResolved || step.kind == Step::Kind::kResolveFailed) {
      done_[i] = PlayResolveStep(step);
    } else {
      PlayBrowseStep(step);
      // Done even when no search was running: unlike a resolve outcome, a browse event is not kept
      // for later.
      done_[i] = true;
    }
  }
  if (PassCanEnd()) ++early_ends_;
}

// Browse events go to every search running in their pass.
void ScriptedBonjourSession::PlayBrowseStep(const Step& step) {
  for (const auto& [id, search] : browses_) {
    if (step.kind == Step::Kind::kSearchFailed) {
      Post(BonjourEvent::SearchFailed(id, kScriptedError));
      continue;
    }
    // Each event gets a new object, so a removal must be matched to its find by name, type and
    // domain, not by pointer.
    auto service =
        std::make_shared<NetService>(shared_from_this(), step.name, search.first, search.second);
    Post(step.kind == Step::Kind::kFound
             ? BonjourEvent::Found(id, std::move(service), step.more_coming)
             : BonjourEvent::Removed(id, std::move(service), step.more_coming));
  }
}

// Resolve outcomes wait until a resolve of that name has started; true once delivered.
bool ScriptedBonjourSession::PlayResolveStep(const Step& step) {
  bool delivered = false;
  // Entries stay after delivery, so a later step for the same name posts to them again.
  for (const auto& weak : resolving_) {
    const auto service = weak.lock();
    if (!service || service->name() != step.name) continue;
    delivered = true;
    if (step.kind == Step::Kind::kResolved) {
      ResolvedService resolved;
      resolved.host_name = step.host_name;
      resolved.port = kScriptedPort;
      Post(BonjourEvent::Resolved(weak, std::move(resolved)));
    } else {
      Post(BonjourEvent::ResolveFailed(weak, kScriptedError));
    }
  }
  return delivered;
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
  // Held weakly, so a service dropped by its owner expires here and gets no outcome.
  resolving_.push_back(service.weak_from_this());
  resolves_started_.push_back(service.name());
}

void ScriptedBonjourSession::CancelResolve(NetService&) {}

}  // namespace morv::test
