// SPDX-License-Identifier: Apache-2.0
// Fixtures shared by the PPD tests: data blocks, the independent decoder, PPD files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morv::test::ppd {

// Printer-information files, written out by hand as the ticket's XML property list.

/// An XML property-list document around `top_level`.
std::string Document(const std::string& top_level);

/// An integer element.
std::string Int(long long n);

/// The alias list entry of a tray dictionary.
std::string Aliases(const std::vector<long long>& aliases);

/// Tray dictionary entries: the count element `count` and an alias list of integers.
std::string Trays(const std::string& count, const std::vector<long long>& aliases);

/// The ticket's layout: the tray dictionary in element 0 of the item array.
std::string ItemArray(const std::string& tray_entries);

/// The flat layout: the input-tray item is the tray dictionary.
std::string Flat(const std::string& tray_entries);

/// `length` reproducible pseudo-random bytes.
std::string RandomBytes(size_t length, uint32_t seed);

/// What the Python decoder made of a PPD text.
struct Decoded {
  bool ok = false;
  std::string block;    ///< the restored bytes
  std::string summary;  ///< "lines=N empty=E longest=L"
  std::string error;    ///< the decoder's complaint when not ok
};

/// Restores the block carried under `prefix` in `ppd_text` with the Python decoder.
Decoded DecodeExtensionData(const std::string& prefix, const std::string& ppd_text);

/// A small PPD whose cupsModelNumber is `model`.
std::string PpdWithModel(int model);

/// The option lines PPDAmender writes for four flags, in order.
std::string OptionLines(bool roll_unit, bool roll_unit2, bool cassette2, bool cassette3);

}  // namespace morv::test::ppd
