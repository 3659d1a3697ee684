// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the fuzz targets: a check that holds in every build, and a capture of what
// a routine writes to standard output.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

/// Aborts with the failed condition: a finding for the fuzzer, a failure for the replay test.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace morv::test::fuzz {

/// Sends standard output into a memory file for the life of the object; Take() returns what
/// was written since the last call. Only one may exist at a time.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    memory_ = memfd_create("fuzz-stdout", MFD_CLOEXEC);
    FUZZ_CHECK(saved_ >= 0 && memory_ >= 0);
    FUZZ_CHECK(dup2(memory_, STDOUT_FILENO) == STDOUT_FILENO);
  }
  ~StdoutCapture() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(memory_);
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  std::string Take() {
    FUZZ_CHECK(std::fflush(stdout) == 0);
    const off_t end = lseek(memory_, 0, SEEK_END);
    FUZZ_CHECK(end >= 0);
    std::string text(static_cast<size_t>(end), '\0');
    size_t got = 0;
    while (got < text.size()) {
      const ssize_t n =
          pread(memory_, text.data() + got, text.size() - got, static_cast<off_t>(got));
      FUZZ_CHECK(n > 0);
      got += static_cast<size_t>(n);
    }
    FUZZ_CHECK(ftruncate(memory_, 0) == 0);
    FUZZ_CHECK(lseek(memory_, 0, SEEK_SET) == 0);
    return text;
  }

 private:
  int saved_ = -1;
  int memory_ = -1;
};

}  // namespace morv::test::fuzz
