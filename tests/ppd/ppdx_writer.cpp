// SPDX-License-Identifier: Apache-2.0
// Test driver: ppdx_writer PREFIX FILE writes FILE's bytes with ppdxWriteData under PREFIX.
// PREFIX "--null" passes no prefix; FILE "--null=N" passes no data with a count of N.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "PPDAmender/ppdx.h"

int main(int argc, char* argv[]) {
  if (argc != 3) return 2;
  const char* prefix = std::strcmp(argv[1], "--null") == 0 ? nullptr : argv[1];
  if (std::strncmp(argv[2], "--null=", 7) == 0) {
    morv::ppd::ppdxWriteData(prefix, nullptr, std::strtoull(argv[2] + 7, nullptr, 10));
    return 0;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) return 2;
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  morv::ppd::ppdxWriteData(prefix, data.data(), data.size());
  return 0;
}
