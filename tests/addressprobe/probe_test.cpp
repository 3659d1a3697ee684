// SPDX-License-Identifier: Apache-2.0
// The real AddressInfoProbe against the scripted library double: command lines, exit statuses
// and the library calls they lead to.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

using morv::test::TempDir;

// Base64 of "ipp://127.0.0.1:631/ipp/print".
const std::string kIpp = "aXBwOi8vMTI3LjAuMC4xOjYzMS9pcHAvcHJpbnQ=";
// Base64 of the GUID bytes 01 23 45 67 89 ab cd ef.
const std::string kGuid = "ASNFZ4mrze8=";

struct ProbeRun {
  morv::test::RunResult run;
  std::string calls;  // the double's log, note lines left out
};

ProbeRun RunProbe(const std::vector<std::string>& args, const std::string& script = "") {
  TempDir dir;
  morv::test::ProcessOptions options;
  options.args = args;
  options.env["LD_LIBRARY_PATH"] = morv::test::FakeLibDir();
  options.env["MORV_FAKELIB_LOG"] = dir / "calls.log";
  options.unset_env = {"POSIXLY_CORRECT"};
  if (!script.empty()) {
    EXPECT_TRUE(morv::test::WriteFile(dir / "script", script));
    options.env["MORV_FAKELIB_SCRIPT"] = dir / "script";
  }
  ProbeRun probe;
  probe.run = morv::test::Run(morv::test::Program("AddressInfoProbe"), options);
  std::istringstream log(morv::test::ReadFile(dir / "calls.log"));
  for (std::string line; std::getline(log, line);) {
    if (!line.empty() && line[0] != '#') probe.calls += line + "\n";
  }
  return probe;
}

// The log of one ticket request that the library answers with `result` and ticket #1.
std::string Request(const std::string& type, const std::string& address, int result = 0) {
  return "QLX_INF_PrinterTicket reserved=null type=\"" + type + "\" address=" + address +
         " caller=\"CreatePrinterTicketNoUI\" callerlen=23 preset=null -> " +
         std::to_string(result) + " ticket=#1\nQLX_Utl_PMTicketRelease ticket=#1\n";
}

const std::string kIppRequest = Request("Network", "\"ipp://127.0.0.1:631/ipp/print\"");

/// One run of the tool: its arguments, the double's script, the exit status and the calls.
struct Case {
  std::vector<std::string> args;
  int status;
  std::string calls;
  std::string script = "";
};

// Runs each case; it must exit with its status, print nothing and make exactly its calls.
void ExpectRuns(const std::vector<Case>& table) {
  for (const auto& c : table) {
    std::string shown;
    for (const auto& a : c.args) shown += " '" + a + "'";
    SCOPED_TRACE("AddressInfoProbe" + shown + (c.script.empty() ? "" : " with " + c.script));
    const ProbeRun probe = RunProbe(c.args, c.script);
    ASSERT_TRUE(probe.run.exit.exited);
    EXPECT_EQ(probe.run.exit.status, c.status);
    EXPECT_EQ(probe.calls, c.calls);
    EXPECT_EQ(probe.run.out, "");
  }
}

