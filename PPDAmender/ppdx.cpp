// SPDX-License-Identifier: Apache-2.0
// PPD extension data writer.
#include "PPDAmender/ppdx.h"

#include <cups/http.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace morv::ppd {

namespace {

constexpr int kCompressionLevel = 9;
/// Compressed bytes carried by one data line.
constexpr size_t kChunkSize = 158;
/// Base64 area: 211 characters and a terminating zero, so a full chunk (212 characters
/// encoded) loses its final pad.
constexpr size_t kBase64Size = 212;
/// One formatted line: at most 255 characters and a terminating zero.
constexpr size_t kLineSize = 256;
/// Gathered lines leave in batches once the text would reach this length.
constexpr size_t kGatherLimit = 1022;
constexpr size_t kGatherSize = 1024;

constexpr char kHeaderLine[] = "*PPD-Adobe: \"4.3\"\n";

/// Formatted lines waiting to be written to standard output.
class LineGatherer {
 public:
  /// Appends one line, writing out what is gathered first when the line would not fit.
  void Append(const char* line, size_t length) {
    if (used_ + length >= kGatherLimit) Flush();
    std::memcpy(text_ + used_, line, length);
    used_ += length;
  }

  /// Writes out everything gathered.
  void Flush() {
    if (used_ > 0) std::fwrite(text_, 1, used_, stdout);
    used_ = 0;
  }

 private:
  char text_[kGatherSize];
  size_t used_ = 0;
};

/// Formats one line as "%s%04x: \"%s\"\n" would: the prefix, the line number in lowercase
/// hexadecimal of at least four digits, and the quoted value; returns its length. Written out
/// by hand because it runs once for every 158 compressed bytes. It always fits: the prefix has
/// at most 34 characters, the value at most 211, and a block of at most 16 MiB never takes
/// more than five digits of line numbers (34 + 5 + 3 + 211 + 2 < 256).
size_t FormatLine(char (&line)[kLineSize], std::string_view name, unsigned number,
                  std::string_view value) {
  char digits[8];
  size_t count = 0;
  do {
    digits[count++] = "0123456789abcdef"[number & 0xf];
    number >>= 4;
  } while (number != 0 && count < sizeof(digits));
  while (count < 4) digits[count++] = '0';

  char* out = line;
  std::memcpy(out, name.data(), name.size());
  out += name.size();
  while (count > 0) *out++ = digits[--count];
  std::memcpy(out, ": \"", 3);
  out += 3;
  std::memcpy(out, value.data(), value.size());
  out += value.size();
  *out++ = '"';
  *out++ = '\n';
  *out = '\0';
  return static_cast<size_t>(out - line);
}

}  // namespace

void ppdxWriteData(const char* name, const void* data, size_t length) {
  /* Refuse bad arguments without a word. */
  if (name == nullptr || std::strlen(name) > kPPDXMaxPrefixLength ||
      (length != 0 && data == nullptr) || length > kPPDXMaxDataLength) {
    return;
  }

  std::fputs(kHeaderLine, stdout);

  const std::string_view prefix(name);
  LineGatherer gatherer;
  char line[kLineSize];
  int counter = 0;

  if (length != 0) {
    /* Compress straight from the caller's buffer, one chunk of output per call. A failed
       initialisation shows as the error of the first deflate call. */
    z_stream stream;
    std::memset(&stream, 0, sizeof(stream));
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    stream.avail_in = static_cast<uInt>(length);
    deflateInit(&stream, kCompressionLevel);

    unsigned char chunk[kChunkSize];
    char base64[kBase64Size];
    for (;;) {
      stream.next_out = chunk;
      stream.avail_out = kChunkSize;
      const int result = deflate(&stream, Z_FINISH);
      if (result < 0) {
        std::fprintf(stderr, "ERROR: deflate returned %d (%s)\n", result,
                     stream.msg != nullptr ? stream.msg : zError(result));
        break;
      }

      /* An exactly filled last chunk is followed by one call that yields nothing: its line
         carries an empty value. */
      const size_t produced = kChunkSize - stream.avail_out;
      base64[0] = '\0';
      if (produced > 0) {
        httpEncode64_2(base64, static_cast<int>(kBase64Size), reinterpret_cast<char*>(chunk),
                       static_cast<int>(produced));
      }
      gatherer.Append(line, FormatLine(line, prefix, static_cast<unsigned>(counter), base64));
      ++counter;

      if (stream.avail_out != 0) break;
    }
    deflateEnd(&stream);
  }

  gatherer.Append(line, FormatLine(line, prefix, static_cast<unsigned>(counter), ""));
  gatherer.Flush();
}

}  // namespace morv::ppd
