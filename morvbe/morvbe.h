// The backend's routines and the state they share.
#pragma once

#include <csignal>
#include <cstdint>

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

/// Writes "ERROR: morvbe: <text>" straight to standard error.
void ParamError(const char* text);

/// Prints one job from standard input to the printer named by `device_uri`; the exit status
/// (CUPS_BACKEND_OK or CUPS_BACKEND_FAILED).
int JobMain(const char* device_uri);

/// Lists the backend and every FireWire printer in the I/O registry on standard output;
/// CUPS_BACKEND_OK.
int ListDevices();

}  // namespace morv::backend
