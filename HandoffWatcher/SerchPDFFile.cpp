#include "SerchPDFFile.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/paths.h"
#include "platform/catalog.h"
#include "platform/cups_options.h"
#include "platform/unique_fd.h"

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

constexpr const char* kJobNameKey = "com.apple.print.JobInfo.PMJobName";
constexpr const char* kAppPathKey = "com.apple.print.PrintSettings.kPreviewAPPPath";
constexpr const char* kPreviewModeKey = "com.apple.print.PrintSettings.kPreviewMode..n.";

using platform::CupsOptions;

// Candidate tests on the catalog information alone; false passes the entry over.
bool z_IsCandidate(const catalog::CatalogEntry& entry) {
  if (entry.node_flags & catalog::kNodeIsDirectory) return false;
  // Finder information we cannot read says nothing about the file: leave it alone.
  if (entry.finder_info_error != 0) return false;
  const uint16_t flags = catalog::FinderFlags(entry.finder_info);
  if (flags & catalog::kFinderFlagInvisible) return false;
  const std::string_view type_creator(reinterpret_cast<const char*>(entry.finder_info.data()),
                                      kCopyingTypeCreator.size());
  if (type_creator == kCopyingTypeCreator) return false;
  if ((flags & catalog::kFinderFlagColorMask) == kHandledColor) return false;
  return true;
}

// Completeness tests on the open data fork: length, head and tail.
bool z_IsComplete(const catalog::Fork& fork) {
  int64_t size = 0;
  if (fork.Size(&size) != 0 || size < kTailSize) return false;

  char head[kPDFHead.size()];
  if (fork.Read(catalog::ForkPosition::kFromStart, 0, head, sizeof head) != 0) return false;
  if (std::string_view(head, sizeof head) != kPDFHead) return false;

  char tail[kTailSize + 1] = {};
  if (fork.Read(catalog::ForkPosition::kFromEnd, -kTailSize, tail, kTailSize) != 0) return false;
  return std::strstr(tail, kEOFMarker) != nullptr;
}

// Reads the whole option file. False when it cannot be opened as a regular file; links are
// not followed, so a link planted in the shared folder never hands another file's content to
// the launcher. The text ends at its first zero byte, as a C string would.
bool z_ReadOptionFile(const std::string& path, std::string* text) {
  platform::UniqueFD fd(
      open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return false;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::vector<char> buffer(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t got = 0;
  while (got < static_cast<size_t>(st.st_size)) {
    const ssize_t n = read(fd.get(), buffer.data() + got, static_cast<size_t>(st.st_size) - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // shrank meanwhile: keep what was there
    got += static_cast<size_t>(n);
  }
  *text = buffer.data();
  return true;
}

// Starts the preview launcher for one job and waits until it has ended.
void z_StartLauncher(const std::string& app_path, const std::string& job_name,
                     const std::string& option_text, const std::string& pdf_path) {
  const std::string launcher = morv::paths::PreviewLauncher();
  const pid_t pid = fork();
  if (pid < 0) {
    perror("The fork failed!");
    return;
  }
  if (pid == 0) {
    execl(launcher.c_str(), app_path.c_str(), job_name.c_str(), option_text.c_str(),
          pdf_path.c_str(), static_cast<char*>(nullptr));
    _exit(0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Sets label colour 6 on the open file, keeping every other Finder flag.
void z_SetHandledMark(const catalog::Fork& fork) {
  catalog::FinderInfo info{};
  if (fork.GetFinderInfo(&info) != 0) return;
  catalog::SetFinderFlags(&info, (catalog::FinderFlags(info) & kKeepAllButColor) | kHandledColor);
  (void)fork.SetFinderInfo(info);
}

// Hands off one complete PDF: reads its option file, starts the launcher when the job asks for
// a preview, removes the option file, and marks the PDF. Names and paths of any length are
// used whole.
void z_HandOff(const std::string& folder, const std::string& name, const catalog::Fork& fork) {
  const std::string pdf_path = folder + name;
  std::string base = name;
  if (base.size() >= kPDFEnding.size() && base.ends_with(kPDFEnding)) {
    base.resize(base.size() - kPDFEnding.size());
  }
  const std::string option_path = folder + base + std::string(kOptionFileEnding);

  std::string option_text;
  if (z_ReadOptionFile(option_path, &option_text)) {
    if (!option_text.empty()) {
      CupsOptions options(option_text.c_str());
      if (options.count() > 0) {
        const char* job_name = options.Get(kJobNameKey);
        const char* app_path = options.Get(kAppPathKey);
        const char* mode = options.Get(kPreviewModeKey);
        if (mode != nullptr && (std::strcmp(mode, "1") == 0 || std::strcmp(mode, "2") == 0)) {
          z_StartLauncher(app_path ? app_path : "", job_name ? job_name : "", option_text,
                          pdf_path);
        }
      }
    }
    // unlink, not remove: a folder put in its place meanwhile is never deleted.
    unlink(option_path.c_str());
  }
  z_SetHandledMark(fork);
}

}  // namespace

int SerchPDFFile() {
  const std::string folder = morv::paths::PreviewSpoolFolder();
  catalog::FolderIterator iterator;
  if (int rc = iterator.Open(folder); rc != 0) return rc;

  std::vector<catalog::CatalogEntry> batch;
  batch.reserve(kBatchSize);
  for (;;) {
    if (int rc = iterator.NextBatch(kBatchSize, &batch); rc != 0) return rc;
    if (batch.empty()) return 0;
    for (const catalog::CatalogEntry& entry : batch) {
      if (!z_IsCandidate(entry)) continue;
      catalog::Fork fork;  // closed when the entry is done, whatever happens
      if (fork.Open(folder + entry.name) != 0) continue;
      if (!z_IsComplete(fork)) continue;
      z_HandOff(folder, entry.name, fork);
    }
  }
}
