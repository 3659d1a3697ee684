// SPDX-License-Identifier: Apache-2.0
// The host side of the FireWire frame protocol (fw_protocol.h), with no I/O: HostCodec turns
// the host's requests into frame bytes and the printer's bytes into its state, one connection
// each; JobTable holds the host's open jobs. The transport (ios_firewire.cpp) does the reading,
// writing and waiting, and asks these what the bytes mean.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "MORVCommonLib/fw_protocol.h"
#include "common/MORVResultCodes.h"
#include "common/fw_printer.h"

namespace morv::fw {

/// One connection's protocol state on the host side.
///
/// Outgoing, one frame at a time: a queued frame header is written first, then (for a data
/// frame) its payload, which the caller writes straight from its own buffer; Wrote() accounts
/// for what went out. Incoming: the caller reads into ReceiveSpace() and reports the count to
/// Received(), which applies every complete reply.
class HostCodec {
 public:
  // --- Host to printer.

  /// Queues the open frame.
  void QueueOpen() { QueueHeader(kFrameOpen, 0); }
  /// Queues the header of a data frame of `length` (1 or more) payload bytes; only at a frame
  /// boundary.
  void QueueData(uint32_t length) { QueueHeader(kFrameData, length); }
  /// Ends the job: queues the close frame, once. kJobIncomplete when a frame is half-sent, so
  /// the job cannot end complete; otherwise kNoErr.
  int32_t QueueClose();
  /// True when no frame is partly sent, so a new one may start.
  bool AtFrameBoundary() const { return tx_done_ == tx_size_ && payload_left_ == 0; }
  /// The header bytes still to write.
  std::span<const uint8_t> HeaderLeft() const {
    return {tx_.data() + tx_done_, tx_size_ - tx_done_};
  }
  /// How many of `size` offered job bytes the current data frame still carries.
  size_t PayloadChunk(size_t size) const {
    return static_cast<size_t>(std::min<uint64_t>(payload_left_, size));
  }
  /// Accounts for `written` bytes that went out: what is left of the header, then payload.
  /// The payload bytes among them.
  size_t Wrote(size_t written);
  /// The abort frame, for sending at a frame boundary.
  static std::array<uint8_t, kHeaderSize> AbortFrame();

  // --- Printer to host.

  /// Where the next bytes read from the printer go (never empty while the replies can be
  /// followed).
  std::span<uint8_t> ReceiveSpace() { return {rx_.data() + rx_have_, rx_.size() - rx_have_}; }
  /// Takes `count` bytes just read into ReceiveSpace() and applies every complete reply. False
  /// once a reply broke the protocol: the stream cannot be followed past it.
  bool Received(size_t count);
  /// Received() for bytes held elsewhere, in as many pieces as the reply buffer needs; stops
  /// at a reply that breaks the protocol (false).
  bool Consume(std::span<const uint8_t> bytes);

  // --- What the printer said.

  uint32_t state() const { return state_; }
  uint32_t printer_status() const { return printer_status_; }
  bool granted() const { return granted_; }  ///< 'J' arrived: the job is open
  bool ended() const { return ended_; }      ///< 'E' arrived: the closed job is stored
  bool bad_reply() const { return bad_reply_; }
  uint32_t replies() const { return replies_; }  ///< replies applied so far

  /// True while the printer takes no data.
  bool Holding() const {
    return state_ == kStateBusy || state_ == kStateStopped || state_ == kStateInUse;
  }
  /// The recoverable code for a printer that keeps the job (open or asked for) waiting.
  int32_t WaitingCode(bool job_open) const;
  /// The code for data the printer took: a warning state is reported.
  int32_t TakenCode() const {
    return state_ == kStateWarning ? morv::codes::kPrinterStatusWarning : morv::codes::kNoErr;
  }

 private:
  void QueueHeader(uint8_t type, uint32_t length);
  void Apply(uint8_t type, const uint8_t* payload);

  uint32_t state_ = kStateReady;
  uint32_t printer_status_ = 0;
  bool granted_ = false;
  bool ended_ = false;
  bool bad_reply_ = false;
  uint32_t replies_ = 0;
  std::array<uint8_t, kReplyBufferSize> rx_{};
  size_t rx_have_ = 0;
  std::array<uint8_t, kHeaderSize> tx_{};
  size_t tx_done_ = 0;
  size_t tx_size_ = 0;
  uint64_t payload_left_ = 0;
  bool close_queued_ = false;
};

/// The host's open jobs by handle, and the rules for opening one more. `Link` is what the
/// transport keeps per job (its connection).
template <typename Link>
class JobTable {
 public:
  /// Most jobs open at once.
  static constexpr size_t kMaxJobs = 16;

  /// Whether a job may be opened on the printer with `guid`: kTooManyJobs, kJobAlreadyOpen
  /// while this host holds a framed job on it (the printer serves one job at a time), or kNoErr.
  int32_t CanOpen(const Guid& guid) const {
    if (jobs_.size() >= kMaxJobs) return morv::codes::kTooManyJobs;
    for (const Job& job : jobs_) {
      if (job.framed && job.guid == guid) return morv::codes::kJobAlreadyOpen;
    }
    return morv::codes::kNoErr;
  }

  /// Adds an open job; its handle (never 0).
  uint32_t Add(const Guid& guid, bool framed, std::unique_ptr<Link> link) {
    const uint32_t handle = next_handle_++;
    if (next_handle_ == 0) next_handle_ = 1;
    jobs_.push_back({handle, guid, framed, std::move(link)});
    return handle;
  }

  /// The job's link, or null for a handle that is not open.
  Link* Find(uint32_t handle) const {
    if (handle == 0) return nullptr;
    for (const Job& job : jobs_) {
      if (job.handle == handle) return job.link.get();
    }
    return nullptr;
  }

  void Remove(uint32_t handle) {
    std::erase_if(jobs_, [&](const Job& job) { return job.handle == handle; });
  }
  void Clear() { jobs_.clear(); }
  size_t size() const { return jobs_.size(); }

 private:
  struct Job {
    uint32_t handle;
    Guid guid;
    bool framed;
    std::unique_ptr<Link> link;
  };
  std::vector<Job> jobs_;
  uint32_t next_handle_ = 1;
};

}  // namespace morv::fw
