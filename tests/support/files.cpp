// SPDX-License-Identifier: Apache-2.0
#include "tests/support/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace morv::test {

// Small file operations that tests use to set up and inspect folders. Failures come back as false
// or an empty string, except that a temporary folder that cannot be made throws. Its owner's
// destructor removes the whole tree and ignores errors. Writing a file first makes its parent
// folders.
TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/morvtest.XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  RemoveAll(path_);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WriteFile(const std::string& path, const std::string& data) {
  const auto parent = std::filesystem::path(path).parent_path();
  // A bare file name has an empty parent, which is skipped since there is no folder to make.
  if (!parent.empty() && !MakeDirs(parent.string())) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

bool MakeDirs(const std::string& path, unsigned mode) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return false;
  // chmod sets the mode regardless of the umask, on the last folder only.
  chmod(path.c_str(), mode);
  return true;
}

void RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace morv::test
