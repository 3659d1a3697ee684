// SPDX-License-Identifier: Apache-2.0
#include "common/utf8.h"

#include <algorithm>
#include <cstdint>

namespace morv {

namespace {

// Length of the sequence a lead byte opens, or 0 for a byte that cannot lead one.
size_t SequenceLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only open overlong forms of ASCII, so they lead nothing.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// U+FFFD REPLACEMENT CHARACTER.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

// `at` must lie inside `text`: the lead byte is read unchecked. A sequence cut off by the end of
// the text gives 0.
size_t Utf8SequenceAt(std::string_view text, size_t at) {
  const auto lead = static_cast<uint8_t>(text[at]);
  const size_t n = SequenceLength(lead);
  if (n == 0 || at + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<uint8_t>(text[at + k]) & 0xC0) != 0x80) return 0;
  }
  // For these four leads the range of the second byte alone decides: ED A0 80 would be the
  // surrogate U+D800.
  if (n >= 3) {
    const auto second = static_cast<uint8_t>(text[at + 1]);
    if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
    if (lead == 0xED && second > 0x9F) return 0;  // surrogate
    if (lead == 0xF0 && second < 0x90) return 0;  // overlong
    if (lead == 0xF4 && second > 0x8F) return 0;  // past U+10FFFF
  }
  return n;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8SequenceAt(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string RepairUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8SequenceAt(text, i);
    if (n == 0) {
      out += kReplacement;
      // Stepping one byte finds the next good lead: E2 82 41 gives two replacements, then "A".
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string XmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8SequenceAt(text, i);
    // When n is 0 this view is empty and matches neither noncharacter, so the malformed case is
    // tested separately below. Markup characters such as & and < pass through unescaped.
    const std::string_view character = text.substr(i, n);
    const auto byte = static_cast<uint8_t>(text[i]);
    const bool c0 = n == 1 && byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
    const bool nonchar = character == "\xEF\xBF\xBE" || character == "\xEF\xBF\xBF";
    if (n == 0 || c0 || nonchar) {
      out += kReplacement;
    } else {
      out.append(character);
    }
    i += n == 0 ? 1 : n;
  }
  return out;
}

std::string TerminalText(std::string_view text, size_t max_bytes) {
  std::string out;
  out.reserve(std::min(text.size(), max_bytes));
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8SequenceAt(text, i);
    const auto byte = static_cast<uint8_t>(text[i]);
    // C1 controls are the pairs C2 80 to C2 9F; C2 A0 is kept.
    const bool control = (n == 1 && (byte < 0x20 || byte == 0x7F)) ||
                         (n == 2 && byte == 0xC2 && static_cast<uint8_t>(text[i + 1]) <= 0x9F);
    // The width counts output bytes, not input: a two-byte C1 control costs one '?', though `i`
    // moves on by two.
    const size_t width = n == 0 || control ? 1 : n;
    // Stops at the first character that does not fit, even if a later one would, so the output
    // stands for an unbroken start of the text.
    if (out.size() + width > max_bytes) break;
    if (n == 0 || control) {
      out += '?';
    } else {
      out.append(text.substr(i, n));
    }
    i += n == 0 ? 1 : n;
  }
  return out;
}

std::string_view TruncateUtf8(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte dropped, and exists because the text is longer than the limit.
  // With 61 C3 A9 and a limit of 2 it is A9, so `end` moves back to 1 and only 61 stays.
  size_t end = max_bytes;
  // Step back over continuation bytes to the lead of the sequence that would be cut.
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace morv
