// SPDX-License-Identifier: Apache-2.0
// Small file helpers for tests.
#pragma once

#include <string>

namespace morv::test {

/// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the owner goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  /// path()/relative
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

/// Whole file as bytes; "" when it cannot be read.
std::string ReadFile(const std::string& path);
/// Writes `data`, making missing parent folders; false on failure.
bool WriteFile(const std::string& path, const std::string& data);
/// mkdir -p
bool MakeDirs(const std::string& path, unsigned mode = 0755);
/// rm -rf
void RemoveAll(const std::string& path);
/// True when something (link included) exists at `path`.
bool Exists(const std::string& path);

}  // namespace morv::test
