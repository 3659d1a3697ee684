// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the PPD extension data writer against its decoder. The input's first byte
// picks the keyword prefix's length (a prefix longer than the writer takes must give no output
// at all); the rest is the block. The lines are decoded as ppdx.h tells a reader to and must
// give the block back, each line a PPD line of at most 255 characters.
#include "PPDAmender/ppdx.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr size_t kMaxLineLength = 255;  // a PPD line, without its newline
constexpr size_t kChunkBytes = 158;     // compressed bytes a full line carries
constexpr std::string_view kHeaderLine = "*PPD-Adobe: \"4.3\"\n";

// Decodes Base64 without pads where a value ends; false on anything else.
bool DecodeBase64(std::string_view text, std::string* out) {
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+') {
      v = 62;
    } else if (c == '/') {
      v = 63;
    } else if (c == '=') {
      // Pads only close the value.
      return text.substr(i).find_first_not_of('=') == std::string_view::npos;
    } else {
      return false;
    }
    bits = bits << 6 | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out->push_back(static_cast<char>(bits >> count & 0xff));
    }
  }
  return true;
}

std::string LineNumber(unsigned number) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x", number);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string prefix = "*" + std::string(data[0] % 40, 'P');
  const uint8_t* block = data + 1;
  const size_t length = size - 1;

  std::string output;
  {
    morv::test::fuzz::StdoutCapture capture;
    morv::ppd::ppdxWriteData(prefix.c_str(), block, length);
    output = capture.Take();
  }
  if (prefix.size() > morv::ppd::kPPDXMaxPrefixLength) {
    FUZZ_CHECK(output.empty());
    return 0;
  }

  /* Header, numbered data lines up to the first empty value, nothing after it. */
  std::string_view rest = output;
  FUZZ_CHECK(rest.starts_with(kHeaderLine));
  rest.remove_prefix(kHeaderLine.size());
  std::string compressed;
  for (unsigned number = 0;; ++number) {
    const size_t newline = rest.find('\n');
    FUZZ_CHECK(newline != std::string_view::npos && newline <= kMaxLineLength);
    std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline + 1);
    const std::string head = prefix + LineNumber(number) + ": \"";
    FUZZ_CHECK(line.starts_with(head) && line.ends_with("\"") && line.size() > head.size());
    line = line.substr(head.size(), line.size() - head.size() - 1);
    if (line.empty()) {
      // A stream that fills its last chunk exactly gets one more empty line, then the close.
      const std::string close = prefix + LineNumber(number + 1) + ": \"\"\n";
      FUZZ_CHECK(rest.empty() || (rest == close && compressed.size() % kChunkBytes == 0));
      break;
    }
    // Only the last chunk may be shorter than a full one.
    FUZZ_CHECK(compressed.size() % kChunkBytes == 0);
    const size_t before = compressed.size();
    FUZZ_CHECK(DecodeBase64(line, &compressed));
    FUZZ_CHECK(compressed.size() > before && compressed.size() - before <= kChunkBytes);
  }
  if (length == 0) {
    FUZZ_CHECK(compressed.empty());
    return 0;
  }

  /* The zlib stream gives back the block, all of it and no more. */
  std::vector<uint8_t> restored(length + 1);
  uLongf restored_length = static_cast<uLongf>(restored.size());
  FUZZ_CHECK(uncompress(restored.data(), &restored_length,
                        reinterpret_cast<const Bytef*>(compressed.data()),
                        static_cast<uLong>(compressed.size())) == Z_OK);
  FUZZ_CHECK(restored_length == length);
  FUZZ_CHECK(std::equal(block, block + length, restored.begin()));
  return 0;
}
