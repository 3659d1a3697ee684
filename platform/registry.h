// SPDX-License-Identifier: Apache-2.0
// The I/O registry as a folder tree (what the FireWire driver publishes).
//
// Every folder below the root is an entry; its parent in the IOService plane is the folder
// holding it (the root folder itself is the plane's root entry, which has no parent). An
// entry's class is the first line of its file "IOClass"; every other regular file in it is a
// property whose value is the file's bytes. Symbolic links are never followed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morv::platform::registry {

/// The class file of an entry.
inline constexpr std::string_view kClassFile = "IOClass";

/// One registry entry.
class Entry {
 public:
  Entry() = default;
  explicit Entry(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// A registry rooted at one folder (an absent folder is an empty registry).
class Registry {
 public:
  explicit Registry(std::string root) : root_(std::move(root)) {}

  /// Every entry of class `class_name`, walking the whole tree depth first with names in byte
  /// order. 0, or -ENOTDIR when the root is no folder (an absent root matches nothing).
  int MatchingServices(std::string_view class_name, std::vector<Entry>* matches) const;

  /// The entry's parent in the IOService plane; false for the root or an entry outside it.
  bool ParentEntry(const Entry& entry, Entry* parent) const;

  /// Reads property `name` into `buffer` of `*size` bytes; on success `*size` holds the
  /// property's length. False when the entry has no such property or it does not fit.
  bool GetProperty(const Entry& entry, std::string_view name, void* buffer, size_t* size) const;

  /// The entry's class, or "" when it has none.
  std::string ClassOf(const Entry& entry) const;

  const std::string& root() const { return root_; }

 private:
  void Walk(const std::string& folder, std::string_view class_name,
            std::vector<Entry>* matches) const;

  std::string root_;
};

}  // namespace morv::platform::registry
