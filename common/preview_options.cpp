// SPDX-License-Identifier: Apache-2.0
#include "common/preview_options.h"

namespace morv::preview {
namespace {

// True when cupsParseOptions reads `name` back as one option name.
bool IsOptionName(const std::string& name) {
  if (name.empty()) return false;
  // Unsigned, so bytes of 0x80 and above pass; as negative chars they would fail the blank test.
  for (unsigned char c : name) {
    if (c <= ' ' || c == 0x7f || c == '=' || c == '\'' || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

std::string FormatOptionText(const std::vector<Option>& options) {
  std::string text;
  for (const auto& [name, value] : options) {
    if (!IsOptionName(name)) continue;
    // Tests the text, not the position, so a skipped option leaves no stray blank.
    if (!text.empty()) text.push_back(' ');
    text += name;
    text += "='";
    for (char c : value) {
      // The value it's is written as 'it\'s'.
      if (c == '\'' || c == '\\') text.push_back('\\');
      text.push_back(c);
    }
    text.push_back('\'');
  }
  return text;
}

}  // namespace morv::preview
