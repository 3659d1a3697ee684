// SPDX-License-Identifier: Apache-2.0
// A Bonjour session played from a script, for tests of the code above the Bonjour layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/bonjour.h"

namespace morv::test {

/// Each pass advances the session's clock by the pass length and delivers the events scripted
/// for that pass (passes count from 1), in script order. A resolve outcome scripted for a
/// service comes in its pass or, when its resolve starts later, in the first pass after the
/// start. A pass ends early as the avahi session's does: the steps after the one that let it
/// end wait for the next pass. Failures carry -EIO; a resolved service has port 9100.
class ScriptedBonjourSession : public morv::platform::BonjourSession {
 public:
  struct Step {
    enum class Kind { kFound, kRemoved, kSearchFailed, kResolved, kResolveFailed };
    int pass = 1;
    Kind kind = Kind::kFound;
    std::string name;  ///< the service's instance name
    bool more_coming = false;
    std::string host_name;  ///< kResolved: as the layer hands it out (with the final dot)
  };

  explicit ScriptedBonjourSession(std::vector<Step> script) : script_(std::move(script)) {}

  std::chrono::steady_clock::time_point Now() const override { return now_; }

  /// Passes run so far, and how many of them ended before their full length.
  int passes() const { return pass_; }
  int early_ends() const { return early_ends_; }
  /// Names of the services whose resolve was started, in order.
  const std::vector<std::string>& resolves_started() const { return resolves_started_; }
  /// Type and domain of the last search started.
  const std::string& search_type() const { return search_type_; }
  const std::string& search_domain() const { return search_domain_; }

 protected:
  void WaitForEvents(std::chrono::milliseconds length) override;
  void StartBrowse(uint64_t browser, const std::string& type, const std::string& domain) override;
  void StopBrowse(uint64_t browser) override;
  void StartResolve(morv::platform::NetService& service) override;
  void CancelResolve(morv::platform::NetService& service) override;

 private:
  void PlayBrowseStep(const Step& step);
  bool PlayResolveStep(const Step& step);

  std::vector<Step> script_;
  std::vector<bool> done_ = std::vector<bool>(script_.size(), false);
  std::chrono::steady_clock::time_point now_{};
  int pass_ = 0;
  int early_ends_ = 0;
  std::map<uint64_t, std::pair<std::string, std::string>> browses_;
  std::vector<std::weak_ptr<morv::platform::NetService>> resolving_;
  std::vector<std::string> resolves_started_;
  std::string search_type_, search_domain_;
};

}  // namespace morv::test
