// SPDX-License-Identifier: Apache-2.0
// Application bundles: "X.app/Contents/Info.plist" (XML or binary) with CFBundleExecutable,
// CFBundlePackageType and CFBundleSignature; "Contents/PkgInfo" (8 bytes: type then creator)
// where the property list lacks a code; the executable "Contents/MacOS/NAME".
//
// Only trusted bundles open: the bundle folder, Contents, MacOS and the executable must be
// owned by root or by the running user and writable by no one else, and so must every folder
// above them (there a sticky root-owned folder such as /tmp is accepted too). Links are
// resolved first and the real path is checked. A bundle another user could change counts as
// one that is not there, so its code is never run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace morv::platform {

/// A four-character code as one big-endian number ('APPL' = 0x4150504C).
using FourCharCode = uint32_t;

/// The code of four bytes; nullopt unless `text` is exactly four bytes long.
std::optional<FourCharCode> FourCharCodeFromText(std::string_view text);
/// The four bytes of a code.
std::string FourCharCodeText(FourCharCode code);

/// The code a bundle gets when neither Info.plist nor PkgInfo names one.
inline constexpr FourCharCode kUnknownCode = 0x3F3F3F3F;  // '????'

/// A bundle's package type and creator.
struct PackageInfo {
  FourCharCode type = kUnknownCode;
  FourCharCode creator = kUnknownCode;
};

/// One bundle folder, read when opened.
class Bundle {
 public:
  /// Opens the bundle at `path`; nullopt when no folder is there or it is not trusted.
  /// Info.plist and PkgInfo are read only when they are regular files.
  static std::optional<Bundle> Open(const std::string& path);

  /// The bundle's real path (links resolved).
  const std::string& path() const { return path_; }
  /// Package type and creator: Info.plist first, each code missing there from PkgInfo,
  /// '????' for a code found in neither.
  const PackageInfo& package_info() const { return package_info_; }
  /// The executable's real path (symbolic links resolved); false when the bundle names no
  /// executable, it is not a regular file, or it or a folder above it is not trusted.
  bool ExecutablePath(std::string* path) const;
  /// The same check, keeping an O_PATH descriptor of the checked file, so that exactly that
  /// file can be executed (execveat); empty when the check fails.
  UniqueFD OpenExecutable(std::string* path) const;

 private:
  Bundle() = default;

  std::string path_;
  PackageInfo package_info_;
  /// CFBundleExecutable, or the bundle's folder name without its extension when absent.
  std::string executable_name_;
};

/// The "*.app" folder that holds `executable_path`, searching upwards; false when none.
bool EnclosingApplicationBundle(std::string_view executable_path, std::string* bundle_path);

}  // namespace morv::platform
