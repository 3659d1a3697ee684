// SPDX-License-Identifier: Apache-2.0
// ppdxWriteData through a small driver program, checked by an independent Python decoder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "tests/ppd/ppd_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

// Feeds blocks of bytes to ppdxWriteData in a child process and checks the text that comes back on
// its standard output. WriteBlock puts the data in a temporary file and RunWriter starts the
// driver on it; the text then goes to the Python decoder for a round trip or to plain string
// comparisons. The expected line counts come from CompressedLength, so they hold only while the
// writer's stream is as long as the one compress2 makes at level 9.
constexpr char kPrefix[] = "*TRPrinterInfo";
// Compressed bytes on one full line. 158 bytes are 52 groups of three with two left over, so
// base64 without padding gives 52 * 4 + 3 = 211 characters, the value length the tests expect.
constexpr size_t kChunk = 158;
constexpr size_t kLimit = 16777216;

/// Runs the driver with `prefix` and `file_arg` (a path, or "--null=N").
morv::test::RunResult RunWriter(const std::string& prefix, const std::string& file_arg) {
  morv::test::ProcessOptions options;
  options.args = {prefix, file_arg};
  return morv::test::Run(morv::test::Program("ppdx_writer"), options);
}

morv::test::RunResult WriteBlock(const std::string& prefix, const std::string& data) {
  morv::test::TempDir dir;
  EXPECT_TRUE(morv::test::WriteFile(dir / "data", data));
  return RunWriter(prefix, dir / "data");
}

/// Length of the zlib stream of `data` at level 9.
size_t CompressedLength(const std::string& data) {
  // length is the buffer's capacity going in and the stream's real length coming out.
  uLongf length = compressBound(data.size());
  std::string out(length, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                      reinterpret_cast<const Bytef*>(data.data()), data.size(), 9),
            Z_OK);
  return length;
}

/// Pseudo-random data whose compressed stream is a whole number of chunks long.
std::string ExactChunksBlock() {
  // Random bytes hardly compress, so the stream grows about as fast as n and soon meets a multiple
  // of 158. If deflate stores the data unchanged in one block, 305 bytes plus 11 of framing make
  // 316 = 2 * 158.
  for (size_t n = 300;; ++n) {
    std::string data = morv::test::ppd::RandomBytes(n, 7);
    if (CompressedLength(data) % kChunk == 0) return data;
  }
}

/// Text shaped like a printer ticket, `length` bytes long.
std::string TicketLikeText(size_t length) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  for (unsigned i = 0; text.size() < length; ++i) {
    text += "\t<key>torvins.qlx.Item" + std::to_string(i) +
            "</key>\n\t<dict><key>value</key><integer>" + std::to_string(i * 7919 % 1000) +
            "</integer></dict>\n";
  }
  // The last item may overshoot, so the text is cut to size and can end in the middle of an
  // element.
  text.resize(length);
  return text;
}

