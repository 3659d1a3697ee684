// SPDX-License-Identifier: Apache-2.0
// The real AddressInfoProbe and the real library against ippeveprinter on loopback, inside the
// network world (needs root). Under the sanitizer build the leak checker also proves that the
// ticket is released on both paths: a ticket left over would change the exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/network/networld.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

constexpr int kPrinterPort = 8631;
constexpr int kClosedPort = 8632;  // nothing listens there inside the world

// Standard Base64 of `bytes`, as `base64 -w0` writes it.
std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8 | uint8_t(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  if (i + 1 == bytes.size()) {
    const uint32_t v = uint8_t(bytes[i]) << 16;
    out += std::string{kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8;
    out +=
        std::string{kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

// Get-Printer-Attributes requests the world's printers have answered so far (their logs).
int PrinterRequests(const std::string& world_dir) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(world_dir + "/log")) {
    if (entry.path().filename().string().rfind("printer-", 0) != 0) continue;
    std::istringstream log(morv::test::ReadFile(entry.path()));
    for (std::string line; std::getline(log, line);) {
      if (line.find("Get-Printer-Attributes") != std::string::npos) ++count;
    }
  }
  return count;
}

std::string PrintURI(int port) {
  return "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print";
}

TEST(AddressProbeNetwork, TicketFromARealPrinter) {
  if (geteuid() != 0) GTEST_SKIP() << "the network world needs root";
  morv::test::NetWorld world;
  ASSERT_TRUE(world.ok()) << world.error();
  ASSERT_TRUE(world.Printer("Address Probe Printer", kPrinterPort)) << world.error();

  const struct {
    std::string address;  // bytes before Base64
    std::string type;
    int status;
    int requests;  // how many the printer sees
  } table[] = {
      {PrintURI(kPrinterPort), "Network", 0, 1},
      {PrintURI(kClosedPort), "Network", 10, 0},
      {"", "Network", 10, 0},
      {std::string("\x01\x23\x45\x67\x89\xab\xcd\xef", 8), "FireWire", 10, 0},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.type + " " + c.address);
    const int before = PrinterRequests(world.dir());
    morv::test::ProcessOptions o;
    o.args = {"-p", "-a", Base64(c.address), "-c", c.type};
    o.unset_env = {"LD_LIBRARY_PATH"};
    // A generous guard against a hang; the library bounds its own waits.
    const morv::test::RunResult r =
        world.Run(morv::test::Program("AddressInfoProbe"), o, std::chrono::seconds(60));
    ASSERT_FALSE(r.exit.timed_out);
    ASSERT_TRUE(r.exit.exited) << "signal " << r.exit.signal;
    EXPECT_EQ(r.exit.status, c.status) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(PrinterRequests(world.dir()) - before, c.requests);
  }
}

}  // namespace
