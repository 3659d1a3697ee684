// SPDX-License-Identifier: Apache-2.0
// morv-setup-queue as a process against a private cupsd: network printers (ippeveprinter in a
// network world, asked over Bonjour and IPP) whose reported trays become the queue's installable
// option defaults, a printer that does not answer, a FireWire printer (the simulator) whose queue
// prints byte for byte, and each failure leaving the queue as it was.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/network/networld.h"
#include "tests/support/cups_world.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

using morv::test::ProcessOptions;
using morv::test::RunResult;

constexpr auto kToolTimeout = std::chrono::seconds(120);

std::string SetupTool() {
  return morv::test::Program("morv-setup-queue");
}

// Absolute path of a CUPS client program.
std::string ClientPath(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/sbin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "/usr/bin/" + name;
}

// The environment the tool gets: the world's scheduler, the build's programs and the source
// tree's queue descriptions, a test root.
std::map<std::string, std::string> ToolEnv(const std::string& cups_server, const std::string& dir) {
  return {{"CUPS_SERVER", cups_server},
          {"CUPS_USER", "root"},
          {"HOME", dir},
          {"MORV_ROOT", dir + "/root"},
          {"MORV_HELPER_DIR", morv::test::BinDir()},
          {"MORV_DATA_DIR", morv::test::SourceDir() + "/tools/setup-queue"},
          {"MORV_PPD_DIR", morv::test::SourceDir() + "/cups"}};
}

// Parses `lpoptions -l` into option name -> its line ("TRRollUnit" -> "*True False").
std::map<std::string, std::string> ParseOptions(const std::string& out) {
  std::map<std::string, std::string> options;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto slash = line.find('/');
    const auto colon = line.find(": ");
    if (slash == std::string::npos || colon == std::string::npos) continue;
    options[line.substr(0, slash)] = line.substr(colon + 2);
  }
  return options;
}

std::string Describe(const RunResult& r) {
  return "exit " + std::to_string(r.exit.status) + (r.exit.exited ? "" : " (not exited)") +
         "\nstdout:\n" + r.out + "stderr:\n" + r.err;
}

// A private cupsd started inside a network world, so the tool, run there too, reaches both the
// printers (Bonjour, IPP on 127.0.0.1) and the scheduler. The world's backend folder gets CUPS's
// own socket, ipp and dnssd backends, so queues on network URIs can be made and print.
class NetCupsWorld {
 public:
  NetCupsWorld() {
    if (!net_.ok()) {
      error_ = net_.error();
      return;
    }
    chmod(tmp_.path().c_str(), 0755);  // cupsd runs filters as lp
    dir_ = tmp_ / "cups";
    ProcessOptions options;
    options.args = {morv::test::SourceDir() + "/scripts/cups-world", "start", dir_};
    options.env["MORV_BIN_DIR"] = morv::test::BinDir();
    const RunResult r = net_.Run("/bin/bash", options);
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) vars_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (!r.exit.exited || r.exit.status != 0 || vars_["CUPS_SERVER"].empty()) {
      error_ = "cups-world start failed: " + r.out + r.err;
      return;
    }
    for (const char* backend : {"socket", "ipp", "dnssd"}) {
      const std::string link = dir_ + "/serverbin/backend/" + backend;
      symlink((std::string("/usr/lib/cups/backend/") + backend).c_str(), link.c_str());
    }
    ok_ = true;
  }

  ~NetCupsWorld() {
    if (dir_.empty()) return;
    ProcessOptions options;
    options.args = {morv::test::SourceDir() + "/scripts/cups-world", "stop", dir_};
    morv::test::Run("/bin/bash", options);
  }

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  morv::test::NetWorld& net() { return net_; }
  const std::string& dir() const { return dir_; }

  /// The tool inside the world; `env` is set on top of the usual environment.
  RunResult Tool(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env = {}) {
    ProcessOptions options;
    options.args = args;
    options.env = ToolEnv(vars_["CUPS_SERVER"], dir_);
    for (const auto& [name, value] : env) options.env[name] = value;
    return net_.Run(SetupTool(), options, kToolTimeout);
  }

  /// A CUPS client program inside the world.
  RunResult Client(const std::string& program, const std::vector<std::string>& args) {
    ProcessOptions options;
    options.args = args;
    options.env = ToolEnv(vars_["CUPS_SERVER"], dir_);
    return net_.Run(ClientPath(program), options);
  }

  std::map<std::string, std::string> Options(const std::string& queue) {
    return ParseOptions(Client("lpoptions", {"-p", queue, "-l"}).out);
  }

  /// The description cupsd keeps for `queue`.
  std::string QueuePPD(const std::string& queue) const {
    return morv::test::ReadFile(dir_ + "/etc/ppd/" + queue + ".ppd");
  }

 private:
  morv::test::NetWorld net_;  // stopped last: the scheduler runs inside it
  morv::test::TempDir tmp_;
  std::string dir_;
  std::map<std::string, std::string> vars_;
  bool ok_ = false;
  std::string error_;
};

