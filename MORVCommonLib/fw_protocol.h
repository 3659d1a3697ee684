// SPDX-License-Identifier: Apache-2.0
// The framed protocol spoken over a FireWire printer's data node when that node is a Unix
// stream socket (the simulator in tools/fwsim serves it; a FIFO, character device or regular
// file gets the raw job bytes instead). fw_codec.h speaks it for the host.
//
// Every frame is a 1-byte type, a 4-byte big-endian payload length and the payload.
//
// Host to printer:
//   'O' open    no payload. Asks for a job; the printer answers 'J' when it takes the job,
//               and until then sends 'S' frames saying why it waits (busy, stopped, in use).
//   'D' data    job bytes (1 or more). A frame's payload may reach the printer in pieces.
//   'C' close   no payload. The job's data is complete; the printer stores it and answers 'E'.
//   'A' abort   no payload. The job ends incomplete. A connection that ends without 'C'
//               also aborts the job.
//
// Printer to host (at any time after the connection is made):
//   'S' state   8 bytes: uint32 state (below), uint32 printer status code (0 = none).
//   'J' job     4 bytes: uint32 job number. The job is open.
//   'E' ended   4 bytes: uint32 job number. The closed job is stored.
//
// Flow control is the socket's own: a printer that pauses stops reading, after first telling
// the host with an 'S' frame (busy or stopped) so the host stops offering data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morv::fw {

/// Frame types.
enum FrameType : uint8_t {
  kFrameOpen = 'O',
  kFrameData = 'D',
  kFrameClose = 'C',
  kFrameAbort = 'A',
  kFrameState = 'S',
  kFrameJob = 'J',
  kFrameEnded = 'E',
};

/// Printer states carried by 'S' frames.
enum PrinterState : uint32_t {
  kStateReady = 0,    ///< takes jobs and data
  kStateBusy = 1,     ///< not taking a new job or data for now
  kStateWarning = 2,  ///< takes data, but reports a printer status code (ink low ...)
  kStateStopped = 3,  ///< halted by a printer status code (paper out ...) until cleared
  kStateInUse = 4,    ///< another host's job holds the printer
};

/// Size of a frame header: type and length.
inline constexpr size_t kHeaderSize = 5;
/// Largest payload of a frame the printer sends (host frames' data may be larger).
inline constexpr uint32_t kMaxReplyPayload = 8;

/// Bytes a reader of printer replies must be able to hold: the largest valid frame.
inline constexpr size_t kReplyBufferSize = kHeaderSize + kMaxReplyPayload;

}  // namespace morv::fw
