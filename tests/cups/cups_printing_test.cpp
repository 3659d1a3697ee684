// SPDX-License-Identifier: Apache-2.0
// morvbe under a real, private cupsd: device listing through cups-deviced, jobs through the
// shipped queue description and filter to the FireWire printer simulator, printer trouble in
// CUPS's printer state, cancellation and a printer that goes away mid-job.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "morvbe/morvbe.h"
#include "tests/support/cups_world.h"
#include "tests/support/files.h"

namespace {

using morv::test::cupsworld::CupsWorld;
using morv::test::cupsworld::PatternBytes;
using namespace std::chrono_literals;

// Blanks in the name: the listing percent-encodes them, as CUPS refuses a URI that holds them.
constexpr char kPlotterName[] = "Plotter A (FW)";
constexpr char kPlotterGuid[] = "0123456789abcdef";
constexpr char kPlotterUri[] = "morvbe://Plotter%20A%20(FW)/0123456789abcdef/?fw";
constexpr char kRollName[] = "RollB";
constexpr char kRollGuid[] = "08e05005a09f0a00";

std::vector<std::string> OnePlotter() {
  return {"--printer", std::string(kPlotterName) + "=" + kPlotterGuid};
}

// Waits up to `timeout` for `pred`, checking every 20 ms.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  return morv::test::WaitUntil(pred, timeout);
}

class CupsPrinting : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getuid() != 0) GTEST_SKIP() << "cupsd runs the root-owned backend only as root";
  }

  // Starts the world and fails the test with the script's output if it does not come up.
  std::unique_ptr<CupsWorld> StartWorld(const std::vector<std::string>& fwsim_args) {
    auto world = std::make_unique<CupsWorld>(fwsim_args);
    EXPECT_TRUE(world->started()) << world->start_output();
    return world;
  }

  // A file in the test's own folder.
  std::string MakeFile(const std::string& name, const std::string& data) {
    const std::string path = files_ / name;
    EXPECT_TRUE(morv::test::WriteFile(path, data));
    return path;
  }

  morv::test::TempDir files_;
};

// Parses `lpinfo -l -v` into one map of fields per device.
std::vector<std::map<std::string, std::string>> ParseDevices(const std::string& out) {
  std::vector<std::map<std::string, std::string>> devices;
  std::istringstream lines(out);
  static const std::regex field(
      R"(^\s*(Device: uri|class|info|make-and-model|device-id|location) = ?(.*)$)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, field)) continue;
    std::string key = m[1];
    if (key == "Device: uri") {
      devices.emplace_back();
      key = "uri";
    }
    if (!devices.empty()) devices.back()[key] = m[2];
  }
  return devices;
}

