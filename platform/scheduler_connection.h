// SPDX-License-Identifier: Apache-2.0
// A connection of one's own to the local CUPS scheduler, and what its refusals mean as errno.
#pragma once

#include <cups/cups.h>

#include "platform/c_owner.h"

namespace morv::platform {

using HttpConnection = COwner<http_t, httpClose>;

/// Connects to cupsServer() (CUPS_SERVER or client.conf; by default the scheduler's local
/// socket, where CUPS knows the caller from the socket's peer credentials). Sets the calling
/// thread's libcups password callback to one that gives no password, so no request ever
/// prompts on a terminal. Null when the scheduler cannot be reached.
HttpConnection ConnectScheduler();

/// The negative errno for the scheduler's IPP status: -ENOENT no such job or queue (or not
/// possible on it now), -EACCES refused, -ECONNREFUSED the scheduler went away, -EIO others.
int IppStatusToErrno(ipp_status_t status);

}  // namespace morv::platform