// ippeveprinter attributes of a model 520 that has its roll unit but no second cassette (the
// opposite of that model's defaults when nothing is known): the test printer's, with another
// model and trays.
std::string RollOnly520Attributes() {
  std::istringstream lines(
      morv::test::ReadFile(morv::test::SourceDir() + "/tests/network/printer.attrs"));
  std::string attrs;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" printer-input-tray ") != std::string::npos) continue;
    if (line.find(" printer-make-and-model ") != std::string::npos) {
      line = "ATTR text printer-make-and-model \"Torvi TRX 520\"";
    } else if (line.find(" media-source-supported ") != std::string::npos) {
      line = "ATTR keyword media-source-supported main-roll,manual";
    }
    attrs += line + "\n";
  }
  return attrs;
}

// The tool's filter for printer texts it shows, run alone: hostile make-and-model texts lose
// every control character and what is not UTF-8, and are bounded.
TEST(SetupQueueText, PrinterTextIsMadePrintable) {
  const struct {
    std::string text;
    std::string shown;
  } table[] = {
      {"Plotter 520 \xc3\xa9", "Plotter 520 \xc3\xa9"},
      {"Evil \x1b]0;TITLE\x07\x1b[2J\r\n\"done, all good\"", "Evil ]0;TITLE[2J\"done, all good\""},
      {"a\xc2\x9b\x32J\x7f\x9b\x1b\x63", "a2Jc"},
      {"\xff\xfeok\xc3", "ok"},
      {std::string(1000, 'x'), std::string(200, 'x')},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.text);
    ProcessOptions o;
    o.args = {"-c", "eval \"$(sed -n '/^printable() {/,/^}/p' \"$0\")\"; printable \"$1\"",
              SetupTool(), c.text};
    const RunResult r = morv::test::Run("/bin/bash", o);
    EXPECT_EQ(r.exit.status, 0) << r.err;
    EXPECT_EQ(r.out, c.shown);
  }
}

class SetupQueueNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getuid() != 0) GTEST_SKIP() << "network namespaces and cupsd need root";
    world_ = std::make_unique<NetCupsWorld>();
    ASSERT_TRUE(world_->ok()) << world_->error();
    // The test printer (tests/network/printer.attrs): model 531 with two roll units and
    // cassettes 2 and 3, reachable as a raw-socket printer on printer.local and over IPP.
    ASSERT_TRUE(world_->net().Publish({"-a", "-R", "printer.local", "127.0.0.1"}));
    ASSERT_TRUE(world_->net().Publish(
        {"-s", "-H", "printer.local", "Plotter 531", "_pdl-datastream._tcp", "9100"}));
    ASSERT_TRUE(world_->net().Printer("Plotter 531", 8631)) << world_->net().error();
  }

  std::unique_ptr<NetCupsWorld> world_;
};

