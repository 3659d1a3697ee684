// The routines of AddressInfoProbe: the printer address from Base64 text, and the ticket request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/MORVCommonLib.h"

/// Result code for an absent argument.
inline constexpr int32_t kParamErr = -50;
/// Result code for memory that cannot be had.
inline constexpr int32_t kMemFullErr = -108;

/// Makes the printer address (a data object of the decoded bytes) from Base64 `text`.
/// 0 when made (the caller owns *address), 1 when an argument is null or the data object cannot
/// be made, 2 when the text does not decode.
int32_t z_createPrinterAddress(MORVDataRef* address, const char* text);

/// Decodes Base64 `text` into a new zero-filled buffer of 3 * L / 4 + 1 bytes (L = the text's
/// length), which the caller frees with free(). Characters outside the Base64 alphabet ('='
/// and bytes from 0x80 up included) count as zero bits and shorten their group's output.
/// 0 on success, kParamErr when an argument is null, 1 when L is not a multiple of 4,
/// kMemFullErr when the buffer cannot be allocated.
int32_t util_decodeBase64(const char* text, uint8_t** bytes, size_t* length);

/// Asks the library for the printer's ticket and releases it. 0 on success, 1 when an argument
/// is null, 10 when the library reports failure.
int32_t z_updatePrinterInfo(MORVStringRef connectionType, MORVDataRef printerAddress);
