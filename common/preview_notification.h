// SPDX-License-Identifier: Apache-2.0
// The distributed notifications between YroPreviewLaunch and the preview application, on the
// D-Bus session bus.
//
// Every notification is the broadcast signal kMember of interface kInterface on path kPath,
// body kSignature: (s name, s object, a{sv} userInfo). In userInfo a string travels as "s" and
// a dictionary as "a{sv}", recursively.
//
//   wake-up  the application, once it observes jobs: name kWakeupName, object kWakeupObject,
//            empty userInfo
//   job      the launcher: name from the job's options (see common/preview_options.h), object
//            kJobObject, userInfo {kDocumentNameKey: s, kCupsOptionKey: a{sv} of s,
//            kPdfPathKey: s}
#pragma once

namespace morv::preview {

inline constexpr char kPath[] = "/org/morv/DistributedNotificationCenter";
inline constexpr char kInterface[] = "org.morv.DistributedNotificationCenter";
inline constexpr char kMember[] = "Notification";
inline constexpr char kSignature[] = "ssa{sv}";

inline constexpr char kWakeupName[] = "MORVExtraKitNotification";
inline constexpr char kWakeupObject[] = "MORVExtraKitAddNestingAppWakeup";
inline constexpr char kJobObject[] = "MORVExtraKitLaunchObserver";

inline constexpr char kDocumentNameKey[] = "MORVExtraKitDocumentName";
inline constexpr char kCupsOptionKey[] = "MORVExtraKitCUPSOption";
inline constexpr char kPdfPathKey[] = "MORVExtraKitPDFPath";

}  // namespace morv::preview