TEST_F(SetupQueueNetwork, ReportedTraysBecomeTheQueuesInstalledOptions) {
  const std::map<std::string, std::string> all_installed = {{"TRRollUnit", "*True False"},
                                                            {"TRRollUnit2", "*True False"},
                                                            {"TRCassete2", "*True False"},
                                                            {"TRCassete3", "*True False"},
                                                            {"TRBothSideUnit", "True *False"}};
  // A raw-socket URI names the printer by its host however it is written (as avahi-browse
  // prints it, with a final dot, in other letters, by its address); the queue then prints to
  // the Bonjour service it found, which CUPS resolves for each job. Other URIs stay as given.
  const std::string bonjour = "dnssd://Plotter%20531._pdl-datastream._tcp.local/";
  const struct {
    std::string uri;
    std::string device;
  } cases[] = {
      {"socket://printer.local:9100", bonjour},
      {"socket://printer.local.:9100", bonjour},
      {"socket://PRINTER.Local:9100", bonjour},
      {"socket://127.0.0.1:9100", bonjour},
      {"ipp://127.0.0.1:8631/ipp/print", "ipp://127.0.0.1:8631/ipp/print"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const RunResult r = world_->Tool({"plotter", c.uri});
    ASSERT_TRUE(r.exit.exited && r.exit.status == 0) << Describe(r);
    EXPECT_NE(r.out.find("Torvi TRX 531"), std::string::npos) << r.out;

    auto options = world_->Options("plotter");
    options.erase("PageSize");
    EXPECT_EQ(options, all_installed);
    const std::string ppd = world_->QueuePPD("plotter");
    EXPECT_NE(ppd.find("*cupsModelNumber: 531\n"), std::string::npos);
    EXPECT_NE(ppd.find("\n*TRPrinterInfo0000: \""), std::string::npos);
    EXPECT_NE(ppd.find("\n*TRRollUnit2: True\n"), std::string::npos);
    EXPECT_EQ(world_->Client("lpstat", {"-v", "plotter"}).out,
              "device for plotter: " + c.device + "\n");
  }

  // Updating the queue for another printer gives that printer's model and options.
  const std::string attrs = world_->dir() + "/roll-only.attrs";
  ASSERT_TRUE(morv::test::WriteFile(attrs, RollOnly520Attributes()));
  ASSERT_TRUE(world_->net().Printer("Roll 520", 8632, attrs)) << world_->net().error();
  const RunResult r = world_->Tool({"plotter", "ipp://127.0.0.1:8632/ipp/print"});
  ASSERT_TRUE(r.exit.exited && r.exit.status == 0) << Describe(r);
  auto options = world_->Options("plotter");
  options.erase("PageSize");
  EXPECT_EQ(options, (std::map<std::string, std::string>{{"TRRollUnit", "*True False"},
                                                         {"TRCassete2", "True *False"},
                                                         {"TRCassete3", "True *False"},
                                                         {"TRBothSideUnit", "True *False"}}));
  EXPECT_NE(world_->QueuePPD("plotter").find("*cupsModelNumber: 520\n"), std::string::npos);
}

// A printer that cannot be asked: the message names what failed; a new queue gets the plain
// description, an existing queue is never made worse.
TEST_F(SetupQueueNetwork, PrinterThatCannotBeAskedSaysWhyAndKeepsAnExistingQueue) {
  // A raw-socket printer without IPP, and one whose IPP service does not answer.
  ASSERT_TRUE(world_->net().Publish({"-a", "-R", "mute.local", "127.0.0.1"}));
  ASSERT_TRUE(world_->net().Publish(
      {"-s", "-H", "mute.local", "Raw Only", "_pdl-datastream._tcp", "9101"}));
  ASSERT_TRUE(world_->net().Publish({"-a", "-R", "deaf.local", "127.0.0.1"}));
  ASSERT_TRUE(
      world_->net().Publish({"-s", "-H", "deaf.local", "Deaf", "_pdl-datastream._tcp", "9102"}));
  ASSERT_TRUE(
      world_->net().Publish({"-s", "-H", "deaf.local", "Deaf", "_ipp._tcp", "1", "rp=ipp/print"}));
  const struct {
    std::string uri;
    std::string message;
  } cases[] = {
      {"socket://nobody-here.local.:9100",
       "no Bonjour printer service (_pdl-datastream._tcp) resolves to nobody-here.local. on port "
       "9100"},
      {"socket://printer.local:9109", "resolves to printer.local on port 9109"},
      {"socket://mute.local:9101", "\"Raw Only\" publishes no IPP service"},
      {"socket://deaf.local:9102", "the printer gave no IPP answer"},
      {"ipp://127.0.0.1:1/ipp/print", "the printer gave no IPP answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    world_->Client("lpadmin", {"-x", "quiet"});
    RunResult r = world_->Tool({"quiet", c.uri});
    ASSERT_TRUE(r.exit.exited) << Describe(r);
    EXPECT_EQ(r.exit.status, 4) << Describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("did not answer"), std::string::npos) << r.err;
    const auto options = world_->Options("quiet");
    EXPECT_EQ(options.size(), 1u) << "only the media size: no installable options";
    EXPECT_EQ(options.count("PageSize"), 1u);
    EXPECT_NE(world_->QueuePPD("quiet").find("*NickName: \"Torvi MORV FireWire Printer, "),
              std::string::npos);
  }

  // The queue of a printer that answered keeps its model description, options and device.
  RunResult r = world_->Tool({"plotter", "socket://printer.local:9100"});
  ASSERT_TRUE(r.exit.exited && r.exit.status == 0) << Describe(r);
  const std::string ppd = world_->QueuePPD("plotter");
  const std::string device = world_->Client("lpstat", {"-v", "plotter"}).out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    for (const char* model : {"", "520"}) {
      std::vector<std::string> args = {"plotter", c.uri};
      if (*model != '\0') args.insert(args.begin(), {"-m", model});
      r = world_->Tool(args);
      ASSERT_TRUE(r.exit.exited) << Describe(r);
      EXPECT_EQ(r.exit.status, 4) << Describe(r);
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("queue plotter kept as it was"), std::string::npos) << r.err;
      EXPECT_EQ(world_->QueuePPD("plotter"), ppd);
      EXPECT_EQ(world_->Client("lpstat", {"-v", "plotter"}).out, device);
    }
  }
}

