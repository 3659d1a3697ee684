// SPDX-License-Identifier: Apache-2.0
#include "platform/scheduler_connection.h"

#include <errno.h>

namespace morv::platform {
namespace {

/// How long one connection attempt to the scheduler may take.
constexpr int kConnectTimeoutMs = 30000;

const char* NoPassword(const char*, http_t*, const char*, const char*, void*) {
  return nullptr;
}

}  // namespace

HttpConnection ConnectScheduler() {
  cupsSetPasswordCB2(NoPassword, nullptr);
  return HttpConnection(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC,
                                     HTTP_ENCRYPTION_IF_REQUESTED, 1, kConnectTimeoutMs, nullptr));
}

int IppStatusToErrno(ipp_status_t status) {
  switch (status) {
    case IPP_STATUS_ERROR_NOT_FOUND:
    case IPP_STATUS_ERROR_NOT_POSSIBLE:  // e.g. the job is no longer held, or already ended
    case IPP_STATUS_ERROR_GONE:
      return -ENOENT;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
      return -EACCES;
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
      return -ECONNREFUSED;
    default:
      return -EIO;
  }
}

}  // namespace morv::platform
