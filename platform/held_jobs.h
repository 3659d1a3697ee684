// SPDX-License-Identifier: Apache-2.0
// Held jobs on the CUPS scheduler: what the preview application does with the job it shows.
// Every call goes to the scheduler over its local socket (cupsServer(): CUPS_SERVER or
// client.conf, by default /run/cups/cups.sock), where CUPS knows the calling user by the
// socket's peer credentials, so the job's owner needs no password.
#pragma once

#include <string>
#include <vector>

namespace morv::platform {

/// A job held on a preview queue, as the job's option file names it.
struct HeldJob {
  std::string printer_uri;  ///< "ipp://localhost/printers/Q-preview"
  int job_id = 0;
};

/// Releases the held job (Release-Job): it then prints on its queue's device.
/// Returns 0, or a negative errno: -EINVAL a job without URI or id, -ENOENT no such job (or
/// no longer held), -EACCES the scheduler refused (not the job's owner), -ECONNREFUSED no
/// scheduler, -EIO any other refusal. *err, when given, gets the scheduler's words.
int ReleaseHeldJob(const HeldJob& job, std::string* err = nullptr);

/// Cancels the held job (Cancel-Job). Results as ReleaseHeldJob.
int CancelHeldJob(const HeldJob& job, std::string* err = nullptr);

/// Prints the PDF at pdf_path on queue (Print-Job, document-format application/pdf,
/// job-hold-until=no-hold), titled title; on success returns the new job's id (> 0).
/// Errors as ReleaseHeldJob (-ENOENT: no such queue or file).
int SubmitPdf(const std::string& queue, const std::string& pdf_path, const std::string& title,
              std::string* err = nullptr);

}  // namespace morv::platform
