// SPDX-License-Identifier: Apache-2.0
// The backend's routines and the state they share.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

namespace morv::backend {

/// The cancel flag: set to 1 by z_sigHandler or for dummy data, never cleared.
extern volatile std::sig_atomic_t g_jobCanceled;

/// Writes the status line for one job-call result when it differs from the last one written.
void z_iosErrHandler(int32_t result_code, uint32_t status_code);

/// Takes the reasons of ours that CUPS holds for the printer from PRINTER_STATE_REASONS.
void InitStateReasons();

/// Sets connecting-to-device while the job is being opened.
void OpeningStateReasons();

/// Sets the printer-state-reasons to the condition a job call's result and status show, with
/// connecting-to-device while `opening`; writes "STATE:" lines for what starts and ends.
void ObserveStateReasons(int32_t result_code, uint32_t status_code, bool opening);

/// At the end of the job path: clears every reason of ours but the condition the printer
/// showed last.
void EndStateReasons();

/// The printer-state reason of the condition the last job call showed; "" for none.
std::string_view LastConditionReason();

/// Starts answering CUPS's side channel for the printer of `device_uri`, when the side-channel
/// socket is there (it is when CUPS runs the backend).
void OpenSideChannel(const char* device_uri);

/// Answers every side-channel request already waiting; returns without waiting.
void AnswerSideChannelRequests();

/// Reads up to `size` bytes of the job's data from standard input as read(2) does, answering
/// side-channel requests while it waits.
ssize_t ReadJobData(void* buffer, size_t size);

/// The IEEE 1284 device ID of a printer of this name: "MFG:<first word>;MDL:<the rest>;CMD:...;".
std::string DeviceID(std::string_view printer_name);

/// Writes "ERROR: morvbe: <text>" straight to standard error.
void ParamError(const char* text);

/// Prints one job from standard input to the printer named by `device_uri`; the exit status
/// (CUPS_BACKEND_OK or CUPS_BACKEND_FAILED).
int JobMain(const char* device_uri);

/// Lists the backend and every FireWire printer in the I/O registry on standard output;
/// CUPS_BACKEND_OK.
int ListDevices();

}  // namespace morv::backend
