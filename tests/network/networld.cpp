// SPDX-License-Identifier: Apache-2.0
#include "tests/network/networld.h"

namespace morv::test {

// Each operation on the world is one run of a control script, given a subcommand, the world's
// folder and any further arguments. The constructor starts the world and the destructor stops it.
// A failed start, publish or printer call leaves its text in error_, which a later success does
// not clear.
std::string NetWorld::Script() {
  return SourceDir() + "/scripts/net-world";
}

RunResult NetWorld::Control(const std::vector<std::string>& args) {
  ProcessOptions options;
  options.args = args;
  return morv::test::Run(Script(), options, "", std::chrono::seconds(60));
}

NetWorld::NetWorld() {
  const RunResult r = Control({"start", dir()});
  ok_ = r.exit.exited && r.exit.status == 0;
  if (!ok_) error_ = "net-world start failed: " + r.err;
}

// Stops even a world whose start failed. The folder member is destroyed only after this body, so
// its path still holds here.
NetWorld::~NetWorld() {
  Control({"stop", dir()});
}

bool NetWorld::Publish(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"publish", dir()};
  all.insert(all.end(), args.begin(), args.end());
  const RunResult r = Control(all);
  if (r.exit.exited && r.exit.status == 0) return true;
  error_ = "net-world publish failed: " + r.err;
  return false;
}

bool NetWorld::Printer(const std::string& name, int port, const std::string& attrs) {
  std::vector<std::string> all = {"printer", dir(), name, std::to_string(port)};
  // Left out when empty, so that the script sees no fourth argument.
  if (!attrs.empty()) all.push_back(attrs);
  const RunResult r = Control(all);
  if (r.exit.exited && r.exit.status == 0) return true;
  error_ = "net-world printer failed: " + r.err;
  return false;
}

RunResult NetWorld::Run(const std::string& program, ProcessOptions options,
                        std::chrono::milliseconds timeout) {
  // Program "P" with the argument "a" becomes run, folder, P, a; the other options go to the
  // script's own process.
  std::vector<std::string> args = {"run", dir(), program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  options.args = std::move(args);
  return morv::test::Run(Script(), std::move(options), "", timeout);
}

std::unique_ptr<Process> NetWorld::Start(const std::string& program, ProcessOptions options) {
  std::vector<std::string> args = {"run", dir(), program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  options.args = std::move(args);
  // Returns without waiting for the program to end; the caller owns the Process.
  return std::make_unique<Process>(Script(), std::move(options));
}

}  // namespace morv::test
