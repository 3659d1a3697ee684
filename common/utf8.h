// SPDX-License-Identifier: Apache-2.0
// UTF-8 helpers shared by the programs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morv {

/// True when `text` is well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool IsValidUtf8(std::string_view text);

/// The longest prefix of `text` of at most `max_bytes` bytes that does not end inside a
/// UTF-8 sequence.
std::string_view TruncateUtf8(std::string_view text, size_t max_bytes);

/// Length of the well-formed UTF-8 sequence that starts at `at`, or 0 when none starts there.
size_t Utf8SequenceAt(std::string_view text, size_t at);

/// `text` as well-formed UTF-8: each byte that starts no well-formed sequence becomes U+FFFD.
std::string RepairUtf8(std::string_view text);

/// `text` as an XML 1.0 document can hold it: well-formed UTF-8 (see RepairUtf8), and each
/// character XML 1.0 does not allow (C0 controls other than tab, line feed and carriage
/// return; U+FFFE and U+FFFF) replaced by U+FFFD.
std::string XmlText(std::string_view text);

/// `text` safe to show on a terminal: every control character (C0, DEL and C1, U+0080 to
/// U+009F) and every byte that starts no well-formed UTF-8 sequence becomes '?', and the text
/// is cut to at most `max_bytes` bytes on a character boundary.
std::string TerminalText(std::string_view text, size_t max_bytes = std::string::npos);

}  // namespace morv
