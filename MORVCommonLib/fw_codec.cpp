// SPDX-License-Identifier: Apache-2.0
#include "MORVCommonLib/fw_codec.h"

#include <cstring>

namespace morv::fw {

namespace {

namespace codes = morv::codes;

// Most significant byte first, so 00 00 01 02 gives 258. Each byte is widened before its shift,
// because a plain uint8_t would be promoted to signed int, which a top byte of 0x80 or more
// overflows.
uint32_t GetU32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
         static_cast<uint32_t>(in[2]) << 8 | static_cast<uint32_t>(in[3]);
}

void PutHeader(uint8_t* out, uint8_t type, uint32_t length) {
  out[0] = type;
  out[1] = static_cast<uint8_t>(length >> 24);
  out[2] = static_cast<uint8_t>(length >> 16);
  out[3] = static_cast<uint8_t>(length >> 8);
  out[4] = static_cast<uint8_t>(length);
}

// The payload length of each reply type; any other header is no valid reply.
bool ValidReply(uint8_t type, uint32_t length) {
  return (type == kFrameState && length == 8) ||
         ((type == kFrameJob || type == kFrameEnded) && length == 4);
}

}  // namespace

// Overwrites whatever header is still queued without checking, so callers must be at a frame
// boundary or the unsent bytes are lost.
void HostCodec::QueueHeader(uint8_t type, uint32_t length) {
  PutHeader(tx_.data(), type, length);
  tx_done_ = 0;
  tx_size_ = kHeaderSize;
  payload_left_ = type == kFrameData ? length : 0;
}

int32_t HostCodec::QueueClose() {
  // A close already queued may still be partly out; any other frame must be complete.
  if (payload_left_ > 0 || (!close_queued_ && tx_done_ < tx_size_)) return codes::kJobIncomplete;
  // A repeated call queues nothing new and leaves tx_done_ alone, so a partly written close frame
  // continues where it stopped.
  if (!close_queued_) {
    QueueHeader(kFrameClose, 0);
    close_queued_ = true;
  }
  return codes::kNoErr;
}

size_t HostCodec::Wrote(size_t written) {
  // Header bytes always go out first: with 2 of them left, written = 10 counts 2 as header and
  // returns 8 as payload. The caller must not report more than was outstanding, since
  // payload_left_ is unsigned and would wrap.
  const size_t header_part = std::min(written, tx_size_ - tx_done_);
  const size_t payload_part = written - header_part;
  tx_done_ += header_part;
  payload_left_ -= payload_part;
  return payload_part;
}

std::array<uint8_t, kHeaderSize> HostCodec::AbortFrame() {
  std::array<uint8_t, kHeaderSize> frame;
  PutHeader(frame.data(), kFrameAbort, 0);
  return frame;
}

// Does no length check of its own; it relies on ValidReply having tied each type to its payload
// size.
void HostCodec::Apply(uint8_t type, const uint8_t* payload) {
  ++replies_;
  if (type == kFrameState) {
    state_ = GetU32(payload);
    printer_status_ = GetU32(payload + 4);
  } else if (type == kFrameJob) {
    granted_ = true;
  } else {
    ended_ = true;
  }
}

bool HostCodec::Received(size_t count) {
  rx_have_ += count;
  while (rx_have_ >= kHeaderSize) {
    const uint8_t type = rx_[0];
    const uint32_t length = GetU32(rx_.data() + 1);
    // Checked as soon as the header is in, before waiting for a payload, so a bogus length is
    // never waited for or used in the arithmetic below.
    if (!ValidReply(type, length)) {
      rx_have_ = 0;
      bad_reply_ = true;
      return false;
    }
    if (rx_have_ < kHeaderSize + length) break;
    Apply(type, rx_.data() + kHeaderSize);
    const size_t used = kHeaderSize + length;
    // Moves the remainder to the front, since parsing starts at rx_[0] and ReceiveSpace() appends
    // after rx_have_. The ranges may overlap, hence memmove.
    std::memmove(rx_.data(), rx_.data() + used, rx_have_ - used);
    rx_have_ -= used;
  }
  return true;
}

bool HostCodec::Consume(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    if (bad_reply_) return false;
    const std::span<uint8_t> room = ReceiveSpace();
    const size_t piece = std::min(room.size(), bytes.size());
    std::memcpy(room.data(), bytes.data(), piece);
    bytes = bytes.subspan(piece);
    if (!Received(piece)) return false;
  }
  // Reached with empty input too, where it still reports an earlier bad reply.
  return !bad_reply_;
}

int32_t HostCodec::WaitingCode(bool job_open) const {
  switch (state_) {
    case kStateBusy:
      return job_open ? codes::kPrinterPaused : codes::kPrinterBusy;
    case kStateStopped:
      return codes::kPrinterStopped;
    case kStateInUse:
      return codes::kPrinterInUse;
    default:
      return job_open ? codes::kPrinterInputFull : codes::kPrinterNotResponding;
  }
}

}  // namespace morv::fw
