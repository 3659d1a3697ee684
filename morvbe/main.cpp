// SPDX-License-Identifier: Apache-2.0
// morvbe: the CUPS backend for FireWire printers.
//
//   morvbe                                     list the backend and its printers
//   DEVICE-URI job user title copies options   print one job from standard input
#include <cstdio>

#include "common/MORVResultCodes.h"
#include "morvbe/morvbe.h"

int main(int argc, char* argv[]) {
  // CUPS reads status lines as they come: no buffering on standard error.
  setbuf(stderr, nullptr);

  if (argc == 6) return morv::backend::JobMain(argv[0]);
  if (argc == 1) return morv::backend::ListDevices();
  // Any other argument count, a file name included: the bad-parameter code (exit status 206).
  return morv::codes::kParamErr;
}
