// SPDX-License-Identifier: Apache-2.0
// The preview job's option keys: what the print path writes into a job's option file (a CUPS
// option string beside the job's PDF), HandoffWatcher reads to decide on a hand-off, and
// YroPreviewLaunch reads to name the job notification.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

/// What a job's preview mode asks for.
enum class PreviewMode {
  kNone,        ///< no preview: the job is not handed off
  kPreview,     ///< the preview application shows the job
  kFreeLayout,  ///< the job joins a free layout
};

/// The mode the value of kPreviewModeOption names; kNone for null or any other text. The one
/// rule by which the watcher decides on a hand-off and the launcher names the notification.
inline PreviewMode PreviewModeOf(const char* value) {
  if (value == nullptr) return PreviewMode::kNone;
  const std::string_view text(value);
  if (text == kModePreview) return PreviewMode::kPreview;
  if (text == kModeFreeLayout) return PreviewMode::kFreeLayout;
  return PreviewMode::kNone;
}

/// What the preview agent adds to the option file so that the preview application can act on
/// the held job (see platform/held_jobs.h). None of these decide a hand-off.
///
/// The held job's printer URI on the scheduler that holds it
/// ("ipp://localhost/printers/Q-preview").
inline constexpr char kJobPrinterUriOption[] = "morv-job-printer-uri";
/// The held job's id on that scheduler (decimal).
inline constexpr char kJobIdOption[] = "morv-job-id";
/// The queue that prints the job's device without holding (Q for Q-preview): where a combined
/// free-layout PDF goes.
inline constexpr char kPrintQueueOption[] = "morv-print-queue";
/// The printable width of the queue's roll in millimetres (decimal); absent: unknown.
inline constexpr char kRollWidthOption[] = "morv-roll-width-mm";
/// "false": the job's pages must not be turned by 90 degrees in a free layout; anything else
/// or absent: they may.
inline constexpr char kAllowRotationOption[] = "morv-allow-rotation";

/// The notification names the preview agent writes for the two modes.
inline constexpr char kPreviewNotifName[] = "MORVYroPreviewNotification";
inline constexpr char kFreeLayoutNotifName[] = "MORVYroPreviewFreeLayoutNotification";

/// One option of an option file: name and value.
using Option = std::pair<std::string, std::string>;

/// The option file's text for `options`: a CUPS option string, each value quoted so that
/// cupsParseOptions gives it back unchanged whatever it holds (blanks, quotes, backslashes,
/// braces). An option whose name is empty or holds a blank, '=', a quote or a control
/// character is left out: no parser could give it back.
std::string FormatOptionText(const std::vector<Option>& options);

}  // namespace morv::preview
