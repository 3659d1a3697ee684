// SPDX-License-Identifier: Apache-2.0
// Application bundles.
#include "platform/bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/property_list.h"
#include "platform/unique_fd.h"

namespace morv::platform {

namespace {

constexpr char kContents[] = "Contents";
constexpr char kInfoPlist[] = "Info.plist";
constexpr char kPkgInfo[] = "PkgInfo";
constexpr std::string_view kExecutableFolder = "/Contents/MacOS";
constexpr std::string_view kApplicationExtension = ".app";
/// Info.plist files are small; a larger one is not read.
constexpr off_t kMaxInfoPlistSize = 1 << 20;
constexpr size_t kPkgInfoSize = 8;

/// Where a checked node sits: a folder above the bundle, or a part of the bundle itself (its
/// folder, Contents, MacOS, the executable).
enum class Place { kAbove, kPart };

/// The trusted-path rule sudo and OpenSSH apply: owned by root or by the running user and
/// writable by nobody else. Above the bundle a folder others may write is accepted when it is
/// sticky and root-owned (/tmp): nobody can then rename or replace what the user put there.
bool IsTrusted(const struct stat& st, Place place) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  return place == Place::kAbove && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0 &&
         st.st_uid == 0;
}

/// Opens `fd`'s entry `name` with `flags` (links never followed) and checks it; an empty
/// descriptor when it cannot be opened or is not trusted (errno ENOENT or EPERM).
UniqueFD OpenCheckedAt(int dir_fd, const char* name, int flags, Place place) {
  UniqueFD fd(::openat(dir_fd, name, flags | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0) return UniqueFD();
  if (!IsTrusted(st, place)) {
    errno = EPERM;
    return UniqueFD();
  }
  return fd;
}

/// Resolves every link in `path`, then opens it component by component from "/" without
/// following links, checking each folder on the way (Place::kAbove) and the node itself
/// (Place::kPart). The descriptor refers to the very node checked, so a later swap of a
/// name cannot change what it names. `resolved` receives the link-free path.
UniqueFD OpenTrusted(const std::string& path, int flags, std::string* resolved) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return UniqueFD();
  const std::string_view text = real.get();
  if (text.size() < 2 || text.front() != '/') return UniqueFD();  // "/" is no bundle part
  UniqueFD folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!folder || ::fstat(folder.get(), &st) != 0 || !IsTrusted(st, Place::kAbove)) {
    return UniqueFD();
  }
  size_t start = 1;
  for (;;) {
    const size_t slash = text.find('/', start);
    const std::string name(
        text.substr(start, slash == std::string_view::npos ? text.npos : slash - start));
    if (slash == std::string_view::npos) {
      UniqueFD node = OpenCheckedAt(folder.get(), name.c_str(), flags, Place::kPart);
      if (node) *resolved = text;
      return node;
    }
    folder = OpenCheckedAt(folder.get(), name.c_str(), O_PATH | O_DIRECTORY, Place::kAbove);
    if (!folder) return UniqueFD();
    start = slash + 1;
  }
}

