// SPDX-License-Identifier: Apache-2.0
// Fuzz target: AddressInfoProbe's Base64 printer address (util_decodeBase64 and the address
// made of it). The input is the text of -a; a C string ends at its first zero byte.
#include <cstdlib>
#include <cstring>
#include <string>

#include "AddressInfoProbe/address_probe.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Standard Base64 with pads, as the library header tells callers to write it.
std::string Encode(const uint8_t* data, size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < size; i += 3) {
    const size_t n = size - i < 3 ? size - i : 3;
    uint32_t value = static_cast<uint32_t>(data[i]) << 16;
    if (n > 1) value |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (n > 2) value |= data[i + 2];
    out += kAlphabet[value >> 18 & 63];
    out += kAlphabet[value >> 12 & 63];
    out += n > 1 ? kAlphabet[value >> 6 & 63] : '=';
    out += n > 2 ? kAlphabet[value & 63] : '=';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morv::addressprobe;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const char* text = input.c_str();
  const size_t text_length = std::strlen(text);

  /* Any text: decoded when its length is a multiple of 4, never past 3 bytes a group. */
  uint8_t* bytes = nullptr;
  size_t length = 0;
  int32_t result = util_decodeBase64(text, &bytes, &length);
  FUZZ_CHECK(result == (text_length % 4 == 0 ? 0 : 1));
  if (result == 0) {
    FUZZ_CHECK(bytes != nullptr && length <= text_length / 4 * 3);
  } else {
    FUZZ_CHECK(bytes == nullptr && length == 0);
  }
  std::free(bytes);
  const size_t decoded_length = length;

  /* The printer address made of the same text holds exactly those bytes. */
  MORVDataRef address = nullptr;
  const int32_t made = z_createPrinterAddress(&address, text);
  FUZZ_CHECK(made == (result == 0 ? 0 : 2));
  if (made == 0) {
    FUZZ_CHECK(address != nullptr && MORVDataGetLength(address) == decoded_length);
    MORVRelease(reinterpret_cast<MORVTypeRef>(address));
  }

  /* Every byte string comes back from its standard encoding. */
  const std::string encoded = Encode(data, size);
  bytes = nullptr;
  result = util_decodeBase64(encoded.c_str(), &bytes, &length);
  FUZZ_CHECK(result == 0 && length == size);
  FUZZ_CHECK(size == 0 || std::memcmp(bytes, data, size) == 0);
  std::free(bytes);
  return 0;
}
