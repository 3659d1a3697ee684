// SPDX-License-Identifier: Apache-2.0
// The network test world for tests: a private network and mount namespace with its own system
// bus and avahi-daemon on loopback (scripts/net-world), where tests publish Bonjour services,
// start ippeveprinter and run programs. Needs root.
//
//   morv::test::NetWorld world;                 // starts the world in a fresh temp folder
//   ASSERT_TRUE(world.ok()) << world.error();
//   world.Publish({"-a", "-R", "printer.local", "127.0.0.1"});
//   world.Printer("Office Printer 2", 8631);    // ippeveprinter with tests/network/printer.attrs
//   auto r = world.Run(morv::test::Program("DeviceInfoProbe"), {.args = {"socket://..."}});
//
// The destructor stops every process the world started, each by its pid. Ports are private
// to each world, so parallel tests may use the same ones.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace morv::test {

class NetWorld {
 public:
  NetWorld();
  ~NetWorld();
  NetWorld(const NetWorld&) = delete;
  NetWorld& operator=(const NetWorld&) = delete;

  /// True when the world came up; error() says why not.
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  /// The world's state folder (logs in log/).
  const std::string& dir() const { return dir_.path(); }

  /// avahi-publish with `args` in the background; true once the record is established.
  bool Publish(const std::vector<std::string>& args);
  /// ippeveprinter `name` on 127.0.0.1:`port` (attributes from `attrs`, default the test
  /// printer's); true once it answers IPP at ipp://127.0.0.1:PORT/ipp/print.
  bool Printer(const std::string& name, int port, const std::string& attrs = "");

  /// Runs `program` inside the world to its end (options as for morv::test::Run).
  RunResult Run(const std::string& program, ProcessOptions options,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));
  /// Starts `program` inside the world; the Process's pid is the program's own.
  std::unique_ptr<Process> Start(const std::string& program, ProcessOptions options);

  /// The world's control script.
  static std::string Script();

 private:
  RunResult Control(const std::vector<std::string>& args);

  TempDir dir_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace morv::test