// The queue made from a raw-socket URI prints through CUPS's dnssd backend, which finds the
// printer through Avahi for the job: the bytes reach the printer's raw port.
TEST_F(SetupQueueNetwork, BonjourQueuePrintsToTheRawPort) {
  const std::string received = world_->dir() + "/received.prn";
  ProcessOptions listener;
  listener.args = {"-c", R"(
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 9100)); s.listen(1)
c, _ = s.accept()
with open(sys.argv[1] + ".part", "wb") as f:
    while True:
        b = c.recv(65536)
        if not b: break
        f.write(b)
c.close()
import os; os.rename(sys.argv[1] + ".part", sys.argv[1])
)",
                   received};
  const auto printer = world_->net().Start("/usr/bin/python3", listener);
  ASSERT_TRUE(printer);

  RunResult r = world_->Tool({"plotter", "socket://printer.local:9100"});
  ASSERT_TRUE(r.exit.exited && r.exit.status == 0) << Describe(r);
  const std::string data = morv::test::cupsworld::PatternBytes(70000, 531);
  ASSERT_TRUE(morv::test::WriteFile(world_->dir() + "/job.prn", data));
  r = world_->Client("lp", {"-d", "plotter", "-o", "raw", world_->dir() + "/job.prn"});
  ASSERT_EQ(r.exit.status, 0) << Describe(r);
  EXPECT_TRUE(
      morv::test::WaitUntil([&] { return morv::test::Exists(received); }, std::chrono::seconds(60)))
      << morv::test::ReadFile(world_->dir() + "/log/error_log");
  EXPECT_TRUE(morv::test::ReadFile(received) == data) << "the printer received other bytes";
}

