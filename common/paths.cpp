// SPDX-License-Identifier: Apache-2.0
#include "common/paths.h"

#include <cstdlib>

namespace morv::paths {

std::string Root() {
  const char* root = std::getenv("MORV_ROOT");
  if (root == nullptr) return {};
  // Every trailing slash goes: "/tmp/t//" becomes "/tmp/t", and "/" becomes empty, which leaves
  // the installed paths unchanged.
  std::string r(root);
  while (!r.empty() && r.back() == '/') r.pop_back();
  return r;
}

std::string UnderRoot(std::string_view path) {
  // Joined without a separator, so path must start with "/" itself.
  return Root() + std::string(path);
}

std::string PreviewSpoolFolder() {
  return UnderRoot(kPreviewSpoolFolder);
}
std::string PreviewApplication() {
  return UnderRoot(kPreviewApplication);
}

std::string PreviewLauncher() {
  return UnderRoot(kPreviewLauncher);
}
std::string InstallationFolder() {
  return UnderRoot(kInstallationFolder);
}
std::string PrinterInfoFolder() {
  return UnderRoot(kPrinterInfoFolder);
}
std::string PrinterInfoFile() {
  // The slash is added here because kPrinterInfoFolder has none at its end, unlike the spool and
  // cache folders.
  return PrinterInfoFolder() + "/" + std::string(kPrinterInfoFileName);
}
std::string DnssdCacheFolder() {
  return UnderRoot(kDnssdCacheFolder);
}
std::string IORegistryRoot() {
  return UnderRoot(kIORegistryRoot);
}

}  // namespace morv::paths
