// SPDX-License-Identifier: Apache-2.0
// DeviceInfoProbe: writes a network printer's information ticket (the flow is in probe.cpp).
#include "DeviceInfoProbe/probe.h"

int main(int argc, char* argv[]) {
  return morv::deviceprobe::Run(argc, argv);
}
