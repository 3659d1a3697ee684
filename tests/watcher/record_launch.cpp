// SPDX-License-Identifier: Apache-2.0
// Stand-in for the preview launcher: appends one record of its whole command line (argument 0
// included) to the file named by MORV_TEST_LAUNCH_RECORD, as NUL-terminated fields
// "BEGIN", the argument count, each argument; then sleeps MORV_TEST_LAUNCH_DELAY_MS
// milliseconds and appends "END", so a test can tell whether its caller waited.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void Append(const std::string& path, const std::string& data) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, data.data(), data.size());
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const char* record = std::getenv("MORV_TEST_LAUNCH_RECORD");
  if (record == nullptr) return 0;
  std::string data("BEGIN", 6);
  data += std::to_string(argc);
  data += '\0';
  for (int i = 0; i < argc; ++i) {
    data += argv[i];
    data += '\0';
  }
  Append(record, data);
  if (const char* delay = std::getenv("MORV_TEST_LAUNCH_DELAY_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  }
  Append(record, std::string("END", 4));
  return 0;
}
