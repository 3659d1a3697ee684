// SPDX-License-Identifier: Apache-2.0
// Installable options (roll units, cassettes) from the printer-information file's tray list.
#pragma once

#include <cstddef>

namespace morv::ppd {

/// The printer models that get installable options.
inline constexpr int kModel520 = 520;
inline constexpr int kModel531 = 531;
inline constexpr int kModel546 = 546;

/// The installable options, in the order they are written.
struct InstallableOptions {
  bool roll_unit = false;
  bool roll_unit2 = false;
  bool cassette2 = false;
  bool cassette3 = false;
};

/// Works out the installable options of `model` from the `length` bytes of the
/// printer-information file at `bytes`: the model's fallback when the tray list cannot be had.
InstallableOptions ScanTrays(const unsigned char* bytes, size_t length, int model);

}  // namespace morv::ppd
