// Fixtures shared by the PPD tests: data blocks, the independent decoder, PPD files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace morv::test::ppd {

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
