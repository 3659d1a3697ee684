// SPDX-License-Identifier: Apache-2.0
// The FireWire transport and the message table of the real library, against registry
// fixtures whose data nodes are regular files, FIFOs and a character device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/MORVCommonLib.h"
#include "common/MORVResultCodes.h"
#include "platform/unique_fd.h"
#include "platform/unix_socket.h"
#include "tests/support/files.h"

namespace {

using morv::test::ReadFile;
using morv::test::TempDir;
using morv::test::WriteFile;
namespace codes = morv::codes;
using Clock = std::chrono::steady_clock;

// The class text that marks an entry as a usable printer: fw3 in the first transport test has a
// GUID and a data node but another class, and must stay untouched.
constexpr char kLun[] = "torvins_MORV_iokit_FWPrintClassDriverLUN\n";
// The explicit length of 8 keeps every byte: kGuidB starts with a zero byte, so building it from a
// plain C string would give an empty string.
const std::string kGuidA("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);
const std::string kGuidB("\x00\x0a\x9f\xa0\x05\x50\xe0\x08", 8);

// The text is copied into a std::string before the library's object is released. A code without
// text leaves the pointer null and comes back as "<null>", which keeps it apart from an empty
// text; MORVRelease is then called with null.
std::string Message(int32_t code) {
  MORVStringRef text = nullptr;
  QLX_Msg_GetErrMsg(code, &text, 0);
  std::string out = text ? MORVStringGetCStringPtr(text) : "<null>";
  MORVRelease(reinterpret_cast<MORVTypeRef>(text));
  return out;
}

std::string StatusMessage(uint32_t status) {
  MORVStringRef text = nullptr;
  QLX_Msg_GetPrinterStatusMsg(0, status, &text, 0);
  std::string out = text ? MORVStringGetCStringPtr(text) : "<null>";
  MORVRelease(reinterpret_cast<MORVTypeRef>(text));
  return out;
}

TEST(Messages, EveryReportedCodeHasTextAndOthersNone) {
  // These 15 codes and the 11 from the loop below (10550 to 10560) make 26.
  std::vector<int32_t> known = {111042, -9781, -3150, 10500, 10501, 10502, 10503, 10509,
                                16013,  16115, 10511, 10512, 10513, 10521, 10599};
  for (int32_t c = 10550; c <= 10560; ++c) known.push_back(c);
  for (int32_t code : known) {
    SCOPED_TRACE(code);
    const std::string text = Message(code);
    EXPECT_NE(text, "<null>");
    EXPECT_FALSE(text.empty());
  }
  EXPECT_EQ(Message(111042), "Ready");
  // Several of these sit right beside known codes, so a range drawn too wide shows up: 10504
  // follows 10503, 10549 and 10561 flank the loop's range, and 10598 comes just before 10599.
  for (int32_t code : {0, -50, 10504, 10510, 10549, 10561, 10598, 12345, -1}) {
    EXPECT_EQ(Message(code), "<null>") << code;
  }
  EXPECT_EQ(StatusMessage(1001), "Paper out. Load paper.");
  EXPECT_EQ(StatusMessage(1004), "Ink is low.");
  EXPECT_EQ(StatusMessage(999999), "<null>");
  // 111042 does have a text, so the error can only come from the null output pointer.
  EXPECT_EQ(QLX_Msg_GetErrMsg(111042, nullptr, 0), codes::kParamErr);
}

// A test root whose registry the library reads; each printer gets a data node made by the test.
class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is set before the library starts, so no lookup can reach the machine's own
    // registry. A failed start skips the test body.
    setenv("MORV_ROOT", root_.path().c_str(), 1);
    ASSERT_EQ(IOS_Initialize(), 0);
  }
  void TearDown() override {
    // The library stops while MORV_ROOT still points at the fixture. This also runs after a test
    // that has already called IOS_Terminate itself.
    IOS_Terminate();
    unsetenv("MORV_ROOT");
  }

  std::string Registry() const { return root_ / "run/MORV/IORegistry"; }

