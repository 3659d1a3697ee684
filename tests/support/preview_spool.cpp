// SPDX-License-Identifier: Apache-2.0
#include "tests/support/preview_spool.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "common/paths.h"

namespace morv::test {

std::string Opt(const std::string& key, const std::string& value) {
  return key + "='" + value + "'";
}

std::string FinderBytes(const std::string& type_creator, uint16_t flags, uint8_t byte20) {
  std::string info(32, '\0');
  info.replace(0, type_creator.size(), type_creator);
  // The high byte goes first: flags 0x010C store 0x01 at byte 8 and 0x0C at byte 9.
  info[8] = static_cast<char>(flags >> 8);
  info[9] = static_cast<char>(flags & 0xFF);
  info[20] = static_cast<char>(byte20);
  return info;
}

bool SetFinderInfo(const std::string& path, const std::string& info) {
  return setxattr(path.c_str(), kFinderInfoAttribute, info.data(), info.size(), 0) == 0;
}

std::string FinderInfoOf(const std::string& path) {
  char buffer[64];
  const ssize_t n = lgetxattr(path.c_str(), kFinderInfoAttribute, buffer, sizeof buffer);
  // An attribute longer than the 64-byte buffer makes the call fail, so it reads as "" just like a
  // missing one.
  return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

bool HasHandledMark(const std::string& path) {
  const std::string info = FinderInfoOf(path);
  // The label colour sits in bits 1 to 3 of the low flag byte, so colour 6 is 6 << 1 = 0x0C. The
  // mask 0x0E leaves other flags out of the comparison.
  return info.size() == 32 && (static_cast<uint8_t>(info[9]) & 0x0E) == 0x0C;
}

std::vector<LauncherRun> ReadLauncherRuns(const std::string& record) {
  // NUL-terminated fields: "BEGIN", the argument count, each argument; "END" once it ended.
  const std::string data = ReadFile(record);
  std::vector<std::string> fields;
  size_t start = 0;
  // Only fields closed by a NUL are taken, so a field still being written at the end of the record
  // is left out.
  for (size_t end; (end = data.find('\0', start)) != std::string::npos; start = end + 1) {
    fields.push_back(data.substr(start, end - start));
  }
  std::vector<LauncherRun> runs;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] != "BEGIN" || i + 1 >= fields.size()) continue;
    LauncherRun run;
    const size_t count = std::stoul(fields[i + 1]);
    for (size_t k = 0; k < count && i + 2 + k < fields.size(); ++k) {
      run.args.push_back(fields[i + 2 + k]);
    }
    // For the fields BEGIN, 2, a, b, END with BEGIN at 0, next is 0 + 2 + 2 = 4, which holds END.
    // A run still in progress has no such field and keeps ended false.
    const size_t next = i + 2 + count;
    run.ended = next < fields.size() && fields[next] == "END";
    runs.push_back(run);
  }
  return runs;
}

// Members are initialised in declaration order, so dir_ has made its folder before root_ copies
// the path and the other two build on it.
PreviewRoot::PreviewRoot()
    : root_(dir_.path()),
      spool_(root_ + std::string(paths::kPreviewSpoolFolder)),
      launcher_(root_ + std::string(paths::kPreviewLauncher)) {}

bool PreviewRoot::MakeSpool() const {
  return MakeDirs(spool_);
}

bool PreviewRoot::MakeInstallationFolder() const {
  return MakeDirs(root_ + std::string(paths::kInstallationFolder));
}

bool PreviewRoot::InstallLauncher(const std::string& program, bool link) const {
  if (!MakeDirs(std::filesystem::path(launcher_).parent_path())) return false;
  std::error_code ec;
  if (link) {
    std::filesystem::create_symlink(program, launcher_, ec);
  } else {
    std::filesystem::copy_file(program, launcher_, ec);
  }
  return !ec;
}

bool PreviewRoot::Put(const std::string& name, const std::string& content) const {
  return WriteFile(spool_ + name, content);
}

pid_t ApplicationStartedPid(const std::string& record) {
  const std::string text = ReadFile(record);
  const size_t line = text.find("\"event\":\"started\"");
  if (line == std::string::npos) return 0;
  const size_t pid = text.find("\"pid\":", line);
  // The search starts at the event, so the pid must follow it in the text; 6 is the length of
  // "pid": with its quotes and colon.
  return pid == std::string::npos ? 0 : static_cast<pid_t>(std::stol(text.substr(pid + 6)));
}

bool HandedOff(const std::string& spool, const std::string& base) {
  char info[32];
  // The size must be exactly 32 bytes; a missing or longer attribute makes getxattr return -1,
  // which does not match.
  return !Exists(spool + base + ".plist") &&
         getxattr((spool + base + ".pdf").c_str(), kFinderInfoAttribute, info, sizeof info) ==
             sizeof info;
}

}  // namespace morv::test
