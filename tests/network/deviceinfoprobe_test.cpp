// SPDX-License-Identifier: Apache-2.0
// DeviceInfoProbe as a process against the scripted library: which device URI it asks with,
// the calls it makes, and how it writes the printer-information file.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DeviceInfoProbe/probe.h"
#include "tests/network/endless_printer.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

using morv::test::ReadFile;
using morv::test::WriteFile;

// One temp root with the scripted library's log, script and ticket XML.
class Probe {
 public:
  Probe() { WriteFile(xml_path(), kTicketXml); }

  static constexpr const char* kTicketXml =
      "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>torvins.qlx.InputTrayList"
      "</key><dict/></dict></plist>\n";

  morv::test::ProcessOptions Options(const std::vector<std::string>& args) const {
    morv::test::ProcessOptions o;
    o.args = args;
    o.env = {{"MORV_ROOT", root_.path()},
             {"LD_LIBRARY_PATH", morv::test::FakeLibDir()},
             {"MORV_FAKELIB_LOG", root_ / "fakelib.log"},
             {"MORV_FAKELIB_TICKET_XML", xml_path()}};
    o.unset_env = {"MORV_SYSTEM_VERSION"};
    if (!script_.empty()) o.env["MORV_FAKELIB_SCRIPT"] = root_ / "fakelib.script";
    return o;
  }

  morv::test::RunResult Run(const std::vector<std::string>& args,
                            std::map<std::string, std::string> env = {}) const {
    morv::test::ProcessOptions o = Options(args);
    for (auto& [k, v] : env) o.env[k] = v;
    return morv::test::Run(morv::test::Program("DeviceInfoProbe"), o, "", std::chrono::seconds(60));
  }

  void Script(const std::string& rules) {
    script_ = rules;
    WriteFile(root_ / "fakelib.script", rules);
  }
  /// Calls logged by the scripted library, one line each, notes left out.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::istringstream in(ReadFile(root_ / "fakelib.log"));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line[0] != '#') calls.push_back(line);
    }
    return calls;
  }
  std::string root() const { return root_.path(); }
  std::string xml_path() const { return root_ / "ticket.xml"; }
  std::string info_folder() const { return root_ / "tmp/YroTemp"; }
  std::string info_file() const { return root_ / "tmp/YroTemp/TRPrinterInfo.xml"; }
  std::string cache_entry(const std::string& name) const {
    return root_ / ("Library/Caches/Torvi/MORV/PrinterInfo/DNSSD/" + name);
  }

 private:
  morv::test::TempDir root_;
  std::string script_;
};