  /// Publishes a printer entry (GUID may be empty: none) and returns its data node path.
  std::string Publish(const std::string& device, const std::string& guid) {
    // Only the path of the data node is made up here, not the node itself. Tests rely on that:
    // mkfifo, mknod and bind all fail when the path already exists.
    const std::string lun = Registry() + "/" + device + "/unit0/lun0";
    WriteFile(lun + "/IOClass", kLun);
    WriteFile(Registry() + "/" + device + "/unit0/Printer_Name", device);
    if (!guid.empty()) WriteFile(Registry() + "/" + device + "/GUID", guid);
    return lun + "/data";
  }

  /// A FireWire destination for `guid`.
  struct Destination {
    explicit Destination(const std::string& guid, const char* type = QLX_CONNECTION_FIREWIRE)
        : address(MORVDataCreate(guid.data(), guid.size())) {
      snprintf(record.connectionType, sizeof record.connectionType, "%s", type);
      // The record only borrows the pointer that the address member holds, so a Destination must
      // outlive the calls that use its record.
      record.printerAddress = reinterpret_cast<MORVTypeRef>(address.get());
    }
    morv::Ref<MORVDataRef> address;
    IOS_JobDestination record{};
  };

  /// Opens, sends `data` in one call and closes; the results in order, joined by blanks.
  std::string PrintJob(const std::string& guid, const std::string& data) {
    Destination dest(guid);
    uint32_t handle = 0, status = 0;
    // Nothing stops at a failed open: the send and the close still run with whatever handle came
    // back, so the trace has four numbers in each case.
    std::string trace = std::to_string(IOS_JobOpen(&handle, &dest.record, 0, &status));
    uint32_t count = static_cast<uint32_t>(data.size());
    trace += " " + std::to_string(IOS_JobSend(handle, data.data(), &count, 1, &status));
    // The send rewrites count, so it is added in a statement of its own after the call.
    trace += " " + std::to_string(count);
    trace += " " + std::to_string(IOS_JobClose(handle, 0, &status));
    return trace;
  }

  TempDir root_;
};

TEST_F(Transport, FindsThePrinterByTheGuidOfItsDeviceEntryAndAppends) {
  const std::string a = Publish("fw0", kGuidA);
  const std::string b = Publish("fw1", kGuidB);
  Publish("fw2", "");  // no GUID: never matched
  WriteFile(Registry() + "/fw3/unit0/lun0/IOClass", "SomeOtherLUN\n");
  WriteFile(Registry() + "/fw3/GUID", kGuidB);
  WriteFile(Registry() + "/fw3/unit0/lun0/data", "");
  WriteFile(a, "");
  WriteFile(b, "earlier job|");

  // Open gave 0, send gave 0 and took 14 bytes ("second printer" is 6 + 1 + 7), and close gave 0.
  EXPECT_EQ(PrintJob(kGuidB, "second printer"), "0 0 14 0");
  EXPECT_EQ(ReadFile(b), "earlier job|second printer");
  EXPECT_EQ(ReadFile(a), "");
  EXPECT_EQ(ReadFile(Registry() + "/fw3/unit0/lun0/data"), "");
}

