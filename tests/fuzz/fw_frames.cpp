// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the FireWire host codec's reading of printer replies. The input's first byte
// seeds the sizes in which the rest arrives, as reads of a socket would deliver it into the
// codec's reply buffer. Whatever the pieces, the codec must end where the whole stream read
// frame by frame ends, up to the first frame that is no valid reply, and its buffer must always
// have room (the transport would stop reading for good).
#include <algorithm>
#include <cstring>
#include <span>

#include "MORVCommonLib/fw_codec.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

uint32_t BigEndian(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
         static_cast<uint32_t>(in[2]) << 8 | static_cast<uint32_t>(in[3]);
}

// What the printer said, as the whole stream tells it.
struct Said {
  uint32_t state = 0;
  uint32_t status = 0;
  bool granted = false;
  bool ended = false;
  bool invalid = false;
  uint32_t replies = 0;
};

Said ReadWhole(const uint8_t* data, size_t size) {
  Said said;
  size_t at = 0;
  while (size - at >= 5) {
    const uint8_t type = data[at];
    const uint32_t length = BigEndian(data + at + 1);
    const bool valid =
        (type == 'S' && length == 8) || ((type == 'J' || type == 'E') && length == 4);
    if (!valid) {
      said.invalid = true;
      break;
    }
    if (size - at - 5 < length) break;
    const uint8_t* payload = data + at + 5;
    if (type == 'S') {
      said.state = BigEndian(payload);
      said.status = BigEndian(payload + 4);
    }
    said.granted |= type == 'J';
    said.ended |= type == 'E';
    ++said.replies;
    at += 5 + length;
  }
  return said;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint32_t seed = data[0] * 2654435761u + 1;
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;

  /* A data frame's header carries its length; written in pieces, payload follows it. */
  if (length >= 4) {
    morv::fw::HostCodec codec;
    const uint32_t payload = BigEndian(stream) | 1;
    codec.QueueData(payload);
    const auto header = codec.HeaderLeft();
    FUZZ_CHECK(header.size() == 5 && header[0] == 'D' && BigEndian(header.data() + 1) == payload);
    FUZZ_CHECK(codec.Wrote(stream[0] % 5) == 0);
    FUZZ_CHECK(codec.Wrote(5 - stream[0] % 5 + 1) == 1);
    FUZZ_CHECK(codec.PayloadChunk(SIZE_MAX) == payload - 1);
  }

  /* The stream in pieces, straight into the codec's buffer. */
  morv::fw::HostCodec codec;
  for (size_t at = 0; at < length;) {
    const std::span<uint8_t> room = codec.ReceiveSpace();
    FUZZ_CHECK(!room.empty());
    seed = seed * 1103515245u + 12345u;
    const size_t piece =
        std::min({room.size(), length - at, static_cast<size_t>(seed >> 16) % 13 + 1});
    std::memcpy(room.data(), stream + at, piece);
    at += piece;
    if (!codec.Received(piece)) break;
  }

  const Said whole = ReadWhole(stream, length);
  FUZZ_CHECK(codec.bad_reply() == whole.invalid);
  FUZZ_CHECK(codec.replies() == whole.replies);
  FUZZ_CHECK(codec.state() == whole.state && codec.printer_status() == whole.status);
  FUZZ_CHECK(codec.granted() == whole.granted && codec.ended() == whole.ended);
  return 0;
}