TEST_F(CupsPrinting, LpinfoListsTheBackendEachAttachedPrinterAndTheQueueDescription) {
  // A name that tries to end its field and add a forged device line of its own.
  const std::string forged = "Forged\" direct socket://evil \"x\nline";
  auto world = StartWorld({"--printer", std::string(kPlotterName) + "=" + kPlotterGuid, "--printer",
                           std::string(kRollName) + "=" + kRollGuid, "--printer",
                           forged + "=00000000000000ff"});
  ASSERT_TRUE(world->started());

  const auto brief = world->Client("lpinfo", {"-v"});
  ASSERT_EQ(brief.exit.status, 0) << brief.err;
  EXPECT_NE(brief.out.find("direct morvbe\n"), std::string::npos) << brief.out;

  const auto full = world->Client("lpinfo", {"-l", "-v"});
  ASSERT_EQ(full.exit.status, 0) << full.err;
  const auto devices = ParseDevices(full.out);
  struct Expected {
    std::string uri, info, make_and_model, device_id;
  };
  const Expected expected[] = {
      {kPlotterUri, kPlotterName, "Plotter A ", kPlotterGuid},
      {std::string("morvbe://") + kRollName + "/" + kRollGuid + "/?fw", kRollName, kRollName,
       kRollGuid},
      {"morvbe://Forged%22%20direct%20socket%3A%2F%2Fevil%20%22x%0Aline/00000000000000ff/?fw",
       "Forged\" direct socket://evil \"x line", "Forged\" direct socket://evil \"x line",
       "00000000000000ff"},
  };
  EXPECT_EQ(devices.size(), 4u) << full.out;  // the backend and its three printers
  EXPECT_EQ(full.out.find("socket://evil\n"), std::string::npos) << full.out;
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.uri);
    auto it = std::find_if(devices.begin(), devices.end(),
                           [&](const auto& d) { return d.at("uri") == e.uri; });
    ASSERT_NE(it, devices.end()) << full.out;
    EXPECT_EQ(it->at("class"), "direct");
    EXPECT_EQ(it->at("info"), e.info);
    EXPECT_EQ(it->at("make-and-model"), e.make_and_model);
    EXPECT_EQ(it->at("device-id"), e.device_id);
  }

  const auto models = world->Client("lpinfo", {"-m"});
  EXPECT_NE(models.out.find("morv/morv-passthrough.ppd Torvi MORV FireWire Printer, pass-through"),
            std::string::npos)
      << models.out << models.err;

  // Each model's description carries the device ID the backend answers on the side channel
  // for a printer of that model, so lpinfo --device-id finds it.
  const std::string id = morv::backend::DeviceID("Torvi TRX 531");
  const auto matching = world->Client("lpinfo", {"-l", "-m", "--device-id", id});
  const std::string entry = "name = morv/morv-531.ppd\n";
  const size_t at = matching.out.find(entry);
  ASSERT_NE(at, std::string::npos) << matching.out << matching.err;
  EXPECT_NE(matching.out.find("device-id = " + id + "\n", at), std::string::npos) << matching.out;
}

// The page entries of page_log for job `id` ("total N": CUPS sums the pages its filters
// report, copies included).
std::vector<std::string> LoggedPages(const CupsWorld& world, int id) {
  std::vector<std::string> pages;
  std::istringstream lines(morv::test::ReadFile(world.dir() + "/log/page_log"));
  // printer user job-id [date] page copies ...
  static const std::regex entry(R"(^\S+ \S+ (\d+) \[[^\]]*\] (\S+) (\S+) .*$)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, entry) && std::stoi(m[1]) == id)
      pages.push_back(std::string(m[2]) + " " + std::string(m[3]));
  }
  return pages;
}

