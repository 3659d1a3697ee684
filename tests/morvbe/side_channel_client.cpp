// SPDX-License-Identifier: Apache-2.0
// side_channel_client: plays CUPS and a filter around one backend job, as CUPS's testbackend
// does with -s. It starts the backend with the five job arguments, its standard input a pipe
// and descriptor 4 one end of a socket pair, and asks on the other end with libcups's own
// cupsSideChannelDoRequest.
//
//   side_channel_client BACKEND DEVICE-URI STEP...
//
// Steps, in order: a request name (device-id, state, connected, bidi, drain, soft-reset,
// snmp-get) prints "NAME STATUS LENGTH DATA" (DATA as text for the device ID, else the bytes in
// decimal); "data:N" writes N bytes of job data; "sleep:MS" waits; "hang-up" closes this end of
// the channel, as the end of the last filter does. After the last step the job's
// input ends; the exit status is the backend's (128 + signal when it was killed).
#include <cups/sidechannel.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Request {
  const char* name;
  cups_sc_command_t command;
};

constexpr Request kRequests[] = {
    {"device-id", CUPS_SC_CMD_GET_DEVICE_ID}, {"state", CUPS_SC_CMD_GET_STATE},
    {"connected", CUPS_SC_CMD_GET_CONNECTED}, {"bidi", CUPS_SC_CMD_GET_BIDI},
    {"drain", CUPS_SC_CMD_DRAIN_OUTPUT},      {"soft-reset", CUPS_SC_CMD_SOFT_RESET},
    {"snmp-get", CUPS_SC_CMD_SNMP_GET},
};

// How long one request may wait for its answer: far above what the backend needs, far below
// the time-out a test would notice as a hang.
constexpr double kRequestTimeout = 10.0;

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void Ask(const Request& request) {
  char data[2048];
  int length = sizeof data - 1;
  const cups_sc_status_t status =
      cupsSideChannelDoRequest(request.command, data, &length, kRequestTimeout);
  std::printf("%s %d %d", request.name, static_cast<int>(status), length);
  if (request.command == CUPS_SC_CMD_GET_DEVICE_ID) {
    data[length > 0 ? length : 0] = '\0';
    std::printf(" %s", data);
  } else {
    for (int i = 0; i < length; ++i) std::printf(" %d", static_cast<unsigned char>(data[i]));
  }
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: side_channel_client BACKEND DEVICE-URI STEP...\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  int channel[2], input[2];
  if (socketpair(AF_LOCAL, SOCK_STREAM, 0, channel) != 0 || pipe(input) != 0) return 2;

  const pid_t backend = fork();
  if (backend < 0) return 2;
  if (backend == 0) {
    dup2(input[0], 0);
    dup2(channel[0], CUPS_SC_FD);
    for (int fd : {input[0], input[1], channel[0], channel[1]}) {
      if (fd != 0 && fd != CUPS_SC_FD) close(fd);
    }
    char* args[] = {argv[2],
                    const_cast<char*>("1"),
                    const_cast<char*>("user"),
                    const_cast<char*>("title"),
                    const_cast<char*>("1"),
                    const_cast<char*>(""),
                    nullptr};
    execv(argv[1], args);
    _exit(127);
  }
  close(input[0]);
  close(channel[0]);
  if (dup2(channel[1], CUPS_SC_FD) < 0) return 2;
  if (channel[1] != CUPS_SC_FD) close(channel[1]);

  for (int i = 3; i < argc; ++i) {
    const std::string_view step = argv[i];
    if (step.starts_with("data:")) {
      const std::string bytes(std::strtoul(argv[i] + 5, nullptr, 10), 'x');
      WriteAll(input[1], bytes.data(), bytes.size());
    } else if (step == "hang-up") {
      close(CUPS_SC_FD);
    } else if (step.starts_with("sleep:")) {
      usleep(static_cast<useconds_t>(std::strtoul(argv[i] + 6, nullptr, 10) * 1000));
    } else {
      bool known = false;
      for (const Request& request : kRequests) {
        if (step == request.name) {
          Ask(request);
          known = true;
        }
      }
      if (!known) std::fprintf(stderr, "unknown step %s\n", argv[i]);
    }
  }
  close(input[1]);

  int status = 0;
  while (waitpid(backend, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