TEST(AddressProbeCommandLine, StatusesAndCalls) {
  ExpectRuns({
      // Requests.
      {{"-p", "-a", kIpp, "-c", "Network"}, 0, kIppRequest},
      {{"-c", "Network", "-a", kIpp, "-p"}, 0, kIppRequest},
      {{"-pa", kIpp, "-cNetwork"}, 0, kIppRequest},
      {{"-pa" + kIpp, "-c", "Network"}, 0, kIppRequest},
      {{"-p", "-a", kGuid, "-c", "FireWire"}, 0, Request("FireWire", "hex:0123456789abcdef")},
      {{"-p", "-a", "", "-c", "Network"}, 0, Request("Network", "hex:")},
      {{"-p", "-a", "Q=Q=", "-c", "Network"}, 0, Request("Network", "\"@\"")},
      // The first non-option argument, or "--", ends the options; what follows is ignored.
      {{"-p", "-a", kIpp, "-c", "Network", "extra", "-p"}, 0, kIppRequest},
      {{"-p", "-a", kIpp, "-c", "Network", "--", "-p"}, 0, kIppRequest},
      {{"extra", "-p", "-a", kIpp, "-c", "Network"}, 1, ""},
      {{"-p", "--", "-a", kIpp, "-c", "Network"}, 1, ""},
      // Missing pieces.
      {{}, 1, ""},
      {{"-p"}, 1, ""},
      {{"-a", kIpp, "-c", "Network"}, 1, ""},
      {{"-p", "-a", kIpp}, 1, ""},
      {{"-p", "-c", "Network"}, 1, ""},
      // Repeated options.
      {{"-p", "-p", "-a", kIpp, "-c", "Network"}, 1, ""},
      {{"-p", "-a", kIpp, "-c", "Network", "-p"}, 1, ""},
      {{"-p", "-a", kIpp, "-a", kGuid, "-c", "Network"}, 1, ""},
      {{"-p", "-a", kIpp, "-c", "Network", "-c", "FireWire"}, 1, ""},
      // Foreign letters and missing option arguments.
      {{"-x", "-p", "-a", kIpp, "-c", "Network"}, 1, ""},
      {{"-p", "-a", kIpp, "-c", "Network", "-x"}, 1, ""},
      {{"-p", "-c", "Network", "-a"}, 1, ""},
      {{"-p", "-a", kIpp, "-c"}, 1, ""},
      // A connection type that is not UTF-8.
      {{"-p", "-a", kIpp, "-c", "Net\xffwork"}, 1, ""},
      {{"-p", "-a", kIpp, "-c", "\xc0\xaf"}, 1, ""},
      // An address that does not decode stops the options: later ones are not handled.
      {{"-p", "-a", "QUJ", "-c", "Network"}, 2, ""},
      {{"-a", "QUJ", "-x"}, 2, ""},
      {{"-a", "QUJ", "-p", "-p"}, 2, ""},
      {{"-p", "-a", "QUJDQ", "-c", "Network"}, 2, ""},
  });
}

TEST(AddressProbeCommandLine, OnlyGetoptSpeaks) {
  // A good request prints nothing.
  ProbeRun probe = RunProbe({"-p", "-a", kIpp, "-c", "Network"});
  EXPECT_EQ(probe.run.err, "");
  // After a failing option getopt is asked once more (so it reports the next foreign letter
  // too), but nothing further.
  probe = RunProbe({"-x", "-y", "-z"});
  EXPECT_EQ(probe.run.exit.status, 1);
  EXPECT_NE(probe.run.err.find("-- 'x'"), std::string::npos) << probe.run.err;
  EXPECT_NE(probe.run.err.find("-- 'y'"), std::string::npos) << probe.run.err;
  EXPECT_EQ(probe.run.err.find("-- 'z'"), std::string::npos) << probe.run.err;
  EXPECT_EQ(probe.run.out, "");
}

TEST(AddressProbeLibrary, FailureIsTenAndTheTicketIsStillReleased) {
  const std::vector<std::string> args = {"-p", "-a", kIpp, "-c", "Network"};
  ExpectRuns({
      {args, 10, Request("Network", "\"ipp://127.0.0.1:631/ipp/print\"", -1),
       "QLX_INF_PrinterTicket result=-1\n"},
      // All 32 bits of the result count.
      {args, 10, Request("Network", "\"ipp://127.0.0.1:631/ipp/print\"", 65536),
       "QLX_INF_PrinterTicket result=65536\n"},
      {args, 10,
       "QLX_INF_PrinterTicket reserved=null type=\"Network\" "
       "address=\"ipp://127.0.0.1:631/ipp/print\" caller=\"CreatePrinterTicketNoUI\" "
       "callerlen=23 preset=null -> 7 ticket=null\n",
       "QLX_INF_PrinterTicket result=7 ticket=no\n"},
  });
}

}  // namespace
