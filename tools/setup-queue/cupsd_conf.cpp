// SPDX-License-Identifier: Apache-2.0
// morv-cupsd-conf: fetches or replaces the scheduler's cupsd.conf through the scheduler itself
// (GET and PUT of /admin/conf/cupsd.conf, as the CUPS web interface and cupsctl do), so that
// cupsd checks the administrator, writes the file and restarts with it. A helper of
// morv-setup-queue, which adds and removes the preview queues' policy block.
//
//   morv-cupsd-conf get FILE    writes the current cupsd.conf to FILE
//   morv-cupsd-conf put FILE    makes FILE the scheduler's cupsd.conf
//
// Exit status: 0 done; 1 usage; 2 the scheduler cannot be reached; 3 not authorised; 5 any
// other failure. Errors are one line on standard error.
#include <cups/cups.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/scheduler_connection.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitScheduler = 2;
constexpr int kExitForbidden = 3;
constexpr int kExitFailed = 5;
constexpr char kResource[] = "/admin/conf/cupsd.conf";

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stderr, nullptr, _IONBF, 0);
  if (argc != 3 || (std::strcmp(argv[1], "get") != 0 && std::strcmp(argv[1], "put") != 0)) {
    std::fprintf(stderr, "usage: morv-cupsd-conf get|put FILE\n");
    return kExitUsage;
  }
  // Root and members of the scheduler's system group need no password over its local socket;
  // the tool never prompts.
  morv::platform::HttpConnection http = morv::platform::ConnectScheduler();
  if (http == nullptr) {
    std::fprintf(stderr, "morv-cupsd-conf: cannot reach the scheduler at %s\n", cupsServer());
    return kExitScheduler;
  }
  const bool get = std::strcmp(argv[1], "get") == 0;
  // The file is opened here: FILE for get is made (0600, it may hold secrets), for put read.
  const int fd = get ? open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)
                     : open(argv[2], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "morv-cupsd-conf: %s: %s\n", argv[2], std::strerror(errno));
    return kExitFailed;
  }
  const http_status_t status =
      get ? cupsGetFd(http.get(), kResource, fd) : cupsPutFd(http.get(), kResource, fd);
  close(fd);
  // A PUT answers 201 Created; cupsd then restarts with the new file.
  if (status == HTTP_STATUS_OK || status == HTTP_STATUS_CREATED) return kExitOk;
  std::fprintf(stderr, "morv-cupsd-conf: the scheduler refused to %s cupsd.conf: %s\n",
               get ? "give" : "take", httpStatus(status));
  return status == HTTP_STATUS_UNAUTHORIZED || status == HTTP_STATUS_FORBIDDEN ? kExitForbidden
                                                                               : kExitFailed;
}
