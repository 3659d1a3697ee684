// SPDX-License-Identifier: Apache-2.0
// The running processes, from /proc.
#include "platform/process_list.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>

namespace morv::platform {

namespace {

// Each Next call picks up the directory stream where the last one stopped and moves on until a
// numeric entry has a readable exe link. It then fills the caller's struct, taking the signature
// from the bundle around that executable through a map kept for the life of the walk.
constexpr char kProcFolder[] = "/proc";

/// The pid a /proc entry names, or 0 for the other entries.
pid_t PidOfEntry(const char* name) {
  pid_t pid = 0;
  const char* end = name + std::strlen(name);
  auto [ptr, ec] = std::from_chars(name, end, pid);
  // Requiring ptr == end rejects names with trailing text: "12a" parses as 12 but gives 0.
  return (ec == std::errc() && ptr == end && pid > 0) ? pid : 0;
}

}  // namespace

ProcessWalk::ProcessWalk() : proc_(::opendir(kProcFolder)) {}

bool ProcessWalk::Next(ProcessInfo* info) {
  if (!proc_) return false;
  while (dirent* entry = ::readdir(proc_.get())) {
    const pid_t pid = PidOfEntry(entry->d_name);
    if (pid == 0) continue;
    char link[64];
    std::snprintf(link, sizeof link, "%s/%d/exe", kProcFolder, static_cast<int>(pid));
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) continue;

    info->pid = pid;
    info->executable_path.assign(target, static_cast<size_t>(n));
    info->signature.reset();
    std::string bundle_path;
    if (EnclosingApplicationBundle(info->executable_path, &bundle_path)) {
      auto known = creators_.find(bundle_path);
      if (known == creators_.end()) {
        std::optional<Bundle> bundle = Bundle::Open(bundle_path);
        // Only a bundle that opens is remembered; one that fails is tried again for its next
        // process.
        if (bundle) known = creators_.emplace(bundle_path, bundle->package_info().creator).first;
      }
      if (known != creators_.end()) info->signature = known->second;
    }
    return true;
  }
  return false;
}

}  // namespace morv::platform
