// SPDX-License-Identifier: Apache-2.0
#include "tools/fwsim/control_client.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/fwsim/files.h"

namespace morv::sim {

// Joins the arguments after the socket path with single spaces into one newline-ended command,
// sends it over a fresh connection and collects the reply until the simulator hangs up. The reply
// goes to stdout, error text included, and its ending sets the exit status.
int RunControlClient(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: morv-fwsim ctl CONTROL_SOCKET COMMAND [ARGS...]\n");
    return 2;
  }
  const platform::UniqueFD fd = ConnectTo(argv[2]);
  if (!fd) {
    std::fprintf(stderr, "morv-fwsim: cannot reach %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  std::string line;
  for (int i = 3; i < argc; ++i) line += std::string(i > 3 ? " " : "") + argv[i];
  line += "\n";
  if (!WriteAll(fd.get(), line.data(), line.size())) return 1;
  std::string reply;
  char buf[512];
  for (ssize_t n; (n = read(fd.get(), buf, sizeof buf)) > 0;) reply.append(buf, n);
  std::fputs(reply.c_str(), stdout);
  // Only the end is tested, since a status reply has printer lines before its "ok".
  return reply.ends_with("ok\n") ? 0 : 1;
}

}  // namespace morv::sim