/// The whole of a small regular file in `dir_fd`; false when it cannot be read, is no regular
/// file or is too large. Opened without blocking, so a FIFO or device under the name cannot
/// stall the caller; anything but a regular file is refused before it is read.
bool ReadSmallFile(int dir_fd, const char* name, off_t limit, std::string* data) {
  UniqueFD fd(::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) {
    return false;
  }
  data->resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < data->size()) {
    ssize_t n = ::read(fd.get(), data->data() + done, data->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  data->resize(done);
  return true;
}

std::optional<FourCharCode> CodeFromPlist(plist_t dict, std::string_view key) {
  std::string text;
  if (!GetString(DictGet(dict, key), &text)) return std::nullopt;
  return FourCharCodeFromText(text);
}

/// The last path component without trailing slashes.
std::string_view LastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<FourCharCode> FourCharCodeFromText(std::string_view text) {
  if (text.size() != 4) return std::nullopt;
  FourCharCode code = 0;
  for (char c : text) code = (code << 8) | static_cast<uint8_t>(c);
  return code;
}

std::string FourCharCodeText(FourCharCode code) {
  std::string text(4, '\0');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
  return text;
}

std::optional<Bundle> Bundle::Open(const std::string& path) {
  if (path.empty()) return std::nullopt;
  Bundle bundle;
  UniqueFD folder = OpenTrusted(path, O_PATH | O_DIRECTORY, &bundle.path_);
  if (!folder) return std::nullopt;

  // A bundle without Contents opens but has no executable; a Contents that is no plain
  // folder of a trusted owner fails the bundle.
  UniqueFD contents = OpenCheckedAt(folder.get(), kContents, O_PATH | O_DIRECTORY, Place::kPart);
  if (!contents && errno != ENOENT) return std::nullopt;

  // Info.plist gives the executable's name and the codes.
  std::optional<FourCharCode> type, creator;
  std::string bytes;
  if (contents && ReadSmallFile(contents.get(), kInfoPlist, kMaxInfoPlistSize, &bytes)) {
    PropertyList info = ParsePropertyList(bytes.data(), bytes.size());
    if (IsDictionary(info.get())) {
      GetString(DictGet(info.get(), "CFBundleExecutable"), &bundle.executable_name_);
      type = CodeFromPlist(info.get(), "CFBundlePackageType");
      creator = CodeFromPlist(info.get(), "CFBundleSignature");
    }
  }

  // PkgInfo fills in what the property list did not give.
  if (contents && (!type || !creator) &&
      ReadSmallFile(contents.get(), kPkgInfo, kPkgInfoSize, &bytes) &&
      bytes.size() == kPkgInfoSize) {
    if (!type) type = FourCharCodeFromText(std::string_view(bytes).substr(0, 4));
    if (!creator) creator = FourCharCodeFromText(std::string_view(bytes).substr(4, 4));
  }
  bundle.package_info_.type = type.value_or(kUnknownCode);
  bundle.package_info_.creator = creator.value_or(kUnknownCode);

  if (bundle.executable_name_.empty()) {
    std::string_view name = LastComponent(path);
    if (name.size() > kApplicationExtension.size() && name.ends_with(kApplicationExtension)) {
      name.remove_suffix(kApplicationExtension.size());
    }
    bundle.executable_name_ = std::string(name);
  }
  return bundle;
}

UniqueFD Bundle::OpenExecutable(std::string* path) const {
  // A name with a slash would leave Contents/MacOS.
  if (executable_name_.empty() || executable_name_.find('/') != std::string::npos ||
      executable_name_ == "." || executable_name_ == "..") {
    return UniqueFD();
  }
  // The MacOS folder is a part of the bundle; the executable may be a link, and then the
  // file it leads to and every folder above that file are checked instead.
  const std::string folder_path = path_ + std::string(kExecutableFolder);
  std::string resolved;
  if (!OpenTrusted(folder_path, O_PATH | O_DIRECTORY, &resolved)) return UniqueFD();
  UniqueFD fd = OpenTrusted(folder_path + "/" + executable_name_, O_PATH, &resolved);
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFD();
  *path = resolved;
  return fd;
}

bool Bundle::ExecutablePath(std::string* path) const {
  return static_cast<bool>(OpenExecutable(path));
}

bool EnclosingApplicationBundle(std::string_view executable_path, std::string* bundle_path) {
  std::string_view folder = executable_path;
  for (;;) {
    size_t slash = folder.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return false;
    folder = folder.substr(0, slash);
    std::string_view name = LastComponent(folder);
    if (name.size() > kApplicationExtension.size() && name.ends_with(kApplicationExtension)) {
      *bundle_path = std::string(folder);
      return true;
    }
  }
}

}  // namespace morv::platform
