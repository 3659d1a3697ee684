// morvbe: the CUPS backend for FireWire printers.
//
//   morvbe                                     list the backend and its printers
//   DEVICE-URI job user title copies options   print one job from standard input
#include <cstdio>

#include "morvbe/morvbe.h"

namespace {
constexpr int kParamErr = -50;  // any other argument count, a file name included
}

int main(int argc, char* argv[]) {
  // CUPS reads status lines as they come: no buffering on standard error.
  setbuf(stderr, nullptr);

  if (argc == 6) return z_jobMain(argv[0]);
  if (argc == 1) return z_listDevices();
  return kParamErr;
}
