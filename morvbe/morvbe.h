// The backend's routines and the state they share.
#pragma once

#include <csignal>
#include <cstdint>

/// The cancel flag: set to 1 by z_sigHandler or for dummy data, never cleared.
extern volatile std::sig_atomic_t g_jobCanceled;

/// Writes the status line for one job-call result when it differs from the last one written.
void z_iosErrHandler(int32_t resultCode, uint32_t statusCode);

/// Takes the reasons of ours that CUPS holds for the printer from PRINTER_STATE_REASONS.
void z_initStateReasons();

/// Sets connecting-to-device while the job is being opened.
void z_openingStateReasons();

/// Sets the printer-state-reasons to the condition a job call's result and status show, with
/// connecting-to-device while `opening`; writes "STATE:" lines for what starts and ends.
void z_observeStateReasons(int32_t resultCode, uint32_t statusCode, bool opening);

/// At the end of the job path: clears every reason of ours but the condition the printer
/// showed last.
void z_endStateReasons();

/// Writes "ERROR: morvbe: <text>" straight to standard error.
void z_paramError(const char* text);

/// Prints one job from standard input to the printer named by `deviceURI`; the exit status.
int z_jobMain(const char* deviceURI);

/// Lists the backend and every FireWire printer in the I/O registry on standard output.
int z_listDevices();
