// SPDX-License-Identifier: Apache-2.0
// The preview agent: in a user's session, brings each of the user's held jobs on a preview
// queue of the local scheduler into the preview spool folder, as the hand-off watcher expects
// a job: the job's document as PDF (converted by CUPS's own filters when it is not one) and its
// option file. Jobs of other users are never fetched. A job is written once per agent run; the
// preview application then releases or cancels it on the scheduler.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>

#include "PreviewAgent/Scheduler.h"

namespace morv::agent {

struct AgentSettings {
  std::string user;          ///< the session's user
  uid_t uid = 0;             ///< and its id
  std::string spool_folder;  ///< the preview spool folder
  std::string app_path;      ///< the preview application, as the option file names it
  std::string
      temp_folder;  ///< where documents wait for conversion (a private folder is made in it)
  std::string cupsfilter = "/usr/sbin/cupsfilter";
  std::chrono::milliseconds convert_timeout = std::chrono::minutes(2);
};

/// What one job's delivery came to.
enum class Delivery {
  kWritten,  ///< the job is in the spool folder
  kSkipped,  ///< not the user's job, or one that cannot be shown (said why); not tried again
  kRetry,    ///< a passing failure (scheduler away, spool folder unusable); tried at the next poll
};

class PreviewAgent {
 public:
  /// `say` gets each message (one line, no newline), each said once while its cause lasts.
  PreviewAgent(AgentSettings settings, Scheduler* scheduler,
               std::function<void(const std::string&)> say);

  /// One look at the scheduler: every new held job of the user is delivered. True when
  /// something is to be tried again soon (the scheduler away, a job to retry).
  bool Poll();

  /// Delivers one job (Poll's step for each new job).
  Delivery Deliver(const HeldJob& job);

 private:
  void SayOnce(const std::string& key, const std::string& message);
  void Forget(const std::string& key) { said_.erase(key); }
  int ConvertToPdf(const std::string& document, const std::string& format, int out_fd);
  std::string OptionText(const HeldJob& job, const JobDetails& details,
                         const QueueDefaults& defaults) const;

  AgentSettings settings_;
  Scheduler* scheduler_;
  std::function<void(const std::string&)> say_;
  std::set<int> done_;          // jobs written or skipped, while they stay held
  std::set<std::string> said_;  // causes already reported
};

}  // namespace morv::agent