// PDF, PostScript and the printer's own data reach the printer unchanged; CUPS's filters make
// text, images and the test page into PDF first. The pages go to page_log where the document
// says how many it has.
TEST_F(CupsPrinting, EveryDocumentPrintsAsWhatItIs) {
  auto world = StartWorld(OnePlotter());
  ASSERT_TRUE(world->started());
  ASSERT_TRUE(world->AddQueue("plotter", kPlotterUri));

  const std::string pdf = morv::test::ReadFile("/usr/share/cups/data/default-testpage.pdf");
  ASSERT_FALSE(pdf.empty());
  const std::string ps =
      "%!PS-Adobe-3.0\n%%Pages: (atend)\n%%EndComments\n%%Page: 1 1\nshowpage\n"
      "%%Page: 2 2\nshowpage\n%%Trailer\n%%Pages: 2\n%%EOF\n";
  const std::string png(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
      "\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63"
      "\xf8\xcf\xc0\x00\x00\x03\x01\x01\x00\xc9\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae"
      "\x42\x60\x82",
      69);
  const std::string testpage = morv::test::ReadFile("/usr/share/cups/data/testprint");
  ASSERT_FALSE(testpage.empty());

  struct Case {
    const char* name;
    std::string data;
    std::vector<std::string> lp_args;
    int copies;         // unchanged data arrives this many times
    bool converted;     // arrives as PDF made by CUPS's filters instead
    const char* pages;  // page_log's entry
  };
  const Case cases[] = {
      {"doc.pdf", pdf, {}, 1, false, "total 1"},
      {"doc.ps", ps, {}, 1, false, "total 2"},
      {"copies.pdf", pdf, {"-n", "2"}, 2, false, "total 2"},
      // The printer's own data: raw, or a type CUPS cannot tell; several blocks. It does not
      // say how many pages it has.
      {"raw.prn", PatternBytes(70000, 2), {"-o", "raw"}, 1, false, "total 0"},
      {"binary.prn", PatternBytes(3 * 65535 + 1234, 1), {}, 1, false, "total 0"},
      {"text.txt", "first line\nsecond line\n", {}, 0, true, "total 1"},
      {"image.png", png, {}, 0, true, "total 1"},
      {"testprint", testpage, {}, 0, true, "total 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = world->LastEndedJob();
    const int id = world->Print("plotter", MakeFile(c.name, c.data), c.lp_args);
    ASSERT_GT(id, 0);
    EXPECT_EQ(world->WaitJobDone(id), morv::test::cupsworld::kJobCompleted) << world->ErrorLog();
    ASSERT_TRUE(WaitFor([&] { return world->LastEndedJob() > before; }, 10s));
    const int n = world->LastEndedJob();
    const std::string received = world->ReceivedData(n);
    if (c.converted) {
      EXPECT_EQ(received.rfind("%PDF-", 0), 0u) << received.substr(0, 64);
      EXPECT_EQ(received.find(c.data), std::string::npos);
    } else {
      std::string expected;
      for (int i = 0; i < c.copies; ++i) expected += c.data;
      EXPECT_TRUE(received == expected)
          << "received " << received.size() << " bytes, sent " << expected.size();
    }
    EXPECT_EQ(world->ReceivedEnd(n).rfind("completed " + std::to_string(received.size()), 0), 0u)
        << world->ReceivedEnd(n);
    EXPECT_EQ(LoggedPages(*world, id), std::vector<std::string>{c.pages});
  }
}

TEST_F(CupsPrinting, BusyPrinterShowsItsWarningInCupsThenPrints) {
  auto world = StartWorld(OnePlotter());
  ASSERT_TRUE(world->started());
  ASSERT_TRUE(world->AddQueue("plotter", kPlotterUri));
  ASSERT_TRUE(world->Ctl({"busy", "4"}));

  const std::string data = PatternBytes(100000, 3);
  const int id = world->Print("plotter", MakeFile("job.prn", data));
  ASSERT_GT(id, 0);
  std::set<std::string> seen;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (world->GetJobState(id) < morv::test::cupsworld::kJobCanceled &&
         std::chrono::steady_clock::now() < deadline) {
    seen.insert(world->PrinterStateMessage("plotter"));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(world->GetJobState(id), morv::test::cupsworld::kJobCompleted);

  // The backend's warning lines reach error_log at level W; their text must have been the
  // queue's printer-state-message while the printer was busy.
  const std::string log = world->ErrorLog();
  static const std::regex warning(R"(\nW \[[^\]]*\] \[Job )" + std::to_string(id) +
                                  R"(\] ([^\n]+))");
  std::set<std::string> warnings;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), warning);
       it != std::sregex_iterator(); ++it)
    warnings.insert((*it)[1]);
  ASSERT_FALSE(warnings.empty()) << log;
  bool shown = false;
  for (const std::string& w : warnings) shown = shown || seen.count(w) > 0;
  std::string seen_text;
  for (const std::string& s : seen) seen_text += "\n  \"" + s + "\"";
  EXPECT_TRUE(shown) << "warnings: " << *warnings.begin() << "\nseen:" << seen_text;

  ASSERT_TRUE(WaitFor([&] { return world->LastEndedJob() > 0; }, 10s));
  EXPECT_TRUE(world->ReceivedData(world->LastEndedJob()) == data);
}

