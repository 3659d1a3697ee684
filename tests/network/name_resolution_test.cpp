// SPDX-License-Identifier: Apache-2.0
// NameResolution against a scripted Bonjour session: events per polling pass, virtual time.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DeviceInfoProbe/NameResolution.h"
#include "DeviceInfoProbe/search_host.h"
#include "tests/network/expect_rows.h"
#include "tests/support/scripted_bonjour.h"

namespace {

using morv::deviceprobe::NameResolution;
using morv::deviceprobe::SearchHostOfURI;
using morv::test::ScriptedBonjourSession;
using Step = ScriptedBonjourSession::Step;
using Kind = Step::Kind;

Step Found(int pass, const std::string& name, bool more) {
  return {.pass = pass, .kind = Kind::kFound, .name = name, .more_coming = more, .host_name = ""};
}
Step Removed(int pass, const std::string& name) {
  return {
      .pass = pass, .kind = Kind::kRemoved, .name = name, .more_coming = false, .host_name = ""};
}
Step SearchFailed(int pass) {
  return {
      .pass = pass, .kind = Kind::kSearchFailed, .name = "", .more_coming = false, .host_name = ""};
}
Step Resolved(int pass, const std::string& name, const std::string& host) {
  return {
      .pass = pass, .kind = Kind::kResolved, .name = name, .more_coming = false, .host_name = host};
}
Step NotResolved(int pass, const std::string& name) {
  return {.pass = pass,
          .kind = Kind::kResolveFailed,
          .name = name,
          .more_coming = false,
          .host_name = ""};
}

constexpr int kPassesInBrowseBound =
    static_cast<int>(NameResolution::kBrowseBound / morv::platform::kBonjourPassLength);
constexpr int kPassesInResolveBound =
    static_cast<int>(NameResolution::kResolveBound / morv::platform::kBonjourPassLength);

// One run of both phases, with what the test looks at.
struct Outcome {
  std::vector<std::string> browsed;  // netServices names when browseServices returned
  int browse_passes = 0;
  int resolve_passes = 0;
  std::vector<std::string> resolved;  // services whose resolve started
  std::optional<std::string> result;
  int8_t is_discovery = 0;
  size_t left = 0;  // services still listed at the end
};

Outcome RunScript(std::vector<Step> script, std::optional<std::string> host) {
  auto session = std::make_shared<ScriptedBonjourSession>(std::move(script));
  Outcome o;
  {
    NameResolution resolution(session);
    resolution.setSearchHost(std::move(host));
    resolution.browseServices();
    EXPECT_EQ(resolution.isBrowsedServices(), 1);
    o.browse_passes = session->passes();
    for (const auto& s : resolution.netServices()) o.browsed.push_back(s->name());
    resolution.resolveName();
    o.resolve_passes = session->passes() - o.browse_passes;
    o.result = resolution.resultName();
    o.is_discovery = resolution.isDiscovery();
    o.left = resolution.netServices().size();
  }
  EXPECT_EQ(session->search_type(), "_pdl-datastream._tcp");
  EXPECT_EQ(session->search_domain(), "local");
  o.resolved = session->resolves_started();
  return o;
}

const std::string kHost = "printer.local.";

TEST(NameResolution, BrowsePhaseEndsWithTheFirstCompleteBatch) {
  // YES, YES, NO over three passes: all three listed, and nothing more waited for.
  Outcome o = RunScript(
      {Found(1, "A", true), Found(2, "B", true), Found(3, "C", false), Found(4, "D", false)},
      kHost);
  EXPECT_EQ(o.browse_passes, 3);
  EXPECT_EQ(o.browsed, (std::vector<std::string>{"A", "B", "C"}));
  // D came after the resolves started: listed, never resolved.
  EXPECT_EQ(o.resolved, (std::vector<std::string>{"A", "B", "C"}));

  // A first report with more-coming NO ends the phase with one service.
  o = RunScript({Found(1, "Solo", false), Found(2, "Late", false)}, kHost);
  EXPECT_EQ(o.browse_passes, 1);
  EXPECT_EQ(o.browsed, (std::vector<std::string>{"Solo"}));
}

TEST(NameResolution, SearchFailureEndsBrowsingWithWhatWasFound) {
  Outcome o = RunScript({Found(1, "A", true), SearchFailed(2), Resolved(3, "A", kHost)}, kHost);
  EXPECT_EQ(o.browse_passes, 2);
  EXPECT_EQ(o.browsed, (std::vector<std::string>{"A"}));
  EXPECT_EQ(o.result, "A");

  // Nothing found: one polling pass over the empty list, no resolve, no result.
  o = RunScript({SearchFailed(1)}, kHost);
  EXPECT_EQ(o.resolve_passes, 1);
  EXPECT_TRUE(o.resolved.empty());
  EXPECT_FALSE(o.result);
}

TEST(NameResolution, MatchesTheHostNameAsOneDnsName) {
  const struct {
    std::optional<std::string> search;
    std::string resolved;
    bool match;
  } cases[] = {
      {"printer.local.", "printer.local.", true},
      {"Printer.LOCAL.", "printer.local.", true},  // letter case does not count
      {"printer.local", "printer.local.", true},   // nor a final dot, on either side
      {"printer.local.", "PRINTER.local", true},
      {"printer.local..", "printer.local.", false},  // one final dot only
      {"printer.locale", "printer.local.", false},
      {"printer-2.local", "printer.local.", false},
      {".", ".", false},
      {"127.0.0.1", "printer.local.", false},   // a numeric address is not the name
      {std::nullopt, "printer.local.", false},  // the URI had no host
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search.value_or("(none)") + " vs " + c.resolved);
    const Outcome o = RunScript(
        {Found(1, "Office Printer 2", false), Resolved(2, "Office Printer 2", c.resolved)},
        c.search);
    EXPECT_EQ(o.result.has_value(), c.match);
    EXPECT_EQ(o.is_discovery, c.match ? 1 : 0);
    // Matched or not, the resolved service leaves the list and the phase ends.
    EXPECT_EQ(o.left, 0u);
    EXPECT_EQ(o.resolve_passes, 1);
  }
}

