// SPDX-License-Identifier: Apache-2.0
// Runs the real programs as processes: arguments, environment, standard streams, exit status,
// signals. Output is collected on background threads so a chatty child never blocks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morv::test {

/// Where the build put things (set by CMake).
std::string SourceDir();
std::string BinDir();
std::string LibDir();
/// Folder holding the scripted test double of libMORVCommonLib.so.
std::string FakeLibDir();
/// Path of a built program: BinDir()/name.
std::string Program(const std::string& name);

struct ProcessOptions {
  std::vector<std::string> args;           ///< arguments after argv[0]
  std::optional<std::string> argv0;        ///< argv[0]; the program path when unset
  std::map<std::string, std::string> env;  ///< set on top of the inherited environment
  std::vector<std::string> unset_env;      ///< removed from the environment
  std::optional<std::string> stdin_file;   ///< standard input from this file
  bool stdin_pipe = false;                 ///< standard input from a pipe (Write/CloseStdin)
  std::string cwd;                         ///< working folder; inherited when empty
  bool new_process_group = true;           ///< so Kill() reaches the whole tree
};

/// The outcome of a finished process.
struct Exit {
  bool exited = false;  ///< ended by exit
  int status = -1;      ///< exit status when exited
  int signal = 0;       ///< terminating signal otherwise
  bool timed_out = false;
};

/// One child process.
class Process {
 public:
  Process(const std::string& program, ProcessOptions options);
  ~Process();  // kills (SIGKILL to the group) and reaps a child still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  /// Writes to the child's standard input pipe; false on error (EPIPE included).
  bool WriteStdin(const void* data, size_t size);
  bool WriteStdin(const std::string& data) { return WriteStdin(data.data(), data.size()); }
  void CloseStdin();
  /// Sends `sig` to the child (not its group).
  void Signal(int sig);
  /// Waits up to `timeout`; on time-out kills the group and reports timed_out.
  Exit Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  /// True while the child has not been reaped and has not ended.
  bool Running();
  /// Output collected so far.
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  pid_t pid_ = -1;
};

/// Result of Run: exit plus all output.
struct RunResult {
  Exit exit;
  std::string out;
  std::string err;
};

/// Runs a program to its end with `input` on standard input (through a pipe).
RunResult Run(const std::string& program, ProcessOptions options, const std::string& input = "",
              std::chrono::milliseconds timeout = std::chrono::seconds(60));

/// Polls `pred` every 10 ms until it holds or `timeout` passes; its last value.
bool WaitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace morv::test
