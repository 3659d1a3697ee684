// SPDX-License-Identifier: Apache-2.0
// The preview agent's side of the local CUPS scheduler: the user's own held jobs on preview
// queues, a job's options and document, and a preview queue's defaults. Every request goes over
// one connection to cupsServer() (by default the scheduler's local socket, where CUPS knows the
// user from the socket's peer credentials and asks no password).
#pragma once

#include <cups/cups.h>

#include <string>
#include <vector>

#include "common/preview_options.h"
#include "platform/c_owner.h"

namespace morv::agent {

/// A preview queue's name ends in this; the queue it previews for is the name without it.
inline constexpr char kPreviewQueueSuffix[] = "-preview";
/// The preview queue's mode option (a choice of its queue description) and its two choices.
inline constexpr char kPreviewModeOption[] = "MORVPreviewMode";
inline constexpr char kPreviewModeChoice[] = "Preview";
inline constexpr char kFreeLayoutModeChoice[] = "FreeLayout";

/// A held job on a preview queue, as Get-Jobs lists it.
struct HeldJob {
  int id = 0;
  std::string queue;  ///< the preview queue's name ("plotter-preview")
  std::string owner;  ///< job-originating-user-name
};

/// What the agent reads of one job for its option file.
struct JobDetails {
  std::string name;                      ///< job-name
  std::vector<preview::Option> options;  ///< the job's options that matter for a plot
  std::string mode_choice;               ///< the job's kPreviewModeOption, "" when unset
};

/// What the agent reads of a preview queue's description.
struct QueueDefaults {
  std::string mode_choice = kPreviewModeChoice;  ///< default of kPreviewModeOption
  int roll_width_mm = 0;                         ///< widest custom size, 0 when unknown
};

class Scheduler {
 public:
  /// Requests are made as `user` (the session's user).
  explicit Scheduler(std::string user) : user_(std::move(user)) {}

  /// The user's own held jobs on preview queues (Get-Jobs with my-jobs). 0 or a negative
  /// errno (-ECONNREFUSED: no scheduler).
  int ListHeldPreviewJobs(std::vector<HeldJob>* jobs);
  /// The job's name and options (Get-Job-Attributes).
  int GetJobDetails(int job_id, JobDetails* details);
  /// Copies the job's first document to `out_fd` (CUPS-Get-Document); its MIME type in
  /// *format.
  int FetchDocument(int job_id, int out_fd, std::string* format);
  /// The preview queue's defaults, from its description.
  int GetQueueDefaults(const std::string& queue, QueueDefaults* defaults);

  const std::string& user() const { return user_; }

 private:
  int Connect();
  int Request(ipp_t* request, const char* resource, int out_fd, ipp_t** response);

  std::string user_;
  platform::COwner<http_t, httpClose> http_;
};

/// The queue name at the end of a printer URI ("ipp://host/printers/NAME"), "" when the URI
/// names no queue.
std::string QueueOfPrinterUri(const std::string& uri);

}  // namespace morv::agent