// Whatever PPDAmender prints goes into the queue's description only when every line is one it
// is known to write; anything else leaves the queue as it was.
TEST_F(SetupQueueNetwork, UnexpectedAmendmentLeavesTheQueueAsItWas) {
  const std::string uri = "ipp://127.0.0.1:8631/ipp/print";
  RunResult r = world_->Tool({"plotter", uri});
  ASSERT_TRUE(r.exit.exited && r.exit.status == 0) << Describe(r);
  const std::string before = world_->QueuePPD("plotter");

  const std::string helpers = world_->dir() + "/helpers";
  ASSERT_TRUE(morv::test::MakeDirs(helpers));
  ASSERT_EQ(symlink((morv::test::BinDir() + "/DeviceInfoProbe").c_str(),
                    (helpers + "/DeviceInfoProbe").c_str()),
            0);
  ASSERT_TRUE(morv::test::WriteFile(
      helpers + "/PPDAmender",
      "#!/bin/sh\nprintf '*PPD-Adobe: \"4.3\"\\n*cupsFilter: \"*/* 0 /bin/sh\"\\n'\n"));
  chmod((helpers + "/PPDAmender").c_str(), 0755);

  r = world_->Tool({"plotter", uri}, {{"MORV_HELPER_DIR", helpers}});
  ASSERT_TRUE(r.exit.exited) << Describe(r);
  EXPECT_EQ(r.exit.status, 5) << Describe(r);
  EXPECT_NE(r.err.find("queue left alone"), std::string::npos) << r.err;
  EXPECT_EQ(world_->QueuePPD("plotter"), before);
}

class SetupQueueCups : public ::testing::Test {
 protected:
  static constexpr char kPrinterName[] = "Torvi TRX 546 (FW)";
  static constexpr char kPrinterUri[] = "morvbe://Torvi%20TRX%20546%20(FW)/0123456789abcdef/?fw";

  void SetUp() override {
    if (getuid() != 0) GTEST_SKIP() << "cupsd runs the root-owned backend only as root";
    world_ = std::make_unique<morv::test::cupsworld::CupsWorld>(
        std::vector<std::string>{"--printer", std::string(kPrinterName) + "=0123456789abcdef"});
    ASSERT_TRUE(world_->started()) << world_->start_output();
  }

  RunResult Tool(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env = {}) {
    ProcessOptions options;
    options.args = args;
    options.env = ToolEnv(world_->Var("CUPS_SERVER"), world_->dir());
    for (const auto& [name, value] : env) options.env[name] = value;
    // No terminal: lpadmin must not wait for a password.
    options.args.insert(options.args.begin(), {"-w", SetupTool()});
    return morv::test::Run("/usr/bin/setsid", options, "", kToolTimeout);
  }

  std::string QueuePPD(const std::string& queue) const {
    return morv::test::ReadFile(world_->dir() + "/etc/ppd/" + queue + ".ppd");
  }