void ExpectQuietSuccess(const morv::test::RunResult& r) {
  EXPECT_TRUE(r.exit.exited);
  EXPECT_EQ(r.exit.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(DeviceInfoProbe, OtherURIsGoToTheLibraryUnchanged) {
  for (const std::string uri :
       {"dnssd://Office%20Printer%202._printer._tcp.local./", "ipp://127.0.0.1:631/ipp/print",
        "socket://10.0.0.1:9101", "socket://printer.local."}) {
    SCOPED_TRACE(uri);
    Probe p;
    WriteFile(p.cache_entry("Office%20Printer%202/entry"), "cached");
    // A longer earlier file is replaced whole.
    WriteFile(p.info_file(), std::string(4096, 'x'));
    ExpectQuietSuccess(p.Run({uri}));
    const auto calls = p.Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(
        calls[0].rfind("QLX_Utl_createPrinterAddressFromDeviceURI uri=\"" + uri + "\" -> 0", 0), 0u)
        << calls[0];
    EXPECT_NE(
        calls[1].find("QLX_INF_PrinterTicket reserved=null type=\"Network\" address=\"" + uri +
                      "\" caller=\"CreatePrinterTicketNoUI\" callerlen=23 "
                      "preset=null -> 0 ticket=#1"),
        std::string::npos)
        << calls[1];
    EXPECT_EQ(calls[2].rfind("QLX_Utl_PMTicketToXML ticket=#1 -> 0", 0), 0u) << calls[2];
    EXPECT_EQ(calls[3], "QLX_Utl_PMTicketRelease ticket=#1");
    EXPECT_EQ(ReadFile(p.info_file()), Probe::kTicketXml);
    EXPECT_EQ(ReadFile(p.cache_entry("Office%20Printer%202/entry")), "cached");
  }
}

TEST(DeviceInfoProbe, NoBonjourDaemonMeansNoName) {
  // The system bus named here does not exist: the search fails and the run ends untouched.
  Probe p;
  WriteFile(p.cache_entry("Office%20Printer%202"), "cached");
  ExpectQuietSuccess(p.Run({"socket://printer.local.:9100"},
                           {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + p.root() + "/no-bus"}}));
  EXPECT_TRUE(p.Calls().empty());
  EXPECT_FALSE(morv::test::Exists(p.root() + "/tmp"));
  EXPECT_EQ(ReadFile(p.cache_entry("Office%20Printer%202")), "cached");
}

TEST(DeviceInfoProbe, SystemCheckAndMissingArgumentDoNothing) {
  const struct {
    std::string version;  // "" = unset (10.6.8)
    std::vector<std::string> args;
    bool runs;
  } cases[] = {
      {"10.5.8", {"ipp://h/p"}, false},
      {"cannot be read", {"ipp://h/p"}, false},
      {"10.6.0", {"ipp://h/p"}, true},
      {"", {"ipp://h/p", "ignored"}, true},
      {"", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + " with " + std::to_string(c.args.size()) + " arguments");
    Probe p;
    std::map<std::string, std::string> env;
    if (!c.version.empty()) env["MORV_SYSTEM_VERSION"] = c.version;
    ExpectQuietSuccess(p.Run(c.args, env));
    EXPECT_EQ(p.Calls().size(), c.runs ? 4u : 0u);
    EXPECT_EQ(morv::test::Exists(p.info_file()), c.runs);
  }
}

TEST(DeviceInfoProbe, LibraryFailuresLeaveTheFileAlone) {
  const struct {
    const char* rules;
    std::vector<std::string> calls;  // call names in order
    bool written;
  } cases[] = {
      {"QLX_Utl_createPrinterAddressFromDeviceURI result=-50\n",
       {"QLX_Utl_createPrinterAddressFromDeviceURI"},
       false},
      {"QLX_Utl_createPrinterAddressFromDeviceURI address=null\n",
       {"QLX_Utl_createPrinterAddressFromDeviceURI"},
       false},
      {"QLX_INF_PrinterTicket result=-3150 ticket=no\n",
       {"QLX_Utl_createPrinterAddressFromDeviceURI", "QLX_INF_PrinterTicket"},
       false},
      {"QLX_Utl_PMTicketToXML result=-108 xml=null\n",
       {"QLX_Utl_createPrinterAddressFromDeviceURI", "QLX_INF_PrinterTicket",
        "QLX_Utl_PMTicketToXML", "QLX_Utl_PMTicketRelease"},
       false},
      // An error code with a ticket: the ticket still counts.
      {"QLX_INF_PrinterTicket result=-3150\n",
       {"QLX_Utl_createPrinterAddressFromDeviceURI", "QLX_INF_PrinterTicket",
        "QLX_Utl_PMTicketToXML", "QLX_Utl_PMTicketRelease"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rules);
    Probe p;
    p.Script(c.rules);
    WriteFile(p.info_file(), "earlier run");
    ExpectQuietSuccess(p.Run({"ipp://127.0.0.1/ipp/print"}));
    std::vector<std::string> names;
    for (const auto& line : p.Calls()) names.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(names, c.calls);
    EXPECT_EQ(ReadFile(p.info_file()), c.written ? Probe::kTicketXml : "earlier run");
  }
}

// Links another user may have left in the world-writable folder are not followed; the other
// things that may be planted there are in the printer-information module's suite.
TEST(DeviceInfoProbe, PlantedFilesAreNeitherFollowedNorTruncated) {
  for (const bool folder_link : {false, true}) {
    SCOPED_TRACE(folder_link ? "the folder is a link" : "the file is a link");
    Probe p;
    const std::string victim = p.root() + "/victim/file";
    WriteFile(victim, "precious");
    morv::test::MakeDirs(p.root() + "/tmp");
    if (folder_link) {
      ASSERT_EQ(symlink((p.root() + "/victim").c_str(), p.info_folder().c_str()), 0);
      // The folder link leads to the victim's folder, where the file would land.
      WriteFile(p.root() + "/victim/TRPrinterInfo.xml", "planted");
    } else {
      morv::test::MakeDirs(p.info_folder(), 01777);
      ASSERT_EQ(symlink(victim.c_str(), p.info_file().c_str()), 0);
    }
    ExpectQuietSuccess(p.Run({"ipp://127.0.0.1/ipp/print"}));
    EXPECT_EQ(ReadFile(victim), "precious");
    if (folder_link) {
      EXPECT_EQ(ReadFile(p.root() + "/victim/TRPrinterInfo.xml"), "planted");
    }
  }
}

TEST(DeviceInfoProbe, ConcurrentRunsLeaveOneWholeFile) {
  Probe p;
  // A large ticket, so the writes of different runs would overlap if they were not serialised.
  std::string xml = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>";
  for (int i = 0; i < 20000; ++i)
    xml += "<key>k" + std::to_string(i) + "</key><integer>1</integer>";
  xml += "</dict></plist>\n";
  WriteFile(p.xml_path(), xml);
  std::vector<std::unique_ptr<morv::test::Process>> runs;
  for (int i = 0; i < 10; ++i) {
    runs.push_back(std::make_unique<morv::test::Process>(morv::test::Program("DeviceInfoProbe"),
                                                         p.Options({"ipp://127.0.0.1/ipp/print"})));
  }
  for (auto& run : runs) {
    const morv::test::Exit e = run->Wait(std::chrono::seconds(60));
    EXPECT_TRUE(e.exited && e.status == 0);
  }
  EXPECT_EQ(ReadFile(p.info_file()), xml);
  struct stat st {};
  ASSERT_EQ(stat(p.info_folder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// The program itself against a printer on loopback that takes the connection and never
// answers: its request gives up at its real silence bound, and no file is written.
TEST(DeviceInfoProbe, PrinterThatNeverAnswersGivesNoTicket) {
  int port = 0;
  const int listener = morv::test::LoopbackListener(&port);
  ASSERT_GE(listener, 0);
  const std::string uri = "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print";
  Probe p;
  morv::test::ProcessOptions o = p.Options({uri});
  o.env.erase("LD_LIBRARY_PATH");
  o.unset_env.push_back("LD_LIBRARY_PATH");
  const auto r =
      morv::test::Run(morv::test::Program("DeviceInfoProbe"), o, "", std::chrono::seconds(60));
  close(listener);
  ExpectQuietSuccess(r);
  EXPECT_FALSE(r.exit.timed_out);
  EXPECT_FALSE(morv::test::Exists(p.info_file()));
}

// A printer whose answer never ends counts as not answering: the request gives up at its size
// bound, and no file is written. (One that never answers, or drips its answer, meets the
// request's silence bound or deadline: ticket_test.cpp, with short ones.)
TEST(DeviceInfoProbe, EndlessAnswerCountsAsNotAnswering) {
  morv::test::EndlessPrinter printer(/*drip=*/false);
  Probe p;
  morv::test::ProcessOptions o = p.Options({printer.uri()});
  o.env.erase("LD_LIBRARY_PATH");
  o.unset_env.push_back("LD_LIBRARY_PATH");
  const auto r =
      morv::test::Run(morv::test::Program("DeviceInfoProbe"), o, "", std::chrono::seconds(60));
  EXPECT_FALSE(r.exit.timed_out);
  ExpectQuietSuccess(r);
  EXPECT_FALSE(morv::test::Exists(p.info_file()));
  // The answer is read up to its bound, not much further.
  EXPECT_GE(printer.sent(), size_t{1} << 20);
  EXPECT_LT(printer.sent(), size_t{64} << 20);
}

// The program itself with its real wait: another process holding the lock delays the write,
// then the file is replaced all the same, readable by its owner only.
TEST(DeviceInfoProbe, LockHeldByAnotherProcessDelaysTheProgramsWriteOnly) {
  Probe p;
  morv::test::MakeDirs(p.info_folder(), 01777);
  WriteFile(p.info_file(), "earlier run");
  ASSERT_EQ(chmod(p.info_file().c_str(), 0644), 0);
  const int fd = open(p.info_file().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const auto r = p.Run({"ipp://127.0.0.1/ipp/print"});
  close(fd);
  EXPECT_FALSE(r.exit.timed_out);
  ExpectQuietSuccess(r);
  EXPECT_EQ(ReadFile(p.info_file()), Probe::kTicketXml);
  struct stat st {};
  ASSERT_EQ(stat(p.info_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Another process holding the lock on the file does not stop the writer for long: past the
// wait it replaces the file all the same, and the new file is readable by its owner only, so
// no other user can open it to hold its lock again. The flow in this process, with a short
// wait (the module's suite holds the lock as another user).
TEST(DeviceInfoProbe, LockHeldByAnotherProcessDelaysTheWriteOnly) {
  morv::test::TempDir root;
  ASSERT_EQ(setenv("MORV_ROOT", root.path().c_str(), 1), 0);
  const std::string folder = root / "tmp/YroTemp";
  const std::string file = folder + "/TRPrinterInfo.xml";
  morv::test::MakeDirs(folder, 01777);
  WriteFile(file, "earlier run");
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const std::string xml = Probe::kTicketXml;
  testing::internal::CaptureStderr();
  morv::deviceprobe::WritePrinterInfo(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(),
                                      std::chrono::milliseconds(200));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  close(fd);
  unsetenv("MORV_ROOT");
  EXPECT_EQ(ReadFile(file), xml);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The file is written only into a folder the printer-information module trusts (its suite
// has every kind of folder); another folder is refused with one message.
TEST(DeviceInfoProbe, FolderAnotherUserControlsIsRefused) {
  const struct {
    const char* what;
    mode_t mode;
    bool written;
  } cases[] = {
      {"own, sticky and writable by all", 01777, true},
      {"own, writable by all without the sticky bit", 0777, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Probe p;
    morv::test::MakeDirs(p.info_folder(), c.mode);
    const auto r = p.Run({"ipp://127.0.0.1/ipp/print"});
    EXPECT_TRUE(r.exit.exited && r.exit.status == 0);
    if (c.written) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(ReadFile(p.info_file()), Probe::kTicketXml);
    } else {
      EXPECT_EQ(r.err, "DeviceInfoProbe: " + p.info_folder() +
                           " belongs to another user or can be written by others without the "
                           "sticky bit; no file was written\n");
      EXPECT_FALSE(morv::test::Exists(p.info_file()));
    }
  }
}

// Names in a folder, "." and ".." left out.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

TEST(DeviceInfoProbe, AFailedWriteKeepsThePreviousFileAndSaysSo) {
  // Files may grow to 4 KiB only; the ticket is larger. SIGXFSZ is ignored, so the write that
  // reaches the limit fails with EFBIG as one on a full disk fails with ENOSPC.
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "an earlier file" : "no earlier file");
    Probe p;
    WriteFile(p.xml_path(), std::string(Probe::kTicketXml) + std::string(20000, '\n'));
    morv::test::MakeDirs(p.info_folder(), 01777);
    if (earlier) WriteFile(p.info_file(), Probe::kTicketXml);
    morv::test::ProcessOptions o =
        p.Options({"-c", "trap '' XFSZ; exec prlimit --fsize=4096 \"$@\"", "sh",
                   morv::test::Program("DeviceInfoProbe"), "ipp://127.0.0.1/ipp/print"});
    const auto r = morv::test::Run("/bin/sh", o, "", std::chrono::seconds(60));
    EXPECT_TRUE(r.exit.exited);
    EXPECT_EQ(r.exit.status, 0);
    EXPECT_NE(
        r.err.find("DeviceInfoProbe: cannot write " + p.info_file() + " (write: File too large); " +
                   (earlier ? "the previous file is kept" : "no file was written")),
        std::string::npos)
        << r.err;
    EXPECT_EQ(Names(p.info_folder()),
              earlier ? std::vector<std::string>{"TRPrinterInfo.xml"} : std::vector<std::string>{});
    if (earlier) {
      EXPECT_EQ(ReadFile(p.info_file()), Probe::kTicketXml);
    }
  }
}

}  // namespace
