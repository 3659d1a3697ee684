// SPDX-License-Identifier: Apache-2.0
// PPD extension data: an arbitrary block of bytes written as PPD text.
//
// The block is compressed (zlib format, level 9), cut into chunks of 158 compressed bytes, and
// each chunk is written Base64-encoded as the value of one numbered main-keyword line:
//
//   *PPD-Adobe: "4.3"
//   *TRPrinterInfo0000: "eNrtXG1v2zYQ..."      (211 characters for every full chunk)
//   *TRPrinterInfo0001: "..."
//   *TRPrinterInfo0002: ""                      (closing line: the first empty value)
//
// To restore the block, take the lines of the prefix in the order of their numbers from 0000,
// stop at the first empty value, decode each value as Base64 by itself (a full line lacks its
// final pad), join the pieces and inflate them as a zlib stream.
#pragma once

#include <cstddef>

namespace morv::ppd {

/// Longest keyword prefix accepted: with five-digit line numbers a full data line then takes
/// exactly the 255 characters a PPD line may have.
inline constexpr size_t kPPDXMaxPrefixLength = 34;

/// Largest block accepted, in bytes (16 MiB).
inline constexpr size_t kPPDXMaxDataLength = 0x1000000;

/// Writes `length` bytes at `data` to standard output as PPD extension data under the keyword
/// prefix `name` (the whole main keyword before the line number, "*" included).
///
/// Writes nothing at all, silently, when `name` is null or longer than kPPDXMaxPrefixLength
/// characters (its lines would not fit a PPD line), when `data` is null with a non-zero
/// `length`, or when `length` exceeds kPPDXMaxDataLength. A compression error is reported as
/// one "ERROR: deflate returned ..." line on standard error; the lines made before it and the
/// closing line are still written, so the PPD stays well formed but carries an incomplete
/// stream. The data is compressed in place and never copied.
void ppdxWriteData(const char* name, const void* data, size_t length);

}  // namespace morv::ppd
