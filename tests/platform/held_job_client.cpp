// SPDX-License-Identifier: Apache-2.0
// Calls the held-job interface once from the command line, for tests that run it as one user
// or another:
//   held_job_client release PRINTER-URI JOB-ID
//   held_job_client cancel PRINTER-URI JOB-ID
//   held_job_client submit QUEUE PDF TITLE
// Prints "result=N" (0 or the new job's id, or a negative errno) and "err=TEXT"; exit 0 when
// the call was made, 2 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/held_jobs.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: held_job_client release|cancel URI ID | submit QUEUE PDF TITLE\n");
    return 2;
  }
  const std::string command = argv[1];
  std::string err;
  int result = 0;
  if ((command == "release" || command == "cancel") && argc == 4) {
    const morv::platform::HeldJob job{argv[2], std::atoi(argv[3])};
    result = command == "release" ? morv::platform::ReleaseHeldJob(job, &err)
                                  : morv::platform::CancelHeldJob(job, &err);
  } else if (command == "submit" && argc == 5) {
    result = morv::platform::SubmitPdf(argv[2], argv[3], argv[4], &err);
  } else {
    std::fprintf(stderr, "held_job_client: unknown command %s\n", argv[1]);
    return 2;
  }
  std::printf("result=%d\nerr=%s\n", result, err.c_str());
  return 0;
}
