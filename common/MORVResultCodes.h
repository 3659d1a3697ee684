// SPDX-License-Identifier: Apache-2.0
// Result codes and printer status codes of libMORVCommonLib, with their class and English
// message texts: the one table behind QLX_Msg_GetErrMsg and QLX_Msg_GetPrinterStatusMsg.
//
// Classes (what the backend's status reporter makes of a result code):
//   information  normal state; "INFO:" line
//   recoverable  the job waits and goes on by itself; "WARNING: recoverable:" line with the
//                code's own message
//   recoverable, printer status
//                as above, but the line shows the printer status message of the status code
//                returned with the result (paper out, cover open ...)
//   error        "ERROR:" line with the code's message
// Codes outside the table have no message (null) and give the reporter's empty line.
//
// Reasons: each condition a row describes carries the printer-state-reasons keyword (RFC 8011
// and the PWG registry, with its -report, -warning or -error suffix) that the backend sets in
// CUPS while the condition lasts ("STATE: +keyword", "STATE: -keyword"). A printer-status row
// names the reason of its status code; the result rows of the printer-status classes name the
// one that serves for a status without a row. Rows that are no condition of the printer
// (errors in the caller's request or the protocol) have none.
#pragma once

#include <cstdint>
#include <string_view>

namespace morv::codes {

/// How a result code is reported.
enum class CodeClass { kInformation, kRecoverable, kRecoverableStatus, kError };

// Result codes -------------------------------------------------------------------------------

/// Success.
inline constexpr int32_t kNoErr = 0;
/// A bad argument (null pointer) from the caller.
inline constexpr int32_t kParamErr = -50;
/// Out of memory.
inline constexpr int32_t kMemFullErr = -108;

/// The printer is not attached (no registry entry with the destination's GUID).
inline constexpr int32_t kPrinterNotFound = -9781;
/// The printer does not answer (a close waits for its acknowledgement).
inline constexpr int32_t kPrinterNotResponding = -3150;
/// The printer is busy and does not take a new job yet.
inline constexpr int32_t kPrinterBusy = 10500;
/// The printer reports a status (ink low ...) but goes on taking data; the line shows the
/// printer status message.
inline constexpr int32_t kPrinterStatusWarning = 10501;
/// The printer paused the running job (busy) and takes no data for now.
inline constexpr int32_t kPrinterPaused = 10502;
/// The printer stopped with a status (paper out ...) until it is seen to; the line shows the
/// printer status message.
inline constexpr int32_t kPrinterStopped = 10503;
/// The printer's data connection is not ready yet (a FIFO with no reader, a socket that
/// refuses the connection).
inline constexpr int32_t kPrinterNotReady = 10509;
/// The printer is in use by another job.
inline constexpr int32_t kPrinterInUse = 16013;
/// The printer takes no data for the moment (its input is full).
inline constexpr int32_t kPrinterInputFull = 16115;

/// The destination's connection type is not one the transport serves.
inline constexpr int32_t kUnsupportedConnection = 10511;
/// The destination's printer address is not an 8-byte GUID.
inline constexpr int32_t kBadPrinterAddress = 10512;
/// The job handle names no open job.
inline constexpr int32_t kBadJobHandle = 10513;
/// The I/O layer is not initialized.
inline constexpr int32_t kNotInitialized = 10521;
/// The printer went away: the connection broke during the job.
inline constexpr int32_t kConnectionLost = 10550;
/// Writing to the printer failed.
inline constexpr int32_t kWriteFailed = 10551;
/// Reading the printer's replies failed.
inline constexpr int32_t kReadFailed = 10552;
/// The printer sent a reply that the protocol does not allow.
inline constexpr int32_t kBadReply = 10553;
/// The printer's data node cannot be opened (permissions, no such device ...).
inline constexpr int32_t kCannotOpenDataNode = 10554;
/// The printer's data node is of a kind the transport cannot carry a job into.
inline constexpr int32_t kUnsupportedDataNode = 10555;
/// The job cannot be closed normally: a block was left incomplete; it was aborted instead.
inline constexpr int32_t kJobIncomplete = 10556;
/// Too many jobs open at once.
inline constexpr int32_t kTooManyJobs = 10557;
/// A job is already open for this printer in this process.
inline constexpr int32_t kJobAlreadyOpen = 10558;
/// The printer ran out of space for the job (the data node reports no space left).
inline constexpr int32_t kNoSpace = 10559;
/// The registry cannot be read.
inline constexpr int32_t kRegistryUnreadable = 10560;
/// Any other communication failure.
inline constexpr int32_t kCommunicationError = 10599;

/// Message number of the normal-state message (never a result code: those are 16 bits).
inline constexpr int32_t kMsgReady = 111042;

/// One row of the result code table.
struct ResultCodeInfo {
  int32_t code;
  CodeClass code_class;
  std::string_view reason;  ///< printer-state-reasons keyword, "" for none
  std::string_view message;
};

/// The reason set while the backend opens the connection to the printer.
inline constexpr std::string_view kConnectingReason = "connecting-to-device";

/// Every result code with a message, the normal-state message number included.
inline constexpr ResultCodeInfo kResultCodes[] = {
    {kMsgReady, CodeClass::kInformation, "", "Ready"},
    {kPrinterNotFound, CodeClass::kRecoverable, "offline-report",
     "The printer cannot be found. Check that it is switched on and connected."},
    {kPrinterNotResponding, CodeClass::kRecoverable, "timed-out-warning",
     "The printer is not responding."},
    {kPrinterBusy, CodeClass::kRecoverable, "other-warning", "The printer is busy. The job waits."},
    {kPrinterStatusWarning, CodeClass::kRecoverableStatus, "other-warning",
     "The printer reports a warning."},
    {kPrinterPaused, CodeClass::kRecoverable, "other-warning", "The printer has paused the job."},
    {kPrinterStopped, CodeClass::kRecoverableStatus, "other-error", "The printer has stopped."},
    {kPrinterNotReady, CodeClass::kRecoverable, "connecting-to-device",
     "The printer is not ready to receive data."},
    {kPrinterInUse, CodeClass::kRecoverable, "connecting-to-device",
     "The printer is in use by another job."},
    {kPrinterInputFull, CodeClass::kRecoverable, "timed-out-warning",
     "The printer is not accepting data at the moment."},
    {kUnsupportedConnection, CodeClass::kError, "", "The connection type is not supported."},
    {kBadPrinterAddress, CodeClass::kError, "", "The printer address is not valid."},
    {kBadJobHandle, CodeClass::kError, "", "The print job is not open."},
    {kNotInitialized, CodeClass::kError, "", "The printer connection is not initialized."},
    {kConnectionLost, CodeClass::kError, "offline-report",
     "The connection to the printer was lost."},
    {kWriteFailed, CodeClass::kError, "", "Sending data to the printer failed."},
    {kReadFailed, CodeClass::kError, "", "Receiving the printer's reply failed."},
    {kBadReply, CodeClass::kError, "", "The printer sent an invalid reply."},
    {kCannotOpenDataNode, CodeClass::kError, "", "The printer's data connection cannot be opened."},
    {kUnsupportedDataNode, CodeClass::kError, "",
     "The printer's data connection is of an unsupported kind."},
    {kJobIncomplete, CodeClass::kError, "", "The print job was incomplete and has been aborted."},
    {kTooManyJobs, CodeClass::kError, "", "Too many print jobs are open."},
    {kJobAlreadyOpen, CodeClass::kError, "", "A print job is already open for this printer."},
    {kNoSpace, CodeClass::kError, "spool-area-full-error",
     "The printer has no room for the print job."},
    {kRegistryUnreadable, CodeClass::kError, "", "The list of attached printers cannot be read."},
    {kCommunicationError, CodeClass::kError, "", "Communication with the printer failed."},
};

// Printer status codes ------------------------------------------------------------------------

/// One row of the printer status table.
struct PrinterStatusInfo {
  uint32_t status;
  std::string_view reason;  ///< printer-state-reasons keyword, "" for none
  std::string_view message;
};

/// No printer status.
inline constexpr uint32_t kStatusNone = 0;

/// Printer status codes as the printer reports them.
inline constexpr PrinterStatusInfo kPrinterStatuses[] = {
    {kStatusNone, "", "Ready"},
    {1001, "media-empty-error", "Paper out. Load paper."},
    {1002, "media-jam-error", "Paper jam. Remove the jammed paper."},
    {1003, "door-open-error", "The cover is open. Close the cover."},
    {1004, "marker-supply-low-warning", "Ink is low."},
    {1005, "marker-supply-empty-error", "An ink cartridge is empty. Replace the ink cartridge."},
    {1006, "marker-waste-full-error",
     "The maintenance cartridge is full. Replace the maintenance cartridge."},
    {1007, "media-empty-error", "The roll paper has run out. Load a new roll."},
    {1008, "other-error", "Cutter error. Check the cutter."},
    {1009, "other-report", "The printer is warming up."},
    {1010, "other-report", "The printer is cleaning the print head."},
    {1011, "other-error", "The printer is paused at its control panel."},
    {1012, "marker-waste-almost-full-warning", "The maintenance cartridge is nearly full."},
    {1013, "media-needed-error", "The paper size does not match the job."},
    {1014, "other-error", "The print head is not installed correctly."},
};

/// The row of `code`, or null.
constexpr const ResultCodeInfo* FindResultCode(int32_t code) {
  for (const ResultCodeInfo& row : kResultCodes) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

/// The row of `status`, or null.
constexpr const PrinterStatusInfo* FindPrinterStatus(uint32_t status) {
  for (const PrinterStatusInfo& row : kPrinterStatuses) {
    if (row.status == status) return &row;
  }
  return nullptr;
}

/// The printer-state-reasons keyword of the condition a job call's result and printer status
/// describe, "" for none: a printer-status class result gives its status's reason (the row's
/// own when the status has none); a success with a printer status still names that status's.
constexpr std::string_view ReasonOf(int32_t code, uint32_t status) {
  const ResultCodeInfo* row = FindResultCode(code);
  if (code == kNoErr) {
    const PrinterStatusInfo* printer = FindPrinterStatus(status);
    return printer != nullptr ? printer->reason : std::string_view();
  }
  if (row == nullptr) return {};
  if (row->code_class == CodeClass::kRecoverableStatus) {
    const PrinterStatusInfo* printer = FindPrinterStatus(status);
    if (printer != nullptr && !printer->reason.empty()) return printer->reason;
  }
  return row->reason;
}

/// True for a keyword this table (or the backend's open) sets.
constexpr bool IsOurReason(std::string_view reason) {
  if (reason.empty()) return false;
  if (reason == kConnectingReason) return true;
  for (const ResultCodeInfo& row : kResultCodes) {
    if (row.reason == reason) return true;
  }
  for (const PrinterStatusInfo& row : kPrinterStatuses) {
    if (row.reason == reason) return true;
  }
  return false;
}

/// True for a result that can never succeed however often the call is repeated (an error
/// class code, or a bad argument): the job ends as a failure. Conditions that can clear
/// (busy, paper out, cover open, an absent printer) and codes outside the table are retried.
constexpr bool EndsJob(int32_t code) {
  if (code == kParamErr) return true;
  const ResultCodeInfo* row = FindResultCode(code);
  return row != nullptr && row->code_class == CodeClass::kError;
}

}  // namespace morv::codes
