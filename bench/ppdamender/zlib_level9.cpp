// SPDX-License-Identifier: Apache-2.0
// zlib_level9 FILE: reads FILE whole and compresses it at level 9 (zlib format), discarding
// the output; prints the compressed length. The yardstick PPDAmender is measured against.
#include <zlib.h>

#include <cstdio>
#include <string>

int main(int argc, char* argv[]) {
  if (argc != 2) return 2;
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) return 2;
  std::fseek(in, 0, SEEK_END);
  std::string data(static_cast<size_t>(std::ftell(in)), '\0');
  std::rewind(in);
  const size_t got = std::fread(data.data(), 1, data.size(), in);
  std::fclose(in);
  if (got != data.size()) return 2;

  z_stream stream{};
  if (deflateInit(&stream, 9) != Z_OK) return 1;
  stream.next_in = reinterpret_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  unsigned char out[65536];
  unsigned long total = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = out;
    stream.avail_out = sizeof(out);
    result = deflate(&stream, Z_FINISH);
    total += sizeof(out) - stream.avail_out;
  }
  deflateEnd(&stream);
  std::printf("%lu\n", total);
  return result == Z_STREAM_END ? 0 : 1;
}
