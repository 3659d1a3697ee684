// SPDX-License-Identifier: Apache-2.0
#include "PPDAmender/amender.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
#include "common/printer_info_file.h"

namespace morv::ppd {

namespace {

constexpr char kExtensionPrefix[] = "*TRPrinterInfo";
/// The file's name in its folder (the view is of a string literal, so zero-terminated).
constexpr const char* kPrinterInfoName = morv::paths::kPrinterInfoFileName.data();

/// Standard output's buffer.
constexpr size_t kOutputBufferSize = 64 * 1024;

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

/// Reads the printer-information file; says on standard error why, when it is there but not
/// read. False when there is nothing to write.
bool ReadPrinterInfo(std::chrono::milliseconds lock_wait, printer_info::ReadResult* info) {
  const std::string folder = morv::paths::PrinterInfoFolder();
  *info = printer_info::Read(folder, kPrinterInfoName, printer_info::kMaxFileSize, lock_wait);
  switch (info->outcome) {
    case printer_info::ReadOutcome::kRead:
    case printer_info::ReadOutcome::kAbsent:
      break;
    case printer_info::ReadOutcome::kFolderNotTrusted:
      std::fprintf(stderr,
                   "PPDAmender: %s belongs to another user or can be written by others without "
                   "the sticky bit; its file is not read\n",
                   folder.c_str());
      break;
    case printer_info::ReadOutcome::kLockTimedOut:
      std::fprintf(stderr,
                   "PPDAmender: another process held the lock on %s for more than %lld s; the "
                   "file is not read\n",
                   morv::paths::PrinterInfoFile().c_str(),
                   static_cast<long long>(
                       std::chrono::duration_cast<std::chrono::seconds>(lock_wait).count()));
      break;
    case printer_info::ReadOutcome::kTooLarge:
      std::fprintf(stderr,
                   "PPDAmender: %s holds %jd bytes, more than the %zu a printer-information file "
                   "may have; left alone\n",
                   morv::paths::PrinterInfoFile().c_str(), info->size, printer_info::kMaxFileSize);
      break;
  }
  return info->outcome == printer_info::ReadOutcome::kRead;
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

int Amend(const char* ppd_path, std::chrono::milliseconds lock_wait) {
  if (morv::GetPackedOSVersion() < morv::kOSVersion10_6) return kExitDone;

  printer_info::ReadResult info;
  if (!ReadPrinterInfo(lock_wait, &info)) {
    return info.outcome == printer_info::ReadOutcome::kFolderNotTrusted ||
                   info.outcome == printer_info::ReadOutcome::kLockTimedOut
               ? kExitNotRead
               : kExitDone;
  }

  /* The extension data of a large file runs to megabytes: leave standard output in large
     batches. */
  static char output_buffer[kOutputBufferSize];
  std::setvbuf(stdout, output_buffer, _IOFBF, sizeof(output_buffer));

  const auto* bytes = reinterpret_cast<const unsigned char*>(info.bytes.data());
  ppdxWriteData(kExtensionPrefix, bytes, info.bytes.size());

  if (ppd_path != nullptr) {
    if (const PPDFile ppd = OpenPPD(ppd_path)) {
      const int model = ppd->model_number;
      if (model == kModel520 || model == kModel531 || model == kModel546) {
        WriteOptions(ScanTrays(bytes, info.bytes.size(), model));
      }
    }
  }

  /* The additions are the file's only copy once it is deleted: every write must have reached
     standard output (a full disk shows in the flush, or earlier as the stream's error). */
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int error = errno;
    std::clearerr(stdout);
    std::fprintf(stderr, "PPDAmender: cannot write the PPD additions: %s; %s is kept\n",
                 error != 0 ? std::strerror(error) : "write error",
                 morv::paths::PrinterInfoFile().c_str());
    return kExitOutputFailed;
  }

  /* The file is consumed: delete it, and the folder when nothing else is in it. */
  printer_info::Consume(info, morv::paths::PrinterInfoFolder(), kPrinterInfoName);
  return kExitDone;
}

int Run(int argc, char* argv[]) {
  return Amend(argc > 2 ? argv[2] : nullptr, printer_info::kLockWait);
}

}  // namespace morv::ppd
