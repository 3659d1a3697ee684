// Application bundles.
#include "bundle.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "property_list.h"
#include "unique_fd.h"

namespace platform {

namespace {

constexpr std::string_view kInfoPlist = "/Contents/Info.plist";
constexpr std::string_view kPkgInfo = "/Contents/PkgInfo";
constexpr std::string_view kExecutableFolder = "/Contents/MacOS/";
constexpr std::string_view kApplicationExtension = ".app";
/// Info.plist files are small; a larger one is not read.
constexpr off_t kMaxInfoPlistSize = 1 << 20;
constexpr size_t kPkgInfoSize = 8;

/// The whole of a small regular file; false when it cannot be read or is too large.
bool ReadSmallFile(const std::string& path, off_t limit, std::string* data) {
  UniqueFD fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  Bundle bundle;
  bundle.path_ = path;

  // Info.plist gives the executable's name and the codes.
  std::optional<FourCharCode> type, creator;
  std::string bytes;
  if (ReadSmallFile(path + std::string(kInfoPlist), kMaxInfoPlistSize, &bytes)) {
    PropertyList info = ParsePropertyList(bytes.data(), bytes.size());
    if (IsDictionary(info.get())) {
      GetString(DictGet(info.get(), "CFBundleExecutable"), &bundle.executable_name_);
      type = CodeFromPlist(info.get(), "CFBundlePackageType");
      creator = CodeFromPlist(info.get(), "CFBundleSignature");
    }
  }

  // PkgInfo fills in what the property list did not give.
  if ((!type || !creator) && ReadSmallFile(path + std::string(kPkgInfo), kPkgInfoSize, &bytes) &&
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

bool Bundle::ExecutablePath(std::string* path) const {
  // A name with a slash would leave Contents/MacOS.
  if (executable_name_.empty() || executable_name_.find('/') != std::string::npos ||
      executable_name_ == "." || executable_name_ == "..") {
    return false;
  }
  const std::string candidate = path_ + std::string(kExecutableFolder) + executable_name_;
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(candidate.c_str(), nullptr),
                                                       &std::free);
  struct stat st;
  if (!resolved || ::stat(resolved.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *path = resolved.get();
  return true;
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

}  // namespace platform
