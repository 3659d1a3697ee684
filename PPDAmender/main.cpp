// SPDX-License-Identifier: Apache-2.0
// PPDAmender: writes a printer's PPD additions from the printer-information file.
//
//   PPDAmender <ignored> <ppd-path>
//
// Standard output: the whole printer-information file as PPD extension data under
// "*TRPrinterInfo", then, for the models 520, 531 and 546, the installable options (roll units,
// cassettes) that follow from the printer's input-tray list. The file and its folder are then
// deleted. Exit status kExitDone, except when standard output cannot be written: then a message
// on standard error, kExitOutputFailed, and nothing is deleted; and kExitNotRead, with a
// message, when the file cannot be read safely: its folder is another user's or writable by
// others without the sticky bit, or another process holds its lock past the wait.
//
// The printer-information folder can be written by anyone, so the file is read only when it is
// a regular file reached without symbolic links (the folder included), owned by the running
// user (or root) and with no other name, under a shared lock that waits for DeviceInfoProbe's
// exclusive lock to end. DeviceInfoProbe replaces the file by renaming a new one over it while
// it holds the lock on the old one, so once the lock is had the name is checked to still lead
// to the file locked; if not, the new file is opened. A file that is refused, that cannot be
// sized, locked, read or held in memory counts as absent: nothing is written or deleted. A
// file larger than kMaxPrinterInfoSize is refused with a message.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>
#pragma GCC diagnostic pop

#include "PPDAmender/installable_options.h"
#include "PPDAmender/ppdx.h"
#include "common/os_version.h"
#include "common/paths.h"
#include "common/printer_info.h"
#include "platform/unique_fd.h"

