// SPDX-License-Identifier: Apache-2.0
// The job path: device URI to printer address, open, transfer in 65535-byte blocks, close.
#include <cups/backend.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "common/MORVCommonLib.h"
#include "common/MORVResultCodes.h"
#include "common/utf8.h"
#include "morvbe/morvbe.h"

namespace morv::backend {

volatile std::sig_atomic_t g_jobCanceled = 0;

namespace {

/// Set by SIGTERM alone: the print system cancelled the job. SIGPIPE also raises the cancel
/// flag, but it means the printer went away, which is a failure.
volatile std::sig_atomic_t g_cancelRequested = 0;

/// Set when a job call returns a result that can never succeed: the job is aborted and fails.
bool g_jobFailed = false;

/// Set when the job was dummy data: aborted on purpose, not a failure.
bool g_dummyJob = false;

/// 1 until the first block has been looked at for dummy data.
int32_t g_FirstDataFlag = 1;

constexpr size_t kReadSize = 512;
constexpr size_t kBlockSize = 65535;
constexpr size_t kReadBufferSize = kBlockSize + 1024;
constexpr size_t kDummyDataLength = 100;
// Consecutive read errors (EINTR aside) after which the transfer gives up: a descriptor that
// keeps failing would otherwise spin until the print system kills the backend.
constexpr int kMaxReadErrors = 16;

/// Where the job goes; its printer address is owned by the job path until End.
IOS_JobDestination g_jobDestination;

// SIGTERM (cancel) and SIGPIPE (printer gone): raise the cancel flag and note a cancel.
void z_sigHandler(int signal) {
  if (signal == SIGTERM) g_cancelRequested = 1;
  g_jobCanceled = 1;
}

// Reports one job-call result, with the printer-state-reasons it shows (connecting-to-device
// too while an open is still to succeed); a result that can never succeed ends the job. True
// while the job goes on.
bool Report(int16_t result, uint32_t status, bool opening = false) {
  z_iosErrHandler(result, status);
  ObserveStateReasons(result, status, opening && result != codes::kNoErr);
  if (codes::EndsJob(result)) g_jobFailed = true;
  return !g_jobFailed;
}

// True while neither a cancellation nor a failure that ends the job has come.
bool JobGoesOn() {
  return !g_jobCanceled && !g_jobFailed;
}

// True for the 100 zero bytes that stand for an empty job.
bool z_checkDummyData(const uint8_t* data, size_t length) {
  if (data == nullptr || length != kDummyDataLength) return false;
  for (size_t i = 0; i < length; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

// Sends one block, re-offering what the library did not take, until all is taken or the job
// is cancelled. Returns the bytes taken, or -1 for bad parameters.
long z_ios_jobSend(uint32_t job_handle, const uint8_t* data, size_t length, bool last) {
  if (job_handle == 0 || data == nullptr || length == 0) {
    ParamError("z_ios_jobSend failed:param err");
    return -1;
  }
  size_t sent = 0;
  size_t remaining = length;
  uint32_t status = 0;
  z_iosErrHandler(codes::kNoErr, codes::kStatusNone);
  while (remaining > 0 && JobGoesOn()) {
    auto count = static_cast<uint32_t>(remaining);
    const int16_t result = IOS_JobSend(job_handle, data + sent, &count, last ? 1 : 0, &status);
    // Never trust the library for more than it was offered.
    if (count > remaining) count = static_cast<uint32_t>(remaining);
    remaining -= count;
    sent += count;
    Report(result, status);
  }
  return static_cast<long>(sent);
}

// Installs the cancel handler without SA_RESTART, so a blocked read returns with EINTR.
bool InstallSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = z_sigHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGPIPE, &action, nullptr);
  return sigaction(SIGTERM, &action, nullptr) == 0;
}

// Makes the printer address and readies the library; false (after any message) on failure.
bool z_ios_init(const char* device_uri) {
  morv::Ref<MORVStringRef> uri(MORVStringCreateWithCString(device_uri));
  morv::Ref<MORVStringRef> connection_type;
  MORVTypeRef address = nullptr;
  const int32_t result =
      QLX_Utl_createPrinterAddressFromDeviceURI(uri.get(), connection_type.out(), &address);
  // The destination owns whatever address came back, so End releases it on every path.
  g_jobDestination.printerAddress = address;
  if (result != codes::kNoErr || !connection_type || address == nullptr) {
    ParamError("z_ios_init failed:param err");
    return false;
  }
  const std::string_view type = morv::TruncateUtf8(MORVStringGetCStringPtr(connection_type.get()),
                                                   sizeof g_jobDestination.connectionType - 1);
  std::memcpy(g_jobDestination.connectionType, type.data(), type.size());
  g_jobDestination.connectionType[type.size()] = '\0';
  return IOS_Initialize() == codes::kNoErr;
}

// Carries standard input to the printer. Returns false when the job is to end with status 1.
bool Transfer(uint32_t job_handle) {
  std::unique_ptr<uint8_t[]> read_buffer(new (std::nothrow) uint8_t[kReadBufferSize]);
  std::unique_ptr<uint8_t[]> send_buffer(new (std::nothrow) uint8_t[kBlockSize]);
  if (!read_buffer || !send_buffer) return false;

  bool failed = false;
  size_t pending = 0;
  int read_errors = 0;
  while (JobGoesOn()) {
    const ssize_t n = ReadJobData(read_buffer.get() + pending, kReadSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = true;
      if (++read_errors < kMaxReadErrors) continue;
      // Give up: abort rather than print a job cut short at an unknown place.
      g_jobCanceled = 1;
      return false;
    }
    read_errors = 0;

    if (n == 0) {
      // End of input: the rest, 1 to 65535 bytes, is the final block.
      if (pending == 0) return false;  // the job had no data at all
      std::memcpy(send_buffer.get(), read_buffer.get(), pending);
      if (g_FirstDataFlag == 1) {
        g_FirstDataFlag = 0;
        if (z_checkDummyData(send_buffer.get(), pending)) {
          g_dummyJob = true;
          g_jobCanceled = 1;
          return !failed;
        }
      }
      const long sent = z_ios_jobSend(job_handle, send_buffer.get(), pending, true);
      if (sent < static_cast<long>(pending)) failed = true;
      return !failed;
    }

    const size_t total = pending + static_cast<size_t>(n);
    if (total <= kBlockSize) {
      pending = total;
      continue;
    }
    // More than a block is pending: send a full one, keep the 1 to 512 bytes beyond it.
    std::memcpy(send_buffer.get(), read_buffer.get(), kBlockSize);
    pending = total - kBlockSize;
    std::memmove(read_buffer.get(), read_buffer.get() + kBlockSize, pending);
    if (g_FirstDataFlag == 1) {
      g_FirstDataFlag = 0;
      z_checkDummyData(send_buffer.get(), kBlockSize);  // a full block is never dummy data
    }
    const long sent = z_ios_jobSend(job_handle, send_buffer.get(), kBlockSize, false);
    if (sent < static_cast<long>(kBlockSize)) failed = true;
  }
  return !failed && !g_jobFailed;
}

}  // namespace

int JobMain(const char* device_uri) {
  int exit_status = CUPS_BACKEND_OK;
  uint32_t job_handle = 0;
  bool confirmed = false;  // the printer took the whole job: the normal close succeeded
  std::memset(&g_jobDestination, 0, sizeof g_jobDestination);
  InitStateReasons();

  /* Set-up */
  if (!InstallSignals() || device_uri == nullptr || !z_ios_init(device_uri)) {
    exit_status = CUPS_BACKEND_FAILED;
    goto End;
  }
  OpenSideChannel(device_uri);

  /* Opening: retried at once until it opens or the job is cancelled. */
  {
    z_iosErrHandler(codes::kNoErr, codes::kStatusNone);
    OpeningStateReasons();
    uint32_t open_status = 0;
    bool opened = false;
    bool attempted = false;
    while (!g_jobCanceled) {
      AnswerSideChannelRequests();
      const int16_t result = IOS_JobOpen(&job_handle, &g_jobDestination, 0, &open_status);
      attempted = true;
      if (!Report(result, open_status, true)) break;
      if (result == codes::kNoErr) {
        opened = true;
        break;
      }
    }
    if (!opened && attempted) {
      exit_status = CUPS_BACKEND_FAILED;
      goto Closing;
    }
  }

  /* Transfer */
  if (!Transfer(job_handle)) exit_status = CUPS_BACKEND_FAILED;

Closing : {
  uint32_t close_status = 0;
  if (job_handle == 0) {
    // An open that failed for good has said so already: one error line is enough.
    if (!g_jobFailed) ParamError("z_ios_jobClose failed:param err");
    goto End;
  }
  while (JobGoesOn()) {
    AnswerSideChannelRequests();
    z_iosErrHandler(codes::kNoErr, close_status);
    const int16_t result = IOS_JobClose(job_handle, 0, &close_status);
    if (!Report(result, close_status)) break;
    if (result == codes::kNoErr) {
      confirmed = true;
      break;
    }
  }
  // After a cancellation, even one just after a normal close, or a failure, the job is
  // aborted.
  if (g_jobCanceled || g_jobFailed) IOS_JobClose(job_handle, 1, &close_status);
}

End:
  EndStateReasons();
  // A job the printer did not confirm whole failed, unless the print system cancelled it or
  // it was dummy data: a printer that went away (SIGPIPE) is no cancellation.
  if (g_jobFailed || (!confirmed && !g_cancelRequested && !g_dummyJob))
    exit_status = CUPS_BACKEND_FAILED;
  IOS_Terminate();
  MORVRelease(g_jobDestination.printerAddress);
  g_jobDestination.printerAddress = nullptr;
  return exit_status;
}

void ParamError(const char* text) {
  std::fprintf(stderr, "ERROR: morvbe: %s\n", text);
}

}  // namespace morv::backend
