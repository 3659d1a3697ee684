// SPDX-License-Identifier: Apache-2.0
// A test root for the preview path (MORV_ROOT): the spool folder, the launcher path and the
// installation folder; the Finder information of spooled files; the launcher stand-in's
// record (tests/watcher/record_launch.cpp).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace morv::test {

inline constexpr char kFinderInfoAttribute[] = "user.com.apple.FinderInfo";

/// One "name='value'" pair of a CUPS option string.
std::string Opt(const std::string& key, const std::string& value);

/// The 32 bytes of Finder information: type and creator from byte 0, big-endian flags at bytes
/// 8-9, and byte 20 (which a change of the flags must keep).
std::string FinderBytes(const std::string& type_creator, uint16_t flags, uint8_t byte20 = 0);
/// Sets the file's Finder information attribute to `info` (any size); false on failure.
bool SetFinderInfo(const std::string& path, const std::string& info);
/// The file's Finder information, "" when it has none (a link's own, not its target's).
std::string FinderInfoOf(const std::string& path);
/// True when the file carries the handled mark: label colour 6.
bool HasHandledMark(const std::string& path);

/// One run of the launcher stand-in: its whole command line, and whether it ran to its end.
struct LauncherRun {
  std::vector<std::string> args;
  bool ended = false;
};
/// Every run in the stand-in's record file, in order.
std::vector<LauncherRun> ReadLauncherRuns(const std::string& record);

/// The pid of the first "started" line of the preview application stand-in's record, or 0.
pid_t ApplicationStartedPid(const std::string& record);

/// True once the watcher is done with job `base` in `spool`: the option file is gone and the
/// PDF carries its Finder information. The watcher removes the one before it writes the
/// other, so a test that saw only the first could still look before the second.
bool HandedOff(const std::string& spool, const std::string& base);

/// A fresh test root, removed with everything in it when the owner goes.
class PreviewRoot {
 public:
  PreviewRoot();

  const std::string& root() const { return root_; }
  /// The spool folder, with its final "/".
  const std::string& spool() const { return spool_; }
  /// The path at which HandoffWatcher starts the launcher.
  const std::string& launcher() const { return launcher_; }
  /// spool() + name
  std::string operator/(const std::string& name) const { return spool_ + name; }

  bool MakeSpool() const;
  bool MakeInstallationFolder() const;
  /// Puts `program` at the launcher path: a copy, or a symbolic link to it.
  bool InstallLauncher(const std::string& program, bool link) const;
  /// Writes a file into the spool folder; false on failure.
  bool Put(const std::string& name, const std::string& content) const;

 private:
  TempDir dir_;
  std::string root_;
  std::string spool_;
  std::string launcher_;
};

}  // namespace morv::test
