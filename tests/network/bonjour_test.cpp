// SPDX-License-Identifier: Apache-2.0
// The avahi session without a daemon to talk to: every search and resolve fails in the next
// pass, with a negative errno.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "platform/bonjour_avahi.h"

namespace {

using morv::platform::NetService;
using morv::platform::NetServiceBrowser;

// Records the failures reported to it.
class FailureRecorder : public morv::platform::NetServiceBrowserDelegate,
                        public morv::platform::NetServiceDelegate {
 public:
  void DidFindService(NetServiceBrowser&, const std::shared_ptr<NetService>&, bool) override {}
  void DidRemoveService(NetServiceBrowser&, const std::shared_ptr<NetService>&, bool) override {}
  void DidNotSearch(NetServiceBrowser&, int error) override { search_error = error; }
  void DidResolveAddress(NetService&) override {}
  void DidNotResolve(NetService&, int error) override { resolve_error = error; }

  int search_error = 0;
  int resolve_error = 0;
};

TEST(AvahiSession, WithoutADaemonSearchesAndResolvesFailWithANegativeErrno) {
  // The system bus avahi-client would reach the daemon through is not there.
  ASSERT_EQ(setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/morv-test-bus", 1), 0);

  const auto session = morv::platform::MakeAvahiSession();
  ASSERT_TRUE(session);
  FailureRecorder recorder;
  NetServiceBrowser browser(session);
  browser.SetDelegate(&recorder);
  browser.SearchForServices("_ipp._tcp", "local");
  const auto service = std::make_shared<NetService>(session, "Printer", "_ipp._tcp", "local");
  service->SetDelegate(&recorder);
  service->Resolve();
  session->RunPass(std::chrono::milliseconds(100));

  // Avahi's "no daemon" comes as the errno of a refused connection.
  EXPECT_EQ(recorder.search_error, -ECONNREFUSED);
  EXPECT_EQ(recorder.resolve_error, -ECONNREFUSED);
  morv::platform::ResolvedService resolved;
  const int result = morv::platform::ResolveServiceInstance(
      "Printer", "_ipp._tcp", "local", std::chrono::milliseconds(500), &resolved);
  EXPECT_EQ(result, -ECONNREFUSED);
}

}  // namespace
