// The preview job's option keys: what the print path writes into a job's option file (a CUPS
// option string beside the job's PDF), HandoffWatcher reads to decide on a hand-off, and
// YroPreviewLaunch reads to name the job notification.
#pragma once

namespace morv::preview {

/// The job's name, passed to the launcher as its argument 1.
inline constexpr char kJobNameOption[] = "com.apple.print.JobInfo.PMJobName";
/// The preview application's path, passed to the launcher as its argument 0.
inline constexpr char kAppPathOption[] = "com.apple.print.PrintSettings.kPreviewAPPPath";
/// The preview mode: kModePreview or kModeFreeLayout start the launcher, anything else not.
inline constexpr char kPreviewModeOption[] = "com.apple.print.PrintSettings.kPreviewMode..n.";
/// The job notification's name in preview mode.
inline constexpr char kNotifNameOption[] = "com.apple.print.PrintSettings.kYroPreviewNotifName";
/// The job notification's name in free-layout mode.
inline constexpr char kFreeLayoutNotifNameOption[] =
    "com.apple.print.PrintSettings.kYroPreviewFreeLayoutNotifName";

/// Values of kPreviewModeOption, compared as whole texts.
inline constexpr char kModePreview[] = "1";
inline constexpr char kModeFreeLayout[] = "2";

}  // namespace morv::preview
