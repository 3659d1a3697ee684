// SPDX-License-Identifier: Apache-2.0
// The simulator's own copy of what it speaks, written from the printer's side: the registry
// layout the FireWire driver publishes and the frames of the data socket. The simulator is an
// independent peer of the library, so it shares no code with it.
//
// Frames: a 1-byte type, a 4-byte big-endian payload length, the payload.
//   from the host:     'O' open, 'D' data (job bytes), 'C' close, 'A' abort
//   from the printer:  'S' state (uint32 state, uint32 printer status code), 'J' job opened
//                      (uint32 job number), 'E' job stored (uint32 job number)
#pragma once

#include <cstddef>
#include <cstdint>

namespace morv::sim {

/// The registry class of a printer's LUN entry.
inline constexpr char kLunClass[] = "torvins_MORV_iokit_FWPrintClassDriverLUN";

enum FrameType : uint8_t {
  kFrameOpen = 'O',
  kFrameData = 'D',
  kFrameClose = 'C',
  kFrameAbort = 'A',
  kFrameState = 'S',
  kFrameJob = 'J',
  kFrameEnded = 'E',
};

/// Printer states told in 'S' frames.
enum PrinterState : uint32_t {
  kStateReady = 0,
  kStateBusy = 1,
  kStateWarning = 2,
  kStateStopped = 3,
  kStateInUse = 4,
};

inline constexpr size_t kHeaderSize = 5;
/// Largest payload of a frame the printer sends.
inline constexpr uint32_t kMaxReplyPayload = 8;

inline void PutU32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

inline uint32_t GetU32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
         static_cast<uint32_t>(in[2]) << 8 | static_cast<uint32_t>(in[3]);
}

inline void PutHeader(uint8_t* out, uint8_t type, uint32_t length) {
  out[0] = type;
  PutU32(out + 1, length);
}

}  // namespace morv::sim
