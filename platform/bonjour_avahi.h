// SPDX-License-Identifier: Apache-2.0
// The Bonjour session on avahi-daemon (over the system bus), and a one-shot resolve on it.
//
// How avahi's reports become the session's:
//  - Avahi reports a host name without the final dot; the session adds it.
//  - Avahi has no more-coming flag. Found services are held until avahi says ALL_FOR_NOW and
//    are then delivered together as one batch. A service gone before its batch was delivered
//    is dropped from the batch.
//  - A browser or client failure (no daemon running, daemon gone) is a search failure; it also
//    fails every resolve in progress.
//  - A resolve has no time limit of its own: avahi's resolver gives up after about 5 seconds
//    and reports a failure.
//  - Avahi's error codes are turned into negative errno values (ErrnoFromAvahi).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/bonjour.h"

namespace morv::platform {

/// A session on the system's avahi-daemon. Never null: without a daemon every search and
/// resolve fails in the next pass.
std::shared_ptr<BonjourSession> MakeAvahiSession();

/// Resolves one service instance (name, type, domain) to host, address, port and TXT,
/// waiting at most `timeout`. 0 on success; -ETIMEDOUT when no outcome came in time, else the
/// resolve's negative errno.
int ResolveServiceInstance(const std::string& name, const std::string& type,
                           const std::string& domain, std::chrono::milliseconds timeout,
                           ResolvedService* out);

/// The negative errno for an avahi error code (AVAHI_ERR_*); 0 stays 0.
int ErrnoFromAvahi(int avahi_error);

}  // namespace morv::platform
