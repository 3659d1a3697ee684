// SPDX-License-Identifier: Apache-2.0
// One job as the preview application receives it: the job notification's user information
// turned into what the windows show and act on. No toolkit here.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/held_jobs.h"
#include "platform/notification_center.h"

namespace morv::yropreview {

/// Notification names the print path uses when a job's options name none.
inline constexpr char kDefaultPreviewName[] = "MORVYroPreviewNotification";
inline constexpr char kDefaultFreeLayoutName[] = "MORVYroPreviewFreeLayoutNotification";
/// Roll width taken when the job does not say (a 36-inch roll, the common size); the free
/// layout shows it as assumed and lets the user change it.
inline constexpr double kAssumedRollWidthMm = 914.4;

/// What a job notification carried, and what is wrong with it.
struct PreviewJob {
  std::string notification_name;
  bool free_layout = false;
  std::string document_name;
  std::string pdf_path;
  std::map<std::string, std::string> options;
  platform::HeldJob held;            ///< printer_uri empty / job_id 0 when not given
  std::string print_queue;           ///< where a combined free layout goes; may be empty
  std::optional<double> roll_width;  ///< mm, when the job gives a usable one
  bool allow_rotation = true;
  /// Missing or unusable keys, in words for the window ("no PDF path", ...).
  std::vector<std::string> problems;

  bool has_held_job() const { return !held.printer_uri.empty() && held.job_id > 0; }
  /// A stable key for the application's actions: the job id, or "" when there is none.
  std::string key() const { return held.job_id > 0 ? std::to_string(held.job_id) : ""; }
};

/// Reads a job notification. Free layout when the name is the one the job's options give for
/// free layout (or, with no such option, the default free-layout name); preview otherwise.
PreviewJob JobFromNotification(const std::string& name,
                               const platform::NotificationDictionary& user_info);

/// The options that matter for a plot, as label and value, in a fixed order: copies, media,
/// page size, roll unit, and the queue. Absent options are left out.
std::vector<std::pair<std::string, std::string>> PlotOptions(const PreviewJob& job);

/// Opens the job's PDF for reading: only a regular file owned by the calling user whose folder
/// is the preview spool folder (links neither as the file nor as its folder's last step).
/// Returns the descriptor or a negative errno (-ENOENT gone, -EPERM not in the spool folder,
/// not the user's, or not a regular file), with *why in words.
int OpenSpooledPdf(const std::string& path, std::string* why);

}  // namespace morv::yropreview