TEST_F(Transport, CarriesRawBytesIntoFifoAndCharacterDevice) {
  // A FIFO larger than its pipe buffer: the transport waits for the reader to make room.
  const std::string fifo = Publish("fw0", kGuidA);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A non-blocking open for reading returns at once although no writer exists yet. The reader has
  // to be there before IOS_JobOpen, which reports a FIFO without one as not ready.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::string job(300000, '\0');
  // i * 7 alone would repeat every 256 bytes and hide a lost or doubled block of that size. The i
  // / 251 term shifts the pattern: byte 0 is 0, but byte 256 is 1792 + 1, which wraps to 1.
  for (size_t i = 0; i < job.size(); ++i) job[i] = static_cast<char>(i * 7 + i / 251);
  Destination dest(kGuidA);
  uint32_t handle = 0, status = 0, count = static_cast<uint32_t>(job.size());
  ASSERT_EQ(IOS_JobOpen(&handle, &dest.record, 0, &status), 0);
  std::string got;
  // The thread starts only after the open has succeeded, because a read on a FIFO without a writer
  // returns 0 and would end the loop at once.
  std::thread drain([&] {  // reads until the transport closes its end
    // Clearing O_NONBLOCK makes the reads wait for data instead of spinning on errors.
    fcntl(reader, F_SETFL, 0);
    char buf[4096];
    for (ssize_t n; (n = read(reader, buf, sizeof buf)) != 0;) {
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    close(reader);
  });
  // The checks from here to the join are EXPECT, not ASSERT: an early return would destroy a
  // thread that is still joinable and end the whole process.
  EXPECT_EQ(IOS_JobSend(handle, job.data(), &count, 1, &status), 0);
  EXPECT_EQ(count, job.size());
  EXPECT_EQ(IOS_JobClose(handle, 0, &status), 0);
  drain.join();
  // Comparing inside EXPECT_TRUE keeps 300000 raw bytes out of the failure message.
  EXPECT_TRUE(got == job);

  // The character device is the null device, made in the registry (needs root, as CI runs).
  const std::string dev = Publish("fw1", kGuidB);
  ASSERT_EQ(mknod(dev.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << strerror(errno);
  EXPECT_EQ(PrintJob(kGuidB, std::string(70000, 'x')), "0 0 70000 0");
}

TEST_F(Transport, AbsentOrUnreadyPrinterWaitsAboutASecondThenRecoverable) {
  Destination dest(kGuidA);
  uint32_t handle = 0, status = 0;
  // The cases share one registry and build on each other, so their order matters: the FIFO of the
  // last case goes into the fw1 entry that the case before it published.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int16_t expected;
  } cases[] = {
      {"no registry at all", [] {}, codes::kPrinterNotFound},
      {"another printer only", [&] { WriteFile(Publish("fw0", kGuidB), ""); },
       codes::kPrinterNotFound},
      {"entry without data node", [&] { Publish("fw1", kGuidA); }, codes::kPrinterNotReady},
      {"FIFO without reader",
       [&] { ASSERT_EQ(mkfifo((Registry() + "/fw1/unit0/lun0/data").c_str(), 0600), 0); },
       codes::kPrinterNotReady},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An ASSERT inside an arrange function leaves only that function; the loop goes on.
    c.arrange();
    const auto start = Clock::now();
    EXPECT_EQ(IOS_JobOpen(&handle, &dest.record, 0, &status), c.expected);
    // The bound is a little under a second to leave room for timing. There is no upper bound.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(handle, 0u);
  }
}

TEST_F(Transport, RefusesBadDestinationsAndHandles) {
  // A printer with this GUID is ready, so the refusals below come from the destination or the
  // handle and not from a missing printer.
  WriteFile(Publish("fw0", kGuidA), "");
  uint32_t handle = 0, status = 0, count = 1;
  Destination network(kGuidA, QLX_CONNECTION_NETWORK);
  EXPECT_EQ(IOS_JobOpen(&handle, &network.record, 0, &status), codes::kUnsupportedConnection);
  // Seven bytes, one short of a GUID.
  Destination short_address(kGuidA.substr(0, 7));
  EXPECT_EQ(IOS_JobOpen(&handle, &short_address.record, 0, &status), codes::kBadPrinterAddress);
  // count goes in as 1 and must come back as 0, since nothing was sent.
  EXPECT_EQ(IOS_JobSend(12345, "x", &count, 1, &status), codes::kBadJobHandle);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(IOS_JobClose(12345, 0, &status), codes::kBadJobHandle);
  IOS_Terminate();
  Destination dest(kGuidA);
  EXPECT_EQ(IOS_JobOpen(&handle, &dest.record, 0, &status), codes::kNotInitialized);
}

TEST_F(Transport, SixteenJobsAtMostAndOneFramedJobPerPrinter) {
  // A regular-file node takes several jobs at once, up to the limit.
  WriteFile(Publish("fw0", kGuidA), "");
  Destination raw(kGuidA);
  uint32_t handle = 0, status = 0;
  std::vector<uint32_t> handles;
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(IOS_JobOpen(&handle, &raw.record, 0, &status), 0) << i;
    handles.push_back(handle);
  }
  EXPECT_EQ(IOS_JobOpen(&handle, &raw.record, 0, &status), codes::kTooManyJobs);
  // handle still held the sixteenth job's value, so the failed open must have cleared it.
  EXPECT_EQ(handle, 0u);
  // Closing all sixteen makes room for the framed job below.
  for (const uint32_t h : handles) EXPECT_EQ(IOS_JobClose(h, 0, &status), 0);

  // A printer on a socket that grants the open: a second open of it is refused.
  const std::string node = Publish("fw1", kGuidB);
  morv::platform::UniqueFD folder;
  sockaddr_un addr;
  ASSERT_EQ(morv::platform::UnixSocketAddress(node, &folder, &addr), 0);
  morv::platform::UniqueFD listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening before the open lets the connection queue up even if the printer thread has not
  // reached accept yet.
  ASSERT_EQ(listen(listener.get(), 4), 0);
  std::string heard;
  std::thread printer([&] {
    morv::platform::UniqueFD host(accept(listener.get(), nullptr, nullptr));
    char buf[64];
    ASSERT_EQ(read(host.get(), buf, 5), 5);  // the open
    heard.assign(buf, 5);
    // The reply is one letter and two groups of four bytes, 9 in all. The client's open is
    // shorter: a letter and four zero bytes.
    const char granted[] = {'J', 0, 0, 0, 4, 0, 0, 0, 1};
    ASSERT_EQ(write(host.get(), granted, sizeof granted), 9);
    for (ssize_t n; (n = read(host.get(), buf, sizeof buf)) > 0;) heard.append(buf, n);
  });
  Destination framed(kGuidB);
  ASSERT_EQ(IOS_JobOpen(&handle, &framed.record, 0, &status), 0);
  uint32_t second = 0;
  EXPECT_EQ(IOS_JobOpen(&second, &framed.record, 0, &status), codes::kJobAlreadyOpen);
  EXPECT_EQ(second, 0u);
  // Closing with 1 instead of 0 is what sends the second message, the one starting with A. The end
  // of the connection then lets the printer thread finish.
  EXPECT_EQ(IOS_JobClose(handle, 1, &status), 0);
  printer.join();
  // The length of 10 is needed because the text holds zero bytes. heard belongs to the printer
  // thread until the join.
  EXPECT_EQ(heard, std::string("O\0\0\0\0A\0\0\0\0", 10)) << "open, then abort";
}

// A signal handler must be a plain function, so its lambda can capture nothing and the counter has
// to be global.
std::atomic<int> g_sigpipes{0};

TEST_F(Transport, ReaderLeavingMidJobRaisesSigpipeAndLosesTheConnection) {
  struct sigaction action {};
  struct sigaction old {};
  // Without a handler, SIGPIPE would by default kill the test process.
  action.sa_handler = [](int) { ++g_sigpipes; };
  sigaction(SIGPIPE, &action, &old);

  const std::string fifo = Publish("fw0", kGuidA);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Destination dest(kGuidA);
  uint32_t handle = 0, status = 0;
  ASSERT_EQ(IOS_JobOpen(&handle, &dest.record, 0, &status), 0);
  // The reader leaves only after the open has succeeded, so it is the send that meets the broken
  // pipe.
  close(reader);
  const std::string block(65535, 'z');
  uint32_t count = static_cast<uint32_t>(block.size());
  EXPECT_EQ(IOS_JobSend(handle, block.data(), &count, 0, &status), codes::kConnectionLost);
  EXPECT_EQ(count, 0u);
  EXPECT_GE(g_sigpipes.load(), 1);
  // Closing still succeeds after the connection is lost, so the job can be given up normally.
  EXPECT_EQ(IOS_JobClose(handle, 1, &status), 0);
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(LibraryObjects, OutOfMemoryGivesNullAndThrowsNothing) {
  // An allocation no machine can satisfy; the bytes are never read when it fails.
  const char byte = 'x';
  EXPECT_EQ(MORVDataCreate(&byte, size_t{1} << 62), nullptr);
  // A small request after the failed one shows that the library still works.
  morv::Ref<MORVDataRef> one(MORVDataCreate(&byte, 1));
  ASSERT_TRUE(one);
  EXPECT_EQ(MORVDataGetLength(one.get()), 1u);
  EXPECT_EQ(*MORVDataGetBytePtr(one.get()), 'x');
}

}  // namespace

// Huge requests must fail as out of memory, not stop the sanitized test.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
