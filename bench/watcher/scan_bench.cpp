// SPDX-License-Identifier: Apache-2.0
// One scan of a spool folder full of handled PDFs against the floor: a bare loop of readdir
// (its entry type) and one attribute read per file relative to the folder. Usage:
// watcher_scan_bench [FILES] [ROUNDS]
// Prints the median time of each and their ratio.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "HandoffWatcher/SerchPDFFile.h"
#include "common/paths.h"

namespace {

constexpr const char* kFinderInfo = "user.com.apple.FinderInfo";

// The folder read the way any scan must read it, with nothing else done: the names and types
// readdir gives, and the Finder information of each file looked up relative to the folder.
size_t BareLoop(const std::string& folder) {
  size_t marked = 0;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  const int home = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fchdir(dirfd(dir)) != 0) return 0;
  while (const dirent* ent = readdir(dir)) {
    if (ent->d_type != DT_REG) continue;
    unsigned char info[32];
    if (lgetxattr(ent->d_name, kFinderInfo, info, sizeof info) == 32 && (info[9] & 0x0E) == 0x0C) {
      ++marked;
    }
  }
  if (fchdir(home) != 0) return 0;
  close(home);
  closedir(dir);
  return marked;
}

double MedianMs(int rounds, const std::function<void()>& run) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;

  char root_template[] = "/tmp/watcher-bench.XXXXXX";
  if (mkdtemp(root_template) == nullptr) return 1;
  const std::string root = root_template;
  setenv("MORV_ROOT", root.c_str(), 1);
  const std::string folder = morv::paths::PreviewSpoolFolder();
  std::filesystem::create_directories(folder);

  // Handled PDFs: complete, each carrying label colour 6.
  unsigned char info[32] = {'P', 'D', 'F', ' '};
  info[9] = 0x0C;
  const std::string pdf = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n";
  for (int i = 0; i < files; ++i) {
    const std::string path = folder + "job-" + std::to_string(i) + ".pdf";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, pdf.data(), pdf.size()) != static_cast<ssize_t>(pdf.size()) ||
        fsetxattr(fd, kFinderInfo, info, sizeof info, 0) != 0) {
      perror(path.c_str());
      return 1;
    }
    close(fd);
  }

  size_t marked = BareLoop(folder);  // warm the caches for both
  int scan_result = morv::watcher::SerchPDFFile();
  double bare = 0, scan = 0;
  // Interleaved so both see the same machine load.
  for (int r = 0; r < 3; ++r) {
    bare += MedianMs(rounds, [&] { marked = BareLoop(folder); });
    scan += MedianMs(rounds, [&] { scan_result = morv::watcher::SerchPDFFile(); });
  }
  bare /= 3;
  scan /= 3;
  std::printf("files %d (marked %zu), scan result %d\n", files, marked, scan_result);
  std::printf("floor readdir+getxattr:      %.2f ms\n", bare);
  std::printf("SerchPDFFile:                %.2f ms\n", scan);
  std::printf("ratio: %.2f\n", scan / bare);
  std::filesystem::remove_all(root);
  return scan_result == 0 && static_cast<int>(marked) == files ? 0 : 1;
}
