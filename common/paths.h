// SPDX-License-Identifier: Apache-2.0
// Fixed absolute paths of the driver package, in one place.
//
// When the environment variable MORV_ROOT names a folder, every path is taken under it
// ("$MORV_ROOT/tmp/YroTemp/..."), so tests and demos never touch the real locations.
// Unset or empty, the paths are exactly as the package installs them.
//
// The printer-information folder lives in /tmp: the original platform keeps it in
// /private/tmp, which there is the same folder as /tmp. Taking /tmp keeps any program from
// creating /private at the root, and /tmp lets every user make the folder.
#pragma once

#include <string>
#include <string_view>

namespace morv::paths {

/// The test root from MORV_ROOT without a trailing slash, or "" when unset.
std::string Root();

/// `path` (absolute) under the test root.
std::string UnderRoot(std::string_view path);

/// Preview spool folder, with its final "/".
std::string PreviewSpoolFolder();
/// The preview launcher that HandoffWatcher starts.
std::string PreviewLauncher();
/// The installed preview application bundle, which the preview agent names in each job's
/// options (the launcher looks for the bundle in this path's folder).
std::string PreviewApplication();
/// Installation folder whose presence YroPreviewLaunch requires.
std::string InstallationFolder();
/// Folder of the printer-information file.
std::string PrinterInfoFolder();
/// The printer-information file written by DeviceInfoProbe and read by PPDAmender.
std::string PrinterInfoFile();
/// DNS-SD information cache, with its final "/"; entries are named by escaped service name.
std::string DnssdCacheFolder();
/// Root of the I/O registry folder tree.
std::string IORegistryRoot();

// The same paths as the package installs them, before the test root is applied.
inline constexpr std::string_view kPreviewSpoolFolder =
    "/Library/Caches/Torvi/MORV/YroPreview/Temp/";
inline constexpr std::string_view kPreviewLauncher =
    "/Library/Printers/Torvi/MORV/YroPreview/YroPreviewLaunch";
inline constexpr std::string_view kPreviewApplication =
    "/Library/Printers/Torvi/MORV/YroPreview/Torvi Yro Preview.app";
inline constexpr std::string_view kInstallationFolder = "/Library/Printers/Torvi/MORV/ConfigUIs";
inline constexpr std::string_view kPrinterInfoFolder = "/tmp/YroTemp";
/// The printer-information file's name in its folder.
inline constexpr std::string_view kPrinterInfoFileName = "TRPrinterInfo.xml";
inline constexpr std::string_view kDnssdCacheFolder =
    "/Library/Caches/Torvi/MORV/PrinterInfo/DNSSD/";
inline constexpr std::string_view kIORegistryRoot = "/run/MORV/IORegistry";

}  // namespace morv::paths
