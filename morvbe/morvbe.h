// The backend's routines and the state they share.
#pragma once

#include <csignal>
#include <cstdint>

/// The cancel flag: set to 1 by z_sigHandler or for dummy data, never cleared.
extern volatile std::sig_atomic_t g_jobCanceled;

/// Writes the status line for one job-call result when it differs from the last one written.
void z_iosErrHandler(int32_t resultCode, uint32_t statusCode);

/// Writes "ERROR: morvbe: <text>" straight to standard error.
void z_paramError(const char* text);

/// Prints one job from standard input to the printer named by `deviceURI`; the exit status.
int z_jobMain(const char* deviceURI);

/// Lists the backend and every FireWire printer in the I/O registry on standard output.
int z_listDevices();
