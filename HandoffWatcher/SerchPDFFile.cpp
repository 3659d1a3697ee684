// SPDX-License-Identifier: Apache-2.0
#include "HandoffWatcher/SerchPDFFile.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "HandoffWatcher/LauncherUnit.h"
#include "common/paths.h"
#include "common/preview_options.h"
#include "common/utf8.h"
#include "platform/catalog.h"
#include "platform/cups_options.h"
#include "platform/run_loop.h"
#include "platform/small_file.h"
#include "platform/unique_fd.h"

namespace morv::watcher {

namespace catalog = platform::catalog;

namespace {

// Catalog entries fetched per batch.
constexpr size_t kBatchSize = 10;

// A PDF counts as complete when it starts with kPDFHead and "%%EOF" occurs within its last
// kTailSize bytes (read as text that ends at the last byte or at an earlier zero byte).
constexpr int64_t kTailSize = 7;
constexpr std::string_view kPDFHead = "%PDF";
constexpr const char* kEOFMarker = "%%EOF";

// Type and creator of a file that is still being copied.
constexpr std::string_view kCopyingTypeCreator = "brokMACS";

// The handled mark: label colour 6 in the Finder flags' colour field.
constexpr uint16_t kHandledColor = 0x000C;
constexpr uint16_t kKeepAllButColor = 0xFFF1;

constexpr std::string_view kPDFEnding = ".pdf";
constexpr std::string_view kOptionFileEnding = ".plist";

// Option files larger than this are not read: an option string is a few KiB, and the
// launcher's exec refuses a single argument above 128 KiB anyway.
constexpr size_t kMaxOptionFileSize = 256 * 1024;

// The kernel's limit on one argument of exec, its final zero included (MAX_ARG_STRLEN).
constexpr size_t kMaxArgumentSize = 32 * 4096;
// How often the launcher's end is polled for where no process descriptor is available.
constexpr std::chrono::milliseconds kChildPollInterval(50);

using platform::CupsOptions;

// A PDF as the scan saw it: device, inode and change time. A file rewritten or replaced under
// the same name gets another identity.
using FileIdentity = std::tuple<dev_t, ino_t, int64_t, int64_t>;

FileIdentity IdentityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// PDFs handed off in this run whose mark could not be set, with the number of the last scan
// that saw them; they are never handed off again. Entries a complete scan no longer saw are
// dropped.
std::map<FileIdentity, uint64_t> g_unmarkable;
uint64_t g_scan_number = 0;

// `text` with control characters and bytes that are not UTF-8 replaced, for one line on
// standard error.
std::string Printable(std::string_view text) {
  return TerminalText(text);
}

// Candidate tests on the catalog information alone; false passes the entry over. `pending`
// is set for a file still being copied.
bool IsCandidate(const catalog::CatalogEntry& entry, bool* pending) {
  if (entry.node_flags & catalog::kNodeIsDirectory) return false;
  // Finder information we cannot read says nothing about the file: leave it alone.
  if (entry.finder_info_error != 0) return false;
  const uint16_t flags = catalog::FinderFlags(entry.finder_info);
  if (flags & catalog::kFinderFlagInvisible) return false;
  const std::string_view type_creator(reinterpret_cast<const char*>(entry.finder_info.data()),
                                      kCopyingTypeCreator.size());
  if (type_creator == kCopyingTypeCreator) {
    *pending = true;
    return false;
  }
  if ((flags & catalog::kFinderFlagColorMask) == kHandledColor) return false;
  return true;
}

// What the completeness tests found.
enum class Completeness {
  kComplete,
  kUnfinished,  // may still become complete as it is written: too short, or head without end
  kNotPDF,      // another head: only a rewrite, which a folder event reports, changes that
};

// Completeness tests on the open data fork: length, head and tail.
Completeness CheckCompleteness(const catalog::Fork& fork) {
  int64_t size = 0;
  if (fork.Size(&size) != 0 || size < kTailSize) return Completeness::kUnfinished;

  char head[kPDFHead.size()];
  if (fork.Read(catalog::ForkPosition::kFromStart, 0, head, sizeof head) != 0) {
    return Completeness::kUnfinished;
  }
  if (std::string_view(head, sizeof head) != kPDFHead) return Completeness::kNotPDF;

  char tail[kTailSize + 1] = {};
  if (fork.Read(catalog::ForkPosition::kFromEnd, -kTailSize, tail, kTailSize) != 0) {
    return Completeness::kUnfinished;
  }
  return std::strstr(tail, kEOFMarker) != nullptr ? Completeness::kComplete
                                                  : Completeness::kUnfinished;
}

// True when a data fork that could not be opened may open later without any folder event:
// not for a file that is gone, not permitted (a change of mode is an event), a link or no
// regular file.
bool OpenMayPassLater(int rc) {
  return rc != -ENOENT && rc != -EACCES && rc != -EPERM && rc != -ELOOP && rc != -EINVAL;
}

// Reads the whole option file. False when it cannot be opened as a regular file of the
// watcher's own user or is larger than kMaxOptionFileSize (then it says so on standard error);
// links are not followed, so a link planted in the shared folder never hands another file's
// content to the launcher, and another user's file never speaks for this user's job. The text
// ends at its first zero byte, as a C string would.
bool ReadOptionFile(const std::string& path, std::string* text) {
  platform::UniqueFD fd(
      open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return false;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || st.st_uid != geteuid()) return false;
  std::string buffer;
  const int rc = platform::ReadOpenFile(fd.get(), kMaxOptionFileSize, &buffer);
  if (rc == -EFBIG) {
    std::fprintf(stderr, "The option file %s is larger than %zu bytes; it is not read.\n",
                 Printable(path).c_str(), kMaxOptionFileSize);
    return false;
  }
  if (rc != 0) return false;
  *text = buffer.c_str();
  return true;
}

// Waits until the launcher `pid` has ended (see WaitForLauncherEnd). A process descriptor
// becomes readable when the process ends; without one, the wait polls.
bool WaitForLauncher(pid_t pid) {
  const platform::UniqueFD pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  return WaitForLauncherEnd(
      pidfd.get(),
      [pid] {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        return done == pid || (done < 0 && errno != EINTR);
      },
      kChildPollInterval);
}

// Starts the preview launcher for one job and waits until it has ended (see
// WaitForLauncher). An option text too long for exec is reported once, by the child.
void StartLauncher(const std::string& app_path, const std::string& job_name,
                   const std::string& option_text, const std::string& pdf_path) {
  const std::string launcher = paths::PreviewLauncher();
  // Made before fork: the child only writes it.
  const std::string too_long = "The preview launcher could not be started for " +
                               Printable(pdf_path) + ": Argument list too long (option text of " +
                               std::to_string(option_text.size()) + " bytes)\n";
  if (LaunchThroughUserManager()) {
    // The manager's exec has the same limit on one argument (its text and final zero).
    if (option_text.size() >= kMaxArgumentSize) {
      std::fputs(too_long.c_str(), stderr);
      return;
    }
    RunLauncherThroughUserManager(launcher, {app_path, job_name, option_text, pdf_path},
                                  Printable(pdf_path));
    return;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    perror("The fork failed!");
    return;
  }
  if (pid == 0) {
    execl(launcher.c_str(), app_path.c_str(), job_name.c_str(), option_text.c_str(),
          pdf_path.c_str(), static_cast<char*>(nullptr));
    if (errno == E2BIG) (void)!write(STDERR_FILENO, too_long.data(), too_long.size());
    _exit(0);
  }
  (void)WaitForLauncher(pid);
}

// Sets label colour 6 on the open file, keeping every other Finder flag. 0 or a negative
// errno.
int SetHandledMark(const catalog::Fork& fork) {
  catalog::FinderInfo info{};
  if (int rc = fork.GetFinderInfo(&info); rc != 0) return rc;
  catalog::SetFinderFlags(&info, (catalog::FinderFlags(info) & kKeepAllButColor) | kHandledColor);
  return fork.SetFinderInfo(info);
}

// Hands off one complete PDF: reads its option file, starts the launcher when the job asks for
// a preview, removes the option file, and marks the PDF. A PDF that cannot be marked is
// remembered by `identity`, so it is not handed off again in this run, and that is said once.
// Names and paths of any length are used whole. What the hand-off changed in the folder
// itself goes to `report`.
void HandOff(const std::string& folder, const std::string& name, const catalog::Fork& fork,
             const FileIdentity& identity, ScanReport* report) {
  const std::string pdf_path = folder + name;
  std::string base = name;
  if (base.size() >= kPDFEnding.size() && base.ends_with(kPDFEnding)) {
    base.resize(base.size() - kPDFEnding.size());
  }
  const std::string option_name = base + std::string(kOptionFileEnding);
  const std::string option_path = folder + option_name;

  std::string option_text;
  if (ReadOptionFile(option_path, &option_text)) {
    if (!option_text.empty()) {
      CupsOptions options(option_text.c_str());
      if (options.count() > 0) {
        const char* job_name = options.Get(preview::kJobNameOption);
        const char* app_path = options.Get(preview::kAppPathOption);
        if (preview::PreviewModeOf(options.Get(preview::kPreviewModeOption)) !=
            preview::PreviewMode::kNone) {
          StartLauncher(app_path ? app_path : "", job_name ? job_name : "", option_text, pdf_path);
        }
      }
    }
    // unlink, not remove: a folder put in its place meanwhile is never deleted.
    if (unlink(option_path.c_str()) == 0) report->removed.push_back(option_name);
  }
  if (const int rc = SetHandledMark(fork); rc == 0) {
    report->marked.push_back(name);
  } else {
    g_unmarkable[identity] = g_scan_number;
    std::fprintf(stderr,
                 "The handled mark could not be set on %s: %s; it is not handed off again while "
                 "the watcher runs.\n",
                 Printable(pdf_path).c_str(), std::strerror(-rc));
  }
}

// True when `fork` is a PDF this run has handed off but could not mark; notes that this scan
// saw it.
bool IsUnmarkableSeen(const FileIdentity& identity) {
  const auto known = g_unmarkable.find(identity);
  if (known == g_unmarkable.end()) return false;
  known->second = g_scan_number;
  return true;
}

}  // namespace

int SerchPDFFile(ScanReport* report) {
  ScanReport seen;
  const std::string folder = paths::PreviewSpoolFolder();
  catalog::FolderIterator iterator;
  if (int rc = iterator.Open(folder); rc != 0) return rc;
  ++g_scan_number;

  std::vector<catalog::CatalogEntry> batch;
  batch.reserve(kBatchSize);
  for (;;) {
    if (int rc = iterator.NextBatch(kBatchSize, &batch); rc != 0) return rc;
    if (batch.empty()) break;
    for (const catalog::CatalogEntry& entry : batch) {
      if (!IsCandidate(entry, &seen.pending)) continue;
      catalog::Fork fork;  // closed when the entry is done, whatever happens
      if (const int rc = fork.Open(folder + entry.name); rc != 0) {
        seen.pending |= OpenMayPassLater(rc);
        continue;
      }
      struct stat st;
      if (fork.Stat(&st) != 0) continue;
      // Another user's file is never handed off, and says nothing at any scan.
      if (st.st_uid != geteuid()) continue;
      // A file this user may not write is passed over. The write permission is asked, not
      // used: a descriptor opened for writing would raise a folder event when closed, and the
      // next tick would scan again for nothing. A change of mode is itself an event.
      if (fork.Writable() != 0) continue;
      const FileIdentity identity = IdentityOf(st);
      if (IsUnmarkableSeen(identity)) continue;
      const Completeness completeness = CheckCompleteness(fork);
      if (completeness != Completeness::kComplete) {
        seen.pending |= completeness == Completeness::kUnfinished;
        continue;
      }
      // After a stop signal no launcher is started: the rest waits for the next run.
      if (platform::RunLoop::Current().stop_requested()) return 0;
      HandOff(folder, entry.name, fork, identity, &seen);
    }
  }
  // The whole folder was read: forget the unmarkable PDFs that are gone.
  std::erase_if(g_unmarkable, [](const auto& known) { return known.second != g_scan_number; });
  if (report != nullptr) *report = seen;
  return 0;
}

}  // namespace morv::watcher
