// SPDX-License-Identifier: Apache-2.0
// Owner of a CUPS option list parsed from an option string.
#pragma once

#include <cups/cups.h>

namespace morv::platform {

class CupsOptions {
 public:
  /// Parses `text` (name=value pairs, as cupsParseOptions reads them), starting from no options.
  explicit CupsOptions(const char* text) { count_ = cupsParseOptions(text, 0, &options_); }
  ~CupsOptions() { cupsFreeOptions(count_, options_); }
  CupsOptions(const CupsOptions&) = delete;
  CupsOptions& operator=(const CupsOptions&) = delete;

  int count() const { return count_; }
  /// Option i (0 to count() - 1), in the order of the parsed list.
  const cups_option_t& operator[](int i) const { return options_[i]; }
  /// The value of `name`, or null when absent.
  const char* Get(const char* name) const { return cupsGetOption(name, count_, options_); }

 private:
  int count_ = 0;
  cups_option_t* options_ = nullptr;
};

}  // namespace morv::platform
