// SPDX-License-Identifier: Apache-2.0
// The backend's side channel as CUPS and a filter use it: the backend runs a job against the
// scripted library while side_channel_client asks on descriptor 4 with libcups's own
// cupsSideChannelDoRequest, as CUPS's testbackend -s does.
#include <cups/sidechannel.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "morvbe/morvbe.h"
#include "tests/morvbe/backend_harness.h"

namespace {

using morv::test::backend::Job;

constexpr char kURI[] = "morvbe://Torvi%20TRX%20531/08e05005a09f0a00/?fw";

/// Runs the backend through the client with `steps`; its answer lines.
std::vector<std::string> Ask(const Job& job, const morv::test::TempDir& root,
                             const std::vector<std::string>& steps, int* status) {
  morv::test::ProcessOptions options = job.Options(kURI);
  options.argv0.reset();
  options.env["MORV_ROOT"] = root.path();
  options.args = {morv::test::Program("morvbe"), kURI};
  options.args.insert(options.args.end(), steps.begin(), steps.end());
  const morv::test::RunResult r =
      morv::test::Run(morv::test::Program("side_channel_client"), options);
  EXPECT_TRUE(r.exit.exited) << r.err;
  *status = r.exit.status;
  std::vector<std::string> lines;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

void PublishPrinter(const morv::test::TempDir& root) {
  const std::string device = root / "run/MORV/IORegistry/fw0";
  morv::test::WriteFile(device + "/GUID", std::string("\x00\x0a\x9f\xa0\x05\x50\xe0\x08", 8));
  morv::test::WriteFile(device + "/unit0/Printer_Name", "Torvi TRX 531");
  morv::test::WriteFile(device + "/unit0/lun0/IOClass",
                        "torvins_MORV_iokit_FWPrintClassDriverLUN\n");
}

// Every request gets its answer at once (a time-out would answer status 3), before, between
// and after the blocks of a job that prints.
TEST(SideChannel, AnswersEveryRequestDuringAJob) {
  morv::test::TempDir root;
  PublishPrinter(root);
  Job job;
  int status = -1;
  const auto lines = Ask(job, root,
                         {"device-id", "bidi", "connected", "state", "soft-reset", "snmp-get",
                          "data:70000", "drain", "state", "data:100"},
                         &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "device-id 1 41 MFG:Torvi;MDL:TRX 531;CMD:PDF,POSTSCRIPT;",
                       "bidi 1 1 1",       // supported
                       "connected 1 1 1",  // the printer is published
                       "state 1 1 1",      // online
                       "soft-reset 7 0",   // not implemented
                       "snmp-get 7 0",
                       "drain 1 0",
                       "state 1 1 1",
                   }));
  EXPECT_EQ(job.Calls("IOS_JobSend").size(), 2u);
}

// The state follows the last printer status; a printer that is not published is not connected.
TEST(SideChannel, StateAndConnectionFollowThePrinter) {
  morv::test::TempDir root;  // nothing published
  Job job("IOS_JobOpen result=-9781 repeat=10 delay=200\n");
  int status = -1;
  const auto lines = Ask(job, root, {"sleep:700", "state", "connected", "data:10"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"state 1 1 0", "connected 1 1 0"}));
}

// Once every filter has ended, the channel reads as closed: the job goes on to its end.
TEST(SideChannel, AChannelClosedByItsPeerEndsNothing) {
  morv::test::TempDir root;
  Job job;
  int status = -1;
  const auto lines = Ask(job, root, {"bidi", "hang-up", "sleep:200", "data:70000"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines, std::vector<std::string>{"bidi 1 1 1"});
  EXPECT_EQ(job.Calls("IOS_JobSend").size(), 2u);
}

TEST(SideChannel, DeviceIDOfThePrinterName) {
  const struct {
    const char* name;
    const char* id;
  } cases[] = {
      {"Torvi TRX 546", "MFG:Torvi;MDL:TRX 546;CMD:PDF,POSTSCRIPT;"},
      {"Plotter", "MFG:Plotter;MDL:Plotter;CMD:PDF,POSTSCRIPT;"},
      // The field separators and control characters of a hostile name become blanks.
      {" Evil;MDL:x\x01 y: ", "MFG:Evil;MDL:MDL x  y;CMD:PDF,POSTSCRIPT;"},
  };
  for (const auto& c : cases) EXPECT_EQ(morv::backend::DeviceID(c.name), c.id) << c.name;
}

}  // namespace
