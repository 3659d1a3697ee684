// SPDX-License-Identifier: Apache-2.0
// Runs the real morvbe job path against the scripted library double.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace morv::test::backend {

inline constexpr char kDeviceURI[] = "morvbe://Plotter (FW)/08e05005a09f0a00/?fw";

/// The normal-state line, as the double words its message.
inline const std::string kReadyLine = "INFO:  err 111042";

/// One job run's world: a temp folder with the double's script, log and data files.
class Job {
 public:
  explicit Job(const std::string& script = "") { morv::test::WriteFile(dir_ / "script", script); }

  /// Options for a job run: device URI as argument 0, five job arguments, the double loaded.
  morv::test::ProcessOptions Options(const std::string& uri = kDeviceURI) const {
    morv::test::ProcessOptions options;
    options.argv0 = uri;
    options.args = {"42", "user", "title", "1", ""};
    options.env = {{"LD_LIBRARY_PATH", morv::test::FakeLibDir()},
                   {"MORV_FAKELIB_SCRIPT", dir_ / "script"},
                   {"MORV_FAKELIB_LOG", dir_ / "log"},
                   {"MORV_FAKELIB_DATA", dir_ / "data"}};
    options.unset_env = {"MORV_FAKELIB_LONGMSG"};
    return options;
  }

  /// Runs the job to its end with `input` on standard input.
  morv::test::RunResult Run(const std::string& input) const {
    return morv::test::Run(morv::test::Program("morvbe"), Options(), input);
  }

  /// Runs the job to its end with `input`; it must exit with `status`.
  morv::test::RunResult RunExpecting(const std::string& input, int status) const {
    morv::test::RunResult run = Run(input);
    EXPECT_TRUE(run.exit.exited) << "the backend did not exit";
    if (run.exit.exited) {
      EXPECT_EQ(run.exit.status, status);
    }
    return run;
  }

  /// The calls logged so far, notes left out.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::istringstream log(morv::test::ReadFile(dir_ / "log"));
    for (std::string line; std::getline(log, line);) {
      if (!line.empty() && line[0] != '#') calls.push_back(line);
    }
    return calls;
  }

  /// The logged calls of one name.
  std::vector<std::string> Calls(const std::string& name) const {
    std::vector<std::string> matching;
    for (auto& call : Calls()) {
      if (call.rfind(name + " ", 0) == 0 || call == name) matching.push_back(call);
    }
    return matching;
  }

  /// True once the log holds a line starting with `prefix`.
  bool Logged(const std::string& prefix) const {
    std::istringstream log(morv::test::ReadFile(dir_ / "log"));
    for (std::string line; std::getline(log, line);) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  std::string Data() const { return morv::test::ReadFile(dir_ / "data"); }
  std::string LogPath() const { return dir_ / "log"; }

 private:
  morv::test::TempDir dir_;
};

/// The lines of a text, without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

/// The message lines of a backend's standard error: its lines without the "STATE:" lines.
inline std::vector<std::string> MessageLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string& line : Lines(text)) {
    if (!line.starts_with("STATE: ")) lines.push_back(std::move(line));
  }
  return lines;
}

/// The "STATE:" lines of a backend's standard error.
inline std::vector<std::string> StateLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string& line : Lines(text)) {
    if (line.starts_with("STATE: ")) lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace morv::test::backend
