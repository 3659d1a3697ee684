// SPDX-License-Identifier: Apache-2.0
// The job notification's user information, read for the windows.
#include "YroPreview/preview_job.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/paths.h"
#include "common/preview_notification.h"
#include "common/preview_options.h"
#include "platform/unique_fd.h"

namespace morv::yropreview {

namespace {

/// A roll wider than this is no roll this family of printers takes: treat the value as unusable.
constexpr double kMaxRollWidthMm = 5000;

// The result points into dict and is valid only as long as the entry is. A missing key and a value
// that is not a string both give null.
const std::string* Text(const platform::NotificationDictionary& dict, const char* key) {
  auto it = dict.find(key);
  if (it == dict.end() || !it->second.is_string()) return nullptr;
  return &it->second.string();
}

// An absent option and an empty one look the same to callers: both give "".
std::string Option(const PreviewJob& job, const char* key) {
  auto it = job.options.find(key);
  return it == job.options.end() ? "" : it->second;
}

/// A whole decimal number (no sign, no blanks), or nullopt.
std::optional<double> Decimal(const std::string& text) {
  if (text.empty() || text.size() > 32) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text must be used up, so "914.4" passes and "914mm" does not. The errno test catches
  // overflow, which strtod reports only there, hence the reset before the call.
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

/// The canonical path of the folder holding `path`, or "" when it cannot be resolved.
std::string CanonicalFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  // The slash stays in the folder part, so a file directly under the root gives "/" and not an
  // empty string.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  char resolved[PATH_MAX];
  if (::realpath(folder.c_str(), resolved) == nullptr) return "";
  return resolved;
}

}  // namespace

PreviewJob JobFromNotification(const std::string& name,
                               const platform::NotificationDictionary& user_info) {
  PreviewJob job;
  job.notification_name = name;
  if (const std::string* doc = Text(user_info, preview::kDocumentNameKey)) job.document_name = *doc;
  if (const std::string* pdf = Text(user_info, preview::kPdfPathKey)) job.pdf_path = *pdf;
  auto opts = user_info.find(preview::kCupsOptionKey);
  if (opts != user_info.end() && opts->second.is_dictionary()) {
    for (const auto& [key, value] : opts->second.dictionary()) {
      if (value.is_string()) job.options[key] = value.string();
    }
  }

  /* The mode: the name the job's options give for free layout, else the default name. */
  const std::string free_name = Option(job, preview::kFreeLayoutNotifNameOption);
  const std::string preview_name = Option(job, preview::kNotifNameOption);
  // Free layout is tested first, so it wins if both options give the same name. If neither option
  // matches the notification's name, the default free-layout name decides, even when the options
  // do give names.
  if (!free_name.empty() && name == free_name) {
    job.free_layout = true;
  } else if (!preview_name.empty() && name == preview_name) {
    job.free_layout = false;
  } else {
    job.free_layout = name == kDefaultFreeLayoutName;
  }

  if (job.document_name.empty()) job.document_name = Option(job, preview::kJobNameOption);
  if (job.pdf_path.empty()) job.problems.push_back("the notification names no PDF file");
  if (job.options.empty()) job.problems.push_back("the notification carries no job options");

  /* The held job, and what free layout needs. */
  job.held.printer_uri = Option(job, preview::kJobPrinterUriOption);
  const std::optional<double> id = Decimal(Option(job, preview::kJobIdOption));
  // The range is checked before the cast, as converting a double outside int's range is undefined.
  // "42" gives 42, while "0" and "42.5" leave the job without an id.
  if (id && *id >= 1 && *id <= INT_MAX && *id == std::floor(*id)) {
    job.held.job_id = static_cast<int>(*id);
  }
  // With no options at all the message above already says so, so this one is not added to it.
  if (!job.options.empty() && !job.has_held_job()) {
    job.problems.push_back("the job options name no held job (printer URI and job id)");
  }
  job.print_queue = Option(job, preview::kPrintQueueOption);
  const std::optional<double> width = Decimal(Option(job, preview::kRollWidthOption));
  // A width that is unreadable, not positive or above the limit leaves roll_width unset, without
  // an entry in problems.
  if (width && *width > 0 && *width <= kMaxRollWidthMm) job.roll_width = *width;
  // Only the exact text "false" forbids rotation; a missing option allows it.
  job.allow_rotation = Option(job, preview::kAllowRotationOption) != "false";
  return job;
}

// The order of kShown is the order in the window. Values are passed on as the job gives them.
std::vector<std::pair<std::string, std::string>> PlotOptions(const PreviewJob& job) {
  static const std::pair<const char*, const char*> kShown[] = {
      {"Copies", "copies"},        {"Media", "media"},
      {"Page size", "PageSize"},   {"Roll unit", "TRRollUnit"},
      {"Media type", "MediaType"}, {"Queue", preview::kPrintQueueOption},
  };
  std::vector<std::pair<std::string, std::string>> shown;
  for (const auto& [label, key] : kShown) {
    const std::string value = Option(job, key);
    if (!value.empty()) shown.emplace_back(label, value);
  }
  return shown;
}

// Checks the path first, then opens the file and checks the open descriptor with fstat, so type
// and owner are those of the very file that will be read.
int OpenSpooledPdf(const std::string& path, std::string* why) {
  auto refuse = [&](int err, const char* text) {
    if (why) *why = text;
    return -err;
  };
  if (path.empty() || path[0] != '/') return refuse(EPERM, "the PDF path is not absolute");

  /* The folder, links resolved, must be the spool folder; the file itself no link. */
  const std::string spool = CanonicalFolder(paths::PreviewSpoolFolder() + "x");
  const std::string folder = CanonicalFolder(path);
  if (folder.empty()) return refuse(ENOENT, "the PDF's folder does not exist");
  if (spool.empty() || folder != spool)
    return refuse(EPERM, "the PDF is not in the preview spool folder");
  // O_NONBLOCK keeps open() from waiting when the path is a FIFO without a writer; the S_ISREG
  // test below then turns it away. O_NOFOLLOW makes a link as the last step fail with ELOOP.
  platform::UniqueFD fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    // Saved at once, since later calls may change errno.
    const int err = errno;
    if (err == ENOENT) return refuse(ENOENT, "the PDF file is gone");
    if (err == ELOOP) return refuse(EPERM, "the PDF path is a symbolic link");
    if (why) *why = std::string("the PDF cannot be opened: ") + std::strerror(err);
    return -err;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return refuse(EIO, "the PDF cannot be read");
  if (!S_ISREG(st.st_mode)) return refuse(EPERM, "the PDF is not a regular file");
  if (st.st_uid != ::getuid()) return refuse(EPERM, "the PDF belongs to another user");
  /* Reads block again from here (a regular file never blocks anyway). */
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  // The caller owns the descriptor from here and must close it or hand it on, as Document::Open
  // expects.
  return fd.release();
}

}  // namespace morv::yropreview