// How cupsd logged the end of the job's backend: "exited with no errors", "stopped with status
// N" or "crashed on signal N"; "" when not found.
std::string BackendEnd(const std::string& log, int job) {
  const std::regex end(R"(\[Job )" + std::to_string(job) +
                       R"(\] PID \d+ \([^)]*/backend/morvbe\) ([^\n]+)\.)");
  std::smatch m;
  return std::regex_search(log, m, end) ? m[1].str() : std::string();
}

TEST_F(CupsPrinting, CancelAbortsTheJobAtThePrinter) {
  struct Case {
    const char* name;
    bool pause_printer;  // the backend waits inside a block when the cancel comes
    std::set<std::string> backend_ends;
  };
  // A paused printer leaves a block cut short (status 1). With data flowing, CUPS signals the
  // filter first: the job must still be aborted at the printer, not closed as if complete.
  const Case cases[] = {
      {"paused printer", true, {"stopped with status 1"}},
      {"data flowing", false, {"exited with no errors", "stopped with status 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto world = StartWorld(OnePlotter());
    ASSERT_TRUE(world->started());
    ASSERT_TRUE(world->AddQueue("plotter", kPlotterUri));

    // Many copies of a small file make a long job without a long spool file.
    const std::string data = PatternBytes(256 * 1024, 4);
    const int id = world->Print("plotter", MakeFile("long.prn", data), {"-n", "4000"});
    ASSERT_GT(id, 0);
    const std::string received = world->Var("FWSIM_JOBS") + "/job-0001.prn";
    ASSERT_TRUE(WaitFor([&] { return !morv::test::ReadFile(received).empty(); }, 30s))
        << world->ErrorLog();
    if (c.pause_printer) {
      ASSERT_TRUE(world->Ctl({"busy", "60"}));
    }

    const auto cancel = world->Client("cancel", {std::to_string(id)});
    ASSERT_EQ(cancel.exit.status, 0) << cancel.err;
    EXPECT_EQ(world->WaitJobDone(id, 30), morv::test::cupsworld::kJobCanceled);

    ASSERT_TRUE(WaitFor([&] { return world->LastEndedJob() == 1; }, 30s));
    EXPECT_EQ(world->ReceivedEnd(1).rfind("aborted ", 0), 0u) << world->ReceivedEnd(1);
    EXPECT_LT(world->ReceivedData(1).size(), data.size() * 4000);

    // cupsd logs how the backend ended: never a crash or a kill.
    ASSERT_TRUE(WaitFor([&] { return !BackendEnd(world->ErrorLog(), id).empty(); }, 30s));
    const std::string end = BackendEnd(world->ErrorLog(), id);
    EXPECT_EQ(c.backend_ends.count(end), 1u) << end;
    EXPECT_TRUE(WaitFor([&] { return world->RunningPrograms().empty(); }, 10s));
  }
}

TEST_F(CupsPrinting, PrinterGoneMidJobFailsTheJobAndTheQueueGoesOn) {
  struct Case {
    const char* policy;
    bool first_job_reprinted;  // retry-job prints the whole job again once the printer is back
    size_t size;
    const char* vanish_at;  // within the last few KiB, only the close can notice the loss
  };
  for (const Case& c :
       {Case{"abort-job", false, 1000000, "200000"}, Case{"retry-job", true, 1000000, "200000"},
        Case{"abort-job", false, 4u << 20, "4194000"}}) {
    SCOPED_TRACE(std::string(c.policy) + " " + c.vanish_at);
    auto world = StartWorld(OnePlotter());
    ASSERT_TRUE(world->started());
    ASSERT_TRUE(world->AddQueue("plotter", kPlotterUri, c.policy));

    ASSERT_TRUE(world->Ctl({"vanish", c.vanish_at}));
    const std::string data = PatternBytes(c.size, 5);
    const int first = world->Print("plotter", MakeFile("first.prn", data));
    ASSERT_GT(first, 0);
    // The attempt ends at once (no hang): the printer saw an abort, the backend failed.
    ASSERT_TRUE(WaitFor([&] { return world->LastEndedJob() == 1; }, 30s)) << world->ErrorLog();
    EXPECT_EQ(world->ReceivedEnd(1).rfind("aborted ", 0), 0u) << world->ReceivedEnd(1);
    ASSERT_TRUE(WaitFor(
        [&] { return BackendEnd(world->ErrorLog(), first) == "stopped with status 1"; }, 30s))
        << world->ErrorLog();
    if (!c.first_job_reprinted) {
      EXPECT_EQ(world->WaitJobDone(first, 30), morv::test::cupsworld::kJobAborted);
    }

    ASSERT_TRUE(world->Ctl({"return"}));
    if (c.first_job_reprinted) {
      EXPECT_EQ(world->WaitJobDone(first, 60), morv::test::cupsworld::kJobCompleted)
          << world->ErrorLog();
      ASSERT_TRUE(WaitFor([&] { return world->LastEndedJob() == 2; }, 10s));
      EXPECT_TRUE(world->ReceivedData(2) == data);
    }
    const std::string next = PatternBytes(50000, 6);
    const int second = world->Print("plotter", MakeFile("next.prn", next));
    ASSERT_GT(second, 0);
    EXPECT_EQ(world->WaitJobDone(second, 60), morv::test::cupsworld::kJobCompleted)
        << world->ErrorLog();
    const int n = c.first_job_reprinted ? 3 : 2;
    ASSERT_TRUE(WaitFor([&] { return world->LastEndedJob() == n; }, 10s));
    EXPECT_TRUE(world->ReceivedData(n) == next);

    const auto state = world->Client("lpstat", {"-p", "plotter"});
    EXPECT_NE(state.out.find("enabled"), std::string::npos) << state.out;
    EXPECT_TRUE(WaitFor([&] { return world->RunningPrograms().empty(); }, 10s));
  }
}

// printer-state-reasons of a queue as an IPP client reads them: ipptool with
// Get-Printer-Attributes. The reasons, or "?" when the request failed.
class ReasonsReader {
 public:
  explicit ReasonsReader(CupsWorld* world) : world_(world) {
    morv::test::WriteFile(test_file_,
                          "{\n"
                          "  OPERATION Get-Printer-Attributes\n"
                          "  GROUP operation-attributes-tag\n"
                          "  ATTR charset attributes-charset utf-8\n"
                          "  ATTR naturalLanguage attributes-natural-language en\n"
                          "  ATTR uri printer-uri $uri\n"
                          "  ATTR keyword requested-attributes printer-state-reasons\n"
                          "  STATUS successful-ok\n"
                          "  DISPLAY printer-state-reasons\n"
                          "}\n");
  }

  std::set<std::string> Read(const std::string& queue) {
    const auto run = world_->Client(
        "ipptool", {"-t", "-T", "10",
                    "ipp://127.0.0.1:" + world_->Var("PORT") + "/printers/" + queue, test_file_});
    static const std::regex line(R"(printer-state-reasons \([^)]*\) = (.*))");
    std::smatch m;
    if (run.exit.status != 0 || !std::regex_search(run.out, m, line)) return {"?"};
    std::set<std::string> reasons;
    std::istringstream values(m[1].str());
    for (std::string value; std::getline(values, value, ',');) reasons.insert(value);
    return reasons;
  }

 private:
  CupsWorld* world_;
  morv::test::TempDir dir_;
  std::string test_file_ = dir_ / "reasons.test";
};

TEST_F(CupsPrinting, PaperOutIsAStateReasonUntilThePrinterIsReadyAndTheJobEnds) {
  auto world = StartWorld(OnePlotter());
  ASSERT_TRUE(world->started());
  ASSERT_TRUE(world->AddQueue("plotter", kPlotterUri));
  ReasonsReader reasons(world.get());
  ASSERT_TRUE(world->Ctl({"stop", "1001"}));
  const int id = world->Print("plotter", MakeFile("job.prn", PatternBytes(200000, 7)));
  ASSERT_GT(id, 0);
  EXPECT_TRUE(WaitFor([&] { return reasons.Read("plotter").count("media-empty-error") == 1; }, 30s))
      << world->ErrorLog();
  ASSERT_TRUE(world->Ctl({"ready"}));
  EXPECT_EQ(world->WaitJobDone(id), morv::test::cupsworld::kJobCompleted) << world->ErrorLog();
  EXPECT_TRUE(
      WaitFor([&] { return reasons.Read("plotter") == std::set<std::string>{"none"}; }, 10s))
      << *reasons.Read("plotter").begin();
}

TEST_F(CupsPrinting, AWarningIsSetOnceAndClearedOnceWhileDataFlow) {
  auto world = StartWorld(OnePlotter());
  ASSERT_TRUE(world->started());
  ASSERT_TRUE(world->AddQueue("plotter", kPlotterUri));
  ReasonsReader reasons(world.get());
  // Many copies make a job that outlasts the warning; it is cancelled once that is over.
  const int id =
      world->Print("plotter", MakeFile("long.prn", PatternBytes(256 * 1024, 8)), {"-n", "8000"});
  ASSERT_GT(id, 0);
  const std::string received = world->Var("FWSIM_JOBS") + "/job-0001.prn";
  ASSERT_TRUE(WaitFor([&] { return !morv::test::ReadFile(received).empty(); }, 30s));
  ASSERT_TRUE(world->Ctl({"warn", "1004", "5"}));
  const auto warned = std::chrono::steady_clock::now();
  int sets = 0;
  bool set = false;
  while (std::chrono::steady_clock::now() < warned + 20s) {
    const bool now = reasons.Read("plotter").count("marker-supply-low-warning") == 1;
    if (now && !set) ++sets;
    set = now;
    if (sets > 0 && !set) break;  // cleared
    ASSERT_LT(world->GetJobState(id), morv::test::cupsworld::kJobCanceled)
        << "the job ended before the test";
    std::this_thread::sleep_for(100ms);
  }
  // Set once, and cleared only when the warning was over, not by the next block.
  EXPECT_EQ(sets, 1);
  EXPECT_FALSE(set);
  EXPECT_GE(std::chrono::steady_clock::now() - warned, 4s);
  ASSERT_EQ(world->Client("cancel", {std::to_string(id)}).exit.status, 0);
  EXPECT_EQ(world->WaitJobDone(id, 30), morv::test::cupsworld::kJobCanceled);
  const std::string log = world->ErrorLog();
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("STATE: +marker-supply-low-warning"), 1u);
  EXPECT_EQ(count("STATE: -marker-supply-low-warning"), 1u);
}

TEST_F(CupsPrinting, AbsentPrinterIsOfflineUntilItReturnsAndPrints) {
  auto world = StartWorld(OnePlotter());
  ASSERT_TRUE(world->started());
  ASSERT_TRUE(world->AddQueue("plotter", kPlotterUri));
  ReasonsReader reasons(world.get());
  ASSERT_TRUE(world->Ctl({"vanish"}));
  const std::string data = PatternBytes(100000, 9);
  const int id = world->Print("plotter", MakeFile("job.prn", data));
  ASSERT_GT(id, 0);
  EXPECT_TRUE(WaitFor([&] { return reasons.Read("plotter").count("offline-report") == 1; }, 30s))
      << world->ErrorLog();
  ASSERT_TRUE(world->Ctl({"return"}));
  EXPECT_EQ(world->WaitJobDone(id), morv::test::cupsworld::kJobCompleted) << world->ErrorLog();
  ASSERT_TRUE(WaitFor([&] { return world->LastEndedJob() == 1; }, 10s));
  EXPECT_TRUE(world->ReceivedData(1) == data);
  EXPECT_TRUE(
      WaitFor([&] { return reasons.Read("plotter") == std::set<std::string>{"none"}; }, 10s))
      << *reasons.Read("plotter").begin();
}

}  // namespace