namespace morv::ppd {

/// Exit statuses: done (also when there was nothing to do), the additions could not be
/// written to standard output, or the file was there but could not be read safely (its folder
/// is not trusted, or another process held its lock past the wait).
constexpr int kExitDone = 0;
constexpr int kExitOutputFailed = 1;
constexpr int kExitNotRead = 2;

namespace {

constexpr char kExtensionPrefix[] = "*TRPrinterInfo";
/// The file's name in its folder (the view is of a string literal, so zero-terminated).
constexpr const char* kPrinterInfoName = morv::paths::kPrinterInfoFileName.data();

/// Largest printer-information file read. The extension data takes at most 16 MiB; a file up to
/// twice that still gives its option lines, anything larger is no ticket and is left alone
/// (a sparse file of gigabytes must not be read into memory).
constexpr size_t kMaxPrinterInfoSize = size_t{32} << 20;

/// How often the file is opened again when a writer replaced it while the reader waited.
constexpr int kReopenAttempts = 10;

/// Standard output's buffer.
constexpr size_t kOutputBufferSize = 64 * 1024;

/// The printer-information file as read: its bytes, or nothing when it is absent or refused.
struct PrinterInfo {
  std::unique_ptr<unsigned char, decltype(&std::free)> bytes{nullptr, &std::free};
  size_t length = 0;
  morv::platform::UniqueFD folder;  // kept open so the file is deleted from the folder it came from
};

/// Owner of a PPD opened with libcups.
struct PPDCloser {
  void operator()(ppd_file_t* ppd) const {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ppdClose(ppd);
#pragma GCC diagnostic pop
  }
};
using PPDFile = std::unique_ptr<ppd_file_t, PPDCloser>;

/// Opens the PPD at `path`; empty when it cannot be opened.
PPDFile OpenPPD(const char* path) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return PPDFile(ppdOpenFile(path));
#pragma GCC diagnostic pop
}

/// A file another user could have planted is not read: it must be a regular file, owned by
/// the running user or by root, with no second name (a hard link to someone else's file).
bool TrustedFile(const struct stat& status) {
  return S_ISREG(status.st_mode) && (status.st_uid == geteuid() || status.st_uid == 0) &&
         status.st_nlink == 1;
}

/// What reading the printer-information file came to.
enum class ReadResult {
  kRead,
  kAbsent,       ///< absent or refused: nothing to do
  kNotReadable,  ///< there, but not read safely; said on standard error
};

/// Opens the printer-information file and takes the shared lock on it; empty when it is
/// absent or refused, or (`*lock_timed_out` set) when another process held its lock past the
/// wait.
morv::platform::UniqueFD OpenLocked(int folder, bool* lock_timed_out) {
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    /* Not a symbolic link; a FIFO must not block the open. */
    morv::platform::UniqueFD file(openat(
        folder, kPrinterInfoName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file) return {};
    struct stat status;
    if (fstat(file.get(), &status) != 0 || !TrustedFile(status)) return {};
    if (const int locked = printer_info::LockWithin(file.get(), LOCK_SH); locked != 0) {
      *lock_timed_out = locked == EWOULDBLOCK;
      return {};
    }
    if (printer_info::StillNamed(folder, kPrinterInfoName, status)) return file;
  }
  return {};
}

/// Reads the whole printer-information file.
ReadResult ReadPrinterInfo(PrinterInfo* info) {
  const std::string folder_path = morv::paths::PrinterInfoFolder();
  morv::platform::UniqueFD folder(
      open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return ReadResult::kAbsent;
  /* In a folder another user controls, the file could be another printer's. */
  if (!printer_info::TrustedFolder(folder.get())) {
    std::fprintf(stderr,
                 "PPDAmender: %s belongs to another user or can be written by others without "
                 "the sticky bit; its file is not read\n",
                 folder_path.c_str());
    return ReadResult::kNotReadable;
  }
  bool lock_timed_out = false;
  const morv::platform::UniqueFD file = OpenLocked(folder.get(), &lock_timed_out);
  if (lock_timed_out) {
    std::fprintf(stderr,
                 "PPDAmender: another process held the lock on %s for more than %d s; the file "
                 "is not read\n",
                 morv::paths::PrinterInfoFile().c_str(),
                 printer_info::kLockWaitMilliseconds / 1000);
    return ReadResult::kNotReadable;
  }
  if (!file) return ReadResult::kAbsent;

  /* The size is taken under the lock, once a writer has finished. */
  const off_t end = lseek(file.get(), 0, SEEK_END);
  if (end < 0) return ReadResult::kAbsent;
  if (static_cast<uintmax_t>(end) > kMaxPrinterInfoSize) {
    std::fprintf(stderr,
                 "PPDAmender: %s holds %jd bytes, more than the %zu a printer-information file "
                 "may have; left alone\n",
                 morv::paths::PrinterInfoFile().c_str(), static_cast<intmax_t>(end),
                 kMaxPrinterInfoSize);
    return ReadResult::kAbsent;
  }
  const auto size = static_cast<size_t>(end);

  /* One byte more than the file, so an empty file gets a buffer too. */
  info->bytes.reset(static_cast<unsigned char*>(std::calloc(size + 1, 1)));
  if (!info->bytes) return ReadResult::kAbsent;

  /* A file cut short while it is read (a writer emptying it without the lock) gives what
     was there; a read error refuses the file. */
  size_t done = 0;
  while (done < size) {
    const ssize_t got =
        pread(file.get(), info->bytes.get() + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ReadResult::kAbsent;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  info->length = done;
  info->folder = std::move(folder);
  return ReadResult::kRead;
}

const char* BoolText(bool value) {
  return value ? "True" : "False";
}

/// Writes the option lines; the last one is written as a whole line, so an empty line follows.
void WriteOptions(const InstallableOptions& options) {
  std::printf("\n*TRRollUnit: %s\n", BoolText(options.roll_unit));
  std::printf("*TRRollUnit2: %s\n", BoolText(options.roll_unit2));
  std::printf("*TRCassete2: %s\n", BoolText(options.cassette2));
  std::printf("*TRCassete3: %s\n", BoolText(options.cassette3));
  std::puts("*TRBothSideUnit: False\n");
}

}  // namespace

// Writes the additions and consumes the file; the exit status.
int Run(int argc, char* argv[]) {
  if (morv::GetPackedOSVersion() < morv::kOSVersion10_6) return kExitDone;

  PrinterInfo info;
  switch (ReadPrinterInfo(&info)) {
    case ReadResult::kRead:
      break;
    case ReadResult::kAbsent:
      return kExitDone;
    case ReadResult::kNotReadable:
      return kExitNotRead;
  }

  /* The extension data of a large file runs to megabytes: leave standard output in large
     batches. */
  static char output_buffer[kOutputBufferSize];
  std::setvbuf(stdout, output_buffer, _IOFBF, sizeof(output_buffer));

  ppdxWriteData(kExtensionPrefix, info.bytes.get(), info.length);

  if (argc > 2) {
    if (const PPDFile ppd = OpenPPD(argv[2])) {
      const int model = ppd->model_number;
      if (model == kModel520 || model == kModel531 || model == kModel546) {
        WriteOptions(ScanTrays(info.bytes.get(), info.length, model));
      }
    }
  }
  info.bytes.reset();

  /* The additions are the file's only copy once it is deleted: every write must have reached
     standard output (a full disk shows in the flush, or earlier as the stream's error). */
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int error = errno;
    std::fprintf(stderr, "PPDAmender: cannot write the PPD additions: %s; %s is kept\n",
                 error != 0 ? std::strerror(error) : "write error",
                 morv::paths::PrinterInfoFile().c_str());
    return kExitOutputFailed;
  }

  /* The file is consumed: delete it, and the folder when nothing else is in it. A planted
     link in its place is removed itself, never what it points to. */
  unlinkat(info.folder.get(), kPrinterInfoName, 0);
  rmdir(morv::paths::PrinterInfoFolder().c_str());
  return kExitDone;
}

}  // namespace morv::ppd

int main(int argc, char* argv[]) {
  return morv::ppd::Run(argc, argv);
}