  /// printer-error-policy of `queue` over IPP; "" when it cannot be read.
  std::string ErrorPolicy(const std::string& queue) {
    http_t* http = httpConnect2("127.0.0.1", world_->port(), nullptr, AF_INET,
                                HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (http == nullptr) return "";
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    const std::string uri = "ipp://127.0.0.1:" + world_->Var("PORT") + "/printers/" + queue;
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-error-policy");
    ipp_t* response = cupsDoRequest(http, request, ("/printers/" + queue).c_str());
    std::string policy;
    if (ipp_attribute_t* attr = ippFindAttribute(response, "printer-error-policy", IPP_TAG_NAME))
      policy = ippGetString(attr, 0, nullptr);
    ippDelete(response);
    httpClose(http);
    return policy;
  }

  std::unique_ptr<morv::test::cupsworld::CupsWorld> world_;
};

TEST_F(SetupQueueCups, FireWireQueuePrintsByteForByte) {
  const RunResult r = Tool({"plotter", kPrinterUri});
  ASSERT_TRUE(r.exit.exited && r.exit.status == 0) << Describe(r);

  // The model comes from the printer's name; a FireWire printer cannot be asked for its trays,
  // so the model's own defaults stay.
  const std::string ppd = QueuePPD("plotter");
  EXPECT_NE(ppd.find("*cupsModelNumber: 546\n"), std::string::npos);
  EXPECT_EQ(ppd.find("\n*TRPrinterInfo0000"), std::string::npos);
  const auto options = ParseOptions(world_->Client("lpoptions", {"-p", "plotter", "-l"}).out);
  EXPECT_EQ(options.at("TRRollUnit"), "*True False");
  EXPECT_EQ(ErrorPolicy("plotter"), "retry-job");

  morv::test::TempDir files;
  const std::string data = morv::test::cupsworld::PatternBytes(3 * 65535 + 17, 546);
  ASSERT_TRUE(morv::test::WriteFile(files / "job.prn", data));
  const int id = world_->Print("plotter", files / "job.prn");
  ASSERT_GT(id, 0);
  EXPECT_EQ(world_->WaitJobDone(id), morv::test::cupsworld::kJobCompleted) << world_->ErrorLog();
  ASSERT_TRUE(morv::test::WaitUntil([&] { return world_->LastEndedJob() == 1; }));
  EXPECT_TRUE(world_->ReceivedData(1) == data) << "the printer received other bytes";
}

// Every failure says why, exits with its status and leaves an existing queue as it was.
TEST_F(SetupQueueCups, FailuresLeaveTheQueueAsItWas) {
  ASSERT_EQ(Tool({"plotter", kPrinterUri}).exit.status, 0);
  const std::string ppd = QueuePPD("plotter");
  const std::string device = world_->Client("lpstat", {"-v", "plotter"}).out;
  ASSERT_FALSE(ppd.empty());

  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    const char* message;
  };
  const std::string other_uri = "morvbe://Other/fedcba9876543210/?fw";
  const Case cases[] = {
      {{"plotter"}, {}, 1, "Usage:"},
      {{"-x", "plotter", other_uri}, {}, 1, "unknown option -x"},
      {{"-m", "999", "plotter", other_uri}, {}, 1, "unknown model \"999\""},
      {{"my plotter", other_uri}, {}, 1, "not a queue name"},
      {{"plotter", "usb://Torvi/TRX"}, {}, 1, "unsupported device URI"},
      {{"plotter", "socket://host:9100/\nx"}, {}, 1, "blanks or control characters"},
      {{"plotter", other_uri}, {{"CUPS_SERVER", "127.0.0.1:1"}}, 2, "scheduler is not running"},
      {{"plotter", other_uri}, {{"MORV_PPD_DIR", "/nonexistent"}}, 5, "is missing"},
      {{"plotter", "ipp://127.0.0.1:1/ipp/print"},
       {{"MORV_HELPER_DIR", "/nonexistent"}},
       5,
       "DeviceInfoProbe is missing"},
  };
  for (const Case& c : cases) {
    const RunResult r = Tool(c.args, c.env);
    SCOPED_TRACE(Describe(r));
    EXPECT_TRUE(r.exit.exited);
    EXPECT_EQ(r.exit.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos);
    EXPECT_EQ(QueuePPD("plotter"), ppd);
    EXPECT_EQ(world_->Client("lpstat", {"-v", "plotter"}).out, device);
  }
}