TEST(NameResolution, TwoMatchesInOnePassTheLastReportedWins) {
  // A pass ends early only when no resolve is open any more, so a match reported first never
  // ends the phase before a second one in the same pass.
  const std::vector<Step> browse = {Found(1, "First", true), Found(1, "Second", true),
                                    Found(1, "Other", false)};
  const struct {
    const char* name;
    std::vector<Step> resolves;
    std::optional<std::string> result;
    int passes;
  } cases[] = {
      {"first then second",
       {Resolved(2, "First", kHost), Resolved(2, "Other", "other.local."),
        Resolved(2, "Second", kHost)},
       "Second",
       1},
      {"second then first",
       {Resolved(2, "Second", kHost), Resolved(2, "First", kHost),
        Resolved(2, "Other", "other.local.")},
       "First",
       1},
      {"a failure after both",
       {Resolved(2, "First", kHost), Resolved(2, "Second", kHost), NotResolved(2, "Other")},
       "Second",
       1},
      {"a failure between",
       {Resolved(2, "First", kHost), NotResolved(2, "Other"), Resolved(2, "Second", kHost)},
       "Second",
       1},
      // A match ends the phase after its pass: a later pass's match comes too late.
      {"in different passes",
       {Resolved(2, "First", kHost), Resolved(3, "Second", kHost)},
       "First",
       1},
      // One service never answers: the pass runs its full length, the match is kept.
      {"one silent",
       {Resolved(2, "Second", kHost), Resolved(2, "Other", "other.local.")},
       "Second",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Step> script = browse;
    script.insert(script.end(), c.resolves.begin(), c.resolves.end());
    const Outcome o = RunScript(script, kHost);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.resolve_passes, c.passes);
  }
}