TEST(PpdxWriteData, RestoresBlocksOfEverySizeInWellFormedLines) {
  const std::string long_prefix = "*TRPrinterInfoWithA34CharacterName";
  ASSERT_EQ(long_prefix.size(), 34u);
  const struct {
    const char* name;
    std::string prefix;
    std::string data;
  } cases[] = {
      {"empty", kPrefix, ""},
      {"one byte", kPrefix, "x"},
      {"exact chunks", kPrefix, ExactChunksBlock()},
      {"1 MiB random", kPrefix, morv::test::ppd::RandomBytes(1 << 20, 1)},
      {"1 MiB ticket text", kPrefix, TicketLikeText(1 << 20)},
      // Five-digit line numbers with the longest prefix: lines of exactly 255 characters.
      {"16 MiB random", long_prefix, morv::test::ppd::RandomBytes(kLimit, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = WriteBlock(c.prefix, c.data);
    ASSERT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.status, 0);
    EXPECT_EQ(run.err, "");

    const auto decoded = morv::test::ppd::DecodeExtensionData(c.prefix, run.out);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    // EXPECT_TRUE keeps a mismatch from printing blocks of up to 16 MiB.
    EXPECT_TRUE(decoded.block == c.data);

    // One data line per started chunk, one more (empty) after an exactly filled last chunk,
    // then the closing line. A full line: prefix, number, ": \"", 211 characters, "\"\n".
    const size_t compressed = c.data.empty() ? 0 : CompressedLength(c.data);
    // An empty block counts as 0, although zlib would make a few bytes of it, because it gets no
    // data line. A stream of 316 bytes gives 2 + 1 + 1 = 4 lines, two of them empty; 317 bytes
    // give 3 + 0 + 1 = 4 lines, one empty.
    const bool exact = compressed > 0 && compressed % kChunk == 0;
    const size_t expected_lines = (compressed + kChunk - 1) / kChunk + (exact ? 1 : 0) + 1;
    size_t lines = 0, empty = 0, longest = 0;
    ASSERT_EQ(std::sscanf(decoded.summary.c_str(), "lines=%zu empty=%zu longest=%zu", &lines,
                          &empty, &longest),
              3);
    EXPECT_EQ(lines, expected_lines);
    EXPECT_EQ(empty, exact ? 2u : 1u);
    if (compressed >= kChunk) {
      // Line numbers have four hex digits and need a fifth from 0x10000 on. The 34-character
      // prefix then reaches 34 + 5 + 3 + 211 + 2 = 255.
      EXPECT_EQ(longest, c.prefix.size() + (lines > 0x10000 ? 5 : 4) + 3 + 211 + 2);
      EXPECT_LE(longest, 255u);
    }
  }
}

TEST(PpdxWriteData, EmptyBlockIsHeaderAndClosingLine) {
  const std::string expected = "*PPD-Adobe: \"4.3\"\n*TRPrinterInfo0000: \"\"\n";
  EXPECT_EQ(WriteBlock(kPrefix, "").out, expected);
  EXPECT_EQ(RunWriter(kPrefix, "--null=0").out, expected);
}

TEST(PpdxWriteData, NumbersLinesInLowercaseHexAndGivesFullLines211Characters) {
  const auto run = WriteBlock(kPrefix, morv::test::ppd::RandomBytes(20 * kChunk, 3));
  EXPECT_NE(run.out.find("\n*TRPrinterInfo0009: \""), std::string::npos);
  EXPECT_NE(run.out.find("\n*TRPrinterInfo000a: \""), std::string::npos);
  EXPECT_NE(run.out.find("\n*TRPrinterInfo0010: \""), std::string::npos);
  // 21 is the length of the searched text: 14 for the prefix, 4 for the number, 3 for the colon,
  // space and quote.
  const size_t start = run.out.find("*TRPrinterInfo0000: \"") + 21;
  const std::string value = run.out.substr(start, run.out.find('"', start) - start);
  EXPECT_EQ(value.size(), 211u);
  EXPECT_NE(value.back(), '=');
}

TEST(PpdxWriteData, BadArgumentsWriteNothing) {
  // An empty file_arg stands for the data file written below. A 35-character prefix could need 35
  // + 5 + 3 + 211 + 2 = 256 characters, so it is refused even for data this short.
  const struct {
    const char* name;
    std::string prefix;
    std::string file_arg;
  } cases[] = {
      {"no prefix", "--null", ""},
      {"no data with a count", kPrefix, "--null=5"},
      {"prefix too long for a PPD line", "*TRPrinterInfoWithA35CharacterName_", ""},
  };
  morv::test::TempDir dir;
  ASSERT_TRUE(morv::test::WriteFile(dir / "data", "some bytes"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = RunWriter(c.prefix, c.file_arg.empty() ? dir / "data" : c.file_arg);
    // The driver returns 0 whatever the writer does, so a refusal shows only in the empty output.
    EXPECT_TRUE(run.exit.exited && run.exit.status == 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
}

TEST(PpdxWriteData, CompressionErrorIsReportedAndTheTextStaysWellFormed) {
  morv::test::TempDir dir;
  ASSERT_TRUE(morv::test::WriteFile(dir / "data", "some bytes"));
  morv::test::ProcessOptions options;
  options.args = {kPrefix, dir / "data"};
  // The preloaded library comes ahead of zlib, so deflate can fail on good input. AddressSanitizer
  // would object to a library loaded before its own runtime, hence the second variable.
  options.env = {{"LD_PRELOAD", morv::test::LibDir() + "/libppdtest_failing_deflate.so"},
                 {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  const auto run = morv::test::Run(morv::test::Program("ppdx_writer"), options);
  EXPECT_TRUE(run.exit.exited && run.exit.status == 0);
  EXPECT_EQ(run.out, "*PPD-Adobe: \"4.3\"\n*TRPrinterInfo0000: \"\"\n");
  EXPECT_EQ(run.err, "ERROR: deflate returned -2 (stream error)\n");
}

}  // namespace
