// SPDX-License-Identifier: Apache-2.0
// PPDAmender: writes a printer's PPD additions (the flow is in amender.cpp).
#include "PPDAmender/amender.h"

int main(int argc, char* argv[]) {
  return morv::ppd::Run(argc, argv);
}
