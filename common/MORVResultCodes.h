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
  std::string_view message;
};

/// Every result code with a message, the normal-state message number included.
inline constexpr ResultCodeInfo kResultCodes[] = {
    {kMsgReady, CodeClass::kInformation, "Ready"},
    {kPrinterNotFound, CodeClass::kRecoverable,
     "The printer cannot be found. Check that it is switched on and connected."},
    {kPrinterNotResponding, CodeClass::kRecoverable, "The printer is not responding."},
    {kPrinterBusy, CodeClass::kRecoverable, "The printer is busy. The job waits."},
    {kPrinterStatusWarning, CodeClass::kRecoverableStatus, "The printer reports a warning."},
    {kPrinterPaused, CodeClass::kRecoverable, "The printer has paused the job."},
    {kPrinterStopped, CodeClass::kRecoverableStatus, "The printer has stopped."},
    {kPrinterNotReady, CodeClass::kRecoverable, "The printer is not ready to receive data."},
    {kPrinterInUse, CodeClass::kRecoverable, "The printer is in use by another job."},
    {kPrinterInputFull, CodeClass::kRecoverable,
     "The printer is not accepting data at the moment."},
    {kUnsupportedConnection, CodeClass::kError, "The connection type is not supported."},
    {kBadPrinterAddress, CodeClass::kError, "The printer address is not valid."},
    {kBadJobHandle, CodeClass::kError, "The print job is not open."},
    {kNotInitialized, CodeClass::kError, "The printer connection is not initialized."},
    {kConnectionLost, CodeClass::kError, "The connection to the printer was lost."},
    {kWriteFailed, CodeClass::kError, "Sending data to the printer failed."},
    {kReadFailed, CodeClass::kError, "Receiving the printer's reply failed."},
    {kBadReply, CodeClass::kError, "The printer sent an invalid reply."},
    {kCannotOpenDataNode, CodeClass::kError, "The printer's data connection cannot be opened."},
    {kUnsupportedDataNode, CodeClass::kError,
     "The printer's data connection is of an unsupported kind."},
    {kJobIncomplete, CodeClass::kError, "The print job was incomplete and has been aborted."},
    {kTooManyJobs, CodeClass::kError, "Too many print jobs are open."},
    {kJobAlreadyOpen, CodeClass::kError, "A print job is already open for this printer."},
    {kNoSpace, CodeClass::kError, "The printer has no room for the print job."},
    {kRegistryUnreadable, CodeClass::kError, "The list of attached printers cannot be read."},
    {kCommunicationError, CodeClass::kError, "Communication with the printer failed."},
};

// Printer status codes ------------------------------------------------------------------------

/// One row of the printer status table; `stops` tells whether the printer halts with it.
struct PrinterStatusInfo {
  uint32_t status;
  bool stops;
  std::string_view message;
};

/// No printer status.
inline constexpr uint32_t kStatusNone = 0;

/// Printer status codes as the printer reports them.
inline constexpr PrinterStatusInfo kPrinterStatuses[] = {
    {kStatusNone, false, "Ready"},
    {1001, true, "Paper out. Load paper."},
    {1002, true, "Paper jam. Remove the jammed paper."},
    {1003, true, "The cover is open. Close the cover."},
    {1004, false, "Ink is low."},
    {1005, true, "An ink cartridge is empty. Replace the ink cartridge."},
    {1006, true, "The maintenance cartridge is full. Replace the maintenance cartridge."},
    {1007, true, "The roll paper has run out. Load a new roll."},
    {1008, true, "Cutter error. Check the cutter."},
    {1009, false, "The printer is warming up."},
    {1010, false, "The printer is cleaning the print head."},
    {1011, true, "The printer is paused at its control panel."},
    {1012, false, "The maintenance cartridge is nearly full."},
    {1013, true, "The paper size does not match the job."},
    {1014, true, "The print head is not installed correctly."},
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

/// True for a result that can never succeed however often the call is repeated (an error
/// class code, or a bad argument): the job ends as a failure. Conditions that can clear
/// (busy, paper out, cover open, an absent printer) and codes outside the table are retried.
constexpr bool EndsJob(int32_t code) {
  if (code == kParamErr) return true;
  const ResultCodeInfo* row = FindResultCode(code);
  return row != nullptr && row->code_class == CodeClass::kError;
}

}  // namespace morv::codes
