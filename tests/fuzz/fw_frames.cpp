// Fuzz target: the FireWire transport's reading of printer replies (fw_protocol.h). The input's
// first byte seeds the sizes in which the rest arrives, as reads of a socket would deliver it
// into the transport's reply buffer. Whatever the pieces, the frames taken must be those of
// the whole stream read at once, up to the first frame that is no valid reply, and the buffer
// must never fill up without a frame to take (the transport would stop reading for good).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MORVCommonLib/fw_protocol.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Frame {
  uint8_t type;
  std::string payload;
  bool operator==(const Frame&) const = default;
};

struct Reading {
  std::vector<Frame> frames;
  bool invalid = false;
};

// The stream read at once, frame by frame.
Reading ReadWhole(const uint8_t* data, size_t size) {
  Reading r;
  size_t at = 0;
  while (size - at >= morv::fw::kHeaderSize) {
    const uint8_t type = data[at];
    const uint32_t length = morv::fw::GetU32(data + at + 1);
    const bool valid =
        (type == morv::fw::kFrameState && length == 8) ||
        ((type == morv::fw::kFrameJob || type == morv::fw::kFrameEnded) && length == 4);
    if (!valid) {
      r.invalid = true;
      break;
    }
    if (size - at - morv::fw::kHeaderSize < length) break;
    r.frames.push_back(
        {type,
         std::string(reinterpret_cast<const char*>(data) + at + morv::fw::kHeaderSize, length)});
    at += morv::fw::kHeaderSize + length;
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint32_t seed = data[0] * 2654435761u + 1;
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;

  /* The encoder's numbers read back. */
  if (length >= 4) {
    uint8_t header[morv::fw::kHeaderSize];
    const uint32_t value = morv::fw::GetU32(stream);
    morv::fw::PutHeader(header, stream[0], value);
    FUZZ_CHECK(header[0] == stream[0] && morv::fw::GetU32(header + 1) == value);
  }

  /* The stream in pieces, through a buffer of exactly the transport's size. */
  const auto buffer = std::make_unique<uint8_t[]>(morv::fw::kReplyBufferSize);
  size_t have = 0;
  Reading pieces;
  for (size_t at = 0; at < length;) {
    const size_t room = morv::fw::kReplyBufferSize - have;
    FUZZ_CHECK(room > 0);
    seed = seed * 1103515245u + 12345u;
    const size_t piece = std::min({room, length - at, static_cast<size_t>(seed >> 16) % 13 + 1});
    std::memcpy(buffer.get() + have, stream + at, piece);
    have += piece;
    at += piece;
    const bool valid =
        morv::fw::TakeReplyFrames(buffer.get(), &have, [&](uint8_t type, const uint8_t* payload) {
          const size_t n = type == morv::fw::kFrameState ? 8 : 4;
          pieces.frames.push_back({type, std::string(reinterpret_cast<const char*>(payload), n)});
        });
    if (!valid) {
      FUZZ_CHECK(have == 0);
      pieces.invalid = true;
      break;
    }
    FUZZ_CHECK(have < morv::fw::kReplyBufferSize);
  }

  const Reading whole = ReadWhole(stream, length);
  FUZZ_CHECK(pieces.invalid == whole.invalid);
  FUZZ_CHECK(pieces.frames == whole.frames);
  return 0;
}
