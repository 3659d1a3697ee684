// SPDX-License-Identifier: Apache-2.0
// UTF-8 helpers shared by the programs.
#pragma once

#include <cstddef>
#include <string_view>

namespace morv {

/// True when `text` is well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool IsValidUtf8(std::string_view text);

/// The longest prefix of `text` of at most `max_bytes` bytes that does not end inside a
/// UTF-8 sequence.
std::string_view TruncateUtf8(std::string_view text, size_t max_bytes);

}  // namespace morv
