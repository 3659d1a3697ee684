// SPDX-License-Identifier: Apache-2.0
// The distributed notifications between YroPreviewLaunch and the preview application, on the
// D-Bus session bus.
//
// Every notification is the notification center's broadcast signal (its path, interface,
// member and signature are the center's own, in platform/notification_center.h): (s name,
// s object, a{sv} userInfo). In userInfo a string travels as "s" and a dictionary as "a{sv}",
// recursively.
//
//   wake-up  the application, once it observes jobs: name kWakeupName, object kWakeupObject,
//            empty userInfo
//   job      the launcher: name from the job's options (see common/preview_options.h), object
//            kJobObject, userInfo {kDocumentNameKey: s, kCupsOptionKey: a{sv} of s,
//            kPdfPathKey: s}
#pragma once

#include "platform/notification_center.h"

namespace morv::preview {

// The envelope under the names the preview side has always used.
inline constexpr const char* kPath = platform::kNotificationPath;
inline constexpr const char* kInterface = platform::kNotificationInterface;
inline constexpr const char* kMember = platform::kNotificationMember;
inline constexpr const char* kSignature = platform::kNotificationSignature;

inline constexpr char kWakeupName[] = "MORVExtraKitNotification";
inline constexpr char kWakeupObject[] = "MORVExtraKitAddNestingAppWakeup";
inline constexpr char kJobObject[] = "MORVExtraKitLaunchObserver";

inline constexpr char kDocumentNameKey[] = "MORVExtraKitDocumentName";
inline constexpr char kCupsOptionKey[] = "MORVExtraKitCUPSOption";
inline constexpr char kPdfPathKey[] = "MORVExtraKitPDFPath";

}  // namespace morv::preview