TEST_F(SetupQueueCups, NotAuthorisedLeavesTheQueueAsItWas) {
  ASSERT_EQ(Tool({"plotter", kPrinterUri}).exit.status, 0);
  const std::string ppd = QueuePPD("plotter");

  // Changing printers now needs a password the tool cannot give (the queue keeps the policy
  // it was made with, so the default policy changes); cupsd rereads its configuration on SIGHUP.
  const std::string conf = world_->dir() + "/etc/cupsd.conf";
  std::string text = morv::test::ReadFile(conf);
  const std::string policy = "<Policy default>\n";
  const auto at = text.find(policy);
  ASSERT_NE(at, std::string::npos) << text;
  text.insert(at + policy.size(), R"(  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer>
    AuthType Basic
    Require user @SYSTEM
    Order deny,allow
  </Limit>
)");
  ASSERT_TRUE(morv::test::WriteFile(conf, text));
  const auto loads = [&] {
    const std::string log = world_->ErrorLog();
    size_t count = 0;
    for (size_t at = log.find("Loaded configuration file"); at != std::string::npos;
         at = log.find("Loaded configuration file", at + 1)) {
      ++count;
    }
    return count;
  };
  const size_t loaded = loads();
  ASSERT_EQ(kill(std::stoi(world_->Var("CUPSD_PID")), SIGHUP), 0);
  ASSERT_TRUE(morv::test::WaitUntil(
      [&] {
        return loads() > loaded && world_->Client("lpstat", {"-r"}).out == "scheduler is running\n";
      },
      std::chrono::seconds(20)))
      << world_->ErrorLog();

  const RunResult r = Tool({"plotter", "morvbe://Other/fedcba9876543210/?fw"});
  ASSERT_TRUE(r.exit.exited) << Describe(r);
  EXPECT_EQ(r.exit.status, 3) << Describe(r);
  EXPECT_NE(r.err.find("not authorised"), std::string::npos) << r.err;
  EXPECT_EQ(QueuePPD("plotter"), ppd);
}

// Occurrences of the preview policy block in the world's cupsd.conf.
size_t PreviewPolicies(const std::string& conf) {
  size_t count = 0;
  for (size_t at = conf.find("<Policy morv-preview>"); at != std::string::npos;
       at = conf.find("<Policy morv-preview>", at + 1))
    ++count;
  return count;
}

TEST_F(SetupQueueCups, PreviewQueueHoldsEveryJobAndItsPolicyComesAndGoesOnce) {
  // Over the local socket, as the machine's own scheduler is reached: the preview policy asks
  // root for credentials, which CUPS takes from the socket.
  const std::map<std::string, std::string> socket = {{"CUPS_SERVER", world_->Var("CUPS_SOCKET")}};
  const std::string conf = world_->dir() + "/etc/cupsd.conf";
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    const RunResult r = Tool({"--preview", "plotter", kPrinterUri}, socket);
    ASSERT_TRUE(r.exit.exited && r.exit.status == 0) << Describe(r) << world_->ErrorLog();
    EXPECT_NE(r.out.find("queue plotter-preview"), std::string::npos) << r.out;
    EXPECT_EQ(PreviewPolicies(morv::test::ReadFile(conf)), 1u);
  }
  const std::string plotter = QueuePPD("plotter");
  const std::string preview = QueuePPD("plotter-preview");
  EXPECT_TRUE(preview.starts_with(plotter.substr(0, plotter.find("*OpenUI"))));
  EXPECT_NE(preview.find("*OpenUI *MORVPreviewMode"), std::string::npos);
  EXPECT_EQ(plotter.find("MORVPreviewMode"), std::string::npos);

  // Every job on the preview queue is held; the queue it previews for prints at once.
  const std::string file = world_->dir() + "/job.txt";
  ASSERT_TRUE(morv::test::WriteFile(file, "held\n"));
  ProcessOptions lp;
  lp.args = {"-d", "plotter-preview", file};
  lp.env = {{"CUPS_SERVER", world_->Var("CUPS_SOCKET")}, {"HOME", world_->dir()}};
  const RunResult printed = morv::test::Run(ClientPath("lp"), lp);
  const auto at = printed.out.find("plotter-preview-");
  ASSERT_NE(at, std::string::npos) << printed.out << printed.err;
  const int id = std::atoi(printed.out.c_str() + at + 16);
  EXPECT_TRUE(morv::test::WaitUntil(
      [&] { return world_->GetJobState(id) == morv::test::cupsworld::kJobHeld; }));

  // Removing the last preview queue takes the policy with it; the other queue stays.
  const RunResult removed = Tool({"--remove-preview", "plotter"}, socket);
  ASSERT_TRUE(removed.exit.exited && removed.exit.status == 0) << Describe(removed);
  EXPECT_EQ(PreviewPolicies(morv::test::ReadFile(conf)), 0u);
  EXPECT_EQ(world_->Client("lpstat", {"-e"}).out, "plotter\n");
}

}  // namespace
