// SPDX-License-Identifier: Apache-2.0
// The routines of AddressInfoProbe: the printer address from Base64 text, and the ticket request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/MORVCommonLib.h"

namespace morv::addressprobe {

// Exit statuses, the tool's whole answer; z_createPrinterAddress and z_updatePrinterInfo
// return them too.
/// The library produced the ticket.
inline constexpr int32_t kExitTicketMade = 0;
/// A usage error (an option repeated or missing, a foreign option ...), or the address object
/// cannot be made.
inline constexpr int32_t kExitUsage = 1;
/// The -a text does not decode.
inline constexpr int32_t kExitBadAddress = 2;
/// The library call reported a failure.
inline constexpr int32_t kExitTicketFailed = 10;

/// util_decodeBase64's result for a text whose length is not a multiple of 4.
inline constexpr int32_t kDecodeBadLength = 1;

/// Makes the printer address (a data object of the decoded bytes) from Base64 `text`.
/// kExitTicketMade (0) when made (the caller owns *address), kExitUsage when an argument is
/// null or the data object cannot be made, kExitBadAddress when the text does not decode.
int32_t z_createPrinterAddress(MORVDataRef* address, const char* text);

/// Decodes Base64 `text` into a new zero-filled buffer of 3 * L / 4 + 1 bytes (L = the text's
/// length), which the caller frees with free(). Characters outside the Base64 alphabet ('='
/// and bytes from 0x80 up included) count as zero bits and shorten their group's output.
/// 0 on success, codes::kParamErr when an argument is null, kDecodeBadLength when L is not a
/// multiple of 4, codes::kMemFullErr when the buffer cannot be allocated.
int32_t util_decodeBase64(const char* text, uint8_t** bytes, size_t* length);

/// Asks the library for the printer's ticket and releases it. kExitTicketMade on success,
/// kExitUsage when an argument is null, kExitTicketFailed when the library reports failure.
int32_t z_updatePrinterInfo(MORVStringRef connection_type, MORVDataRef printer_address);

}  // namespace morv::addressprobe