TEST(NameResolution, PassesEndAsSoonAsTheirAnswerIsIn) {
  auto session = std::make_shared<ScriptedBonjourSession>(
      std::vector<Step>{Found(1, "A", true), Found(1, "B", false), Resolved(2, "A", "other.local."),
                        Resolved(2, "B", kHost)});
  NameResolution resolution(session);
  resolution.setSearchHost(kHost);
  resolution.browseServices();
  // The complete batch ends the browse pass; the last open resolve ends the resolve pass.
  EXPECT_EQ(session->passes(), 1);
  EXPECT_EQ(session->early_ends(), 1);
  resolution.resolveName();
  EXPECT_EQ(session->passes(), 2);
  EXPECT_EQ(session->early_ends(), 2);
  EXPECT_EQ(resolution.resultName(), "B");

  // With a resolve still open, the pass waits its full length.
  session = std::make_shared<ScriptedBonjourSession>(
      std::vector<Step>{Found(1, "A", true), Found(1, "B", false), Resolved(2, "A", kHost)});
  NameResolution waiting(session);
  waiting.setSearchHost(kHost);
  waiting.browseServices();
  waiting.resolveName();
  EXPECT_EQ(session->passes(), 2);
  EXPECT_EQ(session->early_ends(), 1);
  EXPECT_EQ(waiting.resultName(), "A");
}

TEST(NameResolution, ServiceGoneDuringResolveLeavesTheList) {
  // The only service goes away: the phase ends after that pass without a name.
  Outcome o = RunScript({Found(1, "A", false), Removed(3, "A")}, kHost);
  EXPECT_EQ(o.resolve_passes, 2);
  EXPECT_EQ(o.left, 0u);
  EXPECT_FALSE(o.result);
  EXPECT_EQ(o.is_discovery, 0);

  // Another one is still found later.
  o = RunScript(
      {Found(1, "A", true), Found(1, "B", false), Removed(2, "A"), Resolved(4, "B", kHost)}, kHost);
  EXPECT_EQ(o.result, "B");
  EXPECT_EQ(o.resolve_passes, 3);
}

TEST(NameResolution, ResolveFailureEndsThePhaseAfterItsPass) {
  // A failure ends the phase even though B would still match later.
  Outcome o = RunScript(
      {Found(1, "A", true), Found(1, "B", false), NotResolved(2, "A"), Resolved(3, "B", kHost)},
      kHost);
  EXPECT_EQ(o.resolve_passes, 1);
  EXPECT_EQ(o.is_discovery, 1);
  EXPECT_FALSE(o.result);
  EXPECT_EQ(o.left, 2u);  // a failed service stays listed

  // A match reported in the same pass as a failure is kept.
  o = RunScript(
      {Found(1, "A", true), Found(1, "B", false), Resolved(2, "B", kHost), NotResolved(2, "A")},
      kHost);
  EXPECT_EQ(o.result, "B");
}

TEST(NameResolution, WaitsEndAtTheirBounds) {
  // No service of the type ever answers: browsing ends at its bound, then one empty pass.
  Outcome o = RunScript({}, kHost);
  EXPECT_EQ(o.browse_passes, kPassesInBrowseBound);
  EXPECT_EQ(o.resolve_passes, 1);
  EXPECT_FALSE(o.result);

  // A service that never resolves, fails or goes: resolving ends at its bound.
  o = RunScript({Found(1, "Silent", false)}, kHost);
  EXPECT_EQ(o.resolve_passes, kPassesInResolveBound);
  EXPECT_EQ(o.is_discovery, 0);
  EXPECT_FALSE(o.result);

  // Found before the bound but its batch never completes: counts as browsed.
  o = RunScript({Found(1, "A", true), Resolved(1, "A", kHost)}, kHost);
  EXPECT_EQ(o.browse_passes, kPassesInBrowseBound);
  EXPECT_EQ(o.result, "A");
}

TEST(SearchHost, TheHostOfARawSocketURI) {
  const struct {
    const char* uri;
    std::optional<std::string> host;
  } cases[] = {
      {"socket://printer.local.:9100", "printer.local."},
      {"socket://printer.local.:9100/?waiteof=false", "printer.local."},
      // The URI parser refuses the port of these, after it has read the host.
      {"socket://printer.local.:9100?waiteof=false", "printer.local."},
      {"socket://printer.local.:9100#x", "printer.local."},
      {"socket://printer.local.:91000", "printer.local."},
      {"socket://user@printer.local.:9100", "printer.local."},
      {"socket://10.0.0.5:9100", "10.0.0.5"},
      {"socket://:9100", std::nullopt},
      {"socket:///:9100", std::nullopt},
      {"no URI at all, socket:// :9100", std::nullopt},
  };
  morv::test::ExpectRows(SearchHostOfURI, cases);
}

}  // namespace
