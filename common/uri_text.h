// SPDX-License-Identifier: Apache-2.0
// Percent-encoding of the printer name in a FireWire device URI.
//
// The name stands where a URI has its host, and CUPS refuses a device URI whose host holds a
// blank, a byte above 0x7f or one of the URI delimiters. The listing therefore writes every
// byte outside the unreserved and sub-delimiter sets as %XX; the library decodes it again and
// still takes a name written as it is.
#pragma once

#include <string>
#include <string_view>

namespace morv {

/// `name` with every byte outside A-Z a-z 0-9 - . _ ~ ! $ & ' ( ) * + , ; = as %XX (upper case).
std::string PercentEncodeName(std::string_view name);

/// The value of a hexadecimal digit (either case), or -1.
int HexDigitValue(char c);

/// `text` with each %XX (two hexadecimal digits) replaced by its byte; any other % stays.
std::string PercentDecode(std::string_view text);

}  // namespace morv
