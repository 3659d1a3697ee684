// SPDX-License-Identifier: Apache-2.0
#include "PreviewAgent/Scheduler.h"

#include <cups/ppd.h>
#include <errno.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "platform/scheduler_connection.h"

namespace morv::agent {
namespace {

using Ipp = platform::COwner<ipp_t, ippDelete>;

/// Points per millimetre.
constexpr double kPointsPerMm = 72.0 / 25.4;

// Job attributes copied into the option file: the ones a plot's layout depends on. The queue
// description's own options (roll unit and the like) follow as the job carries them.
constexpr const char* kPlotAttributes[] = {
    "copies",        "media",       "PageSize",    "PageRegion", "orientation-requested",
    "print-scaling", "fit-to-page", "page-ranges", "number-up",  "sides",
};

// True for the queue description's own options in a job (names with a capital after "TR").
bool IsDescriptionOption(const char* name) {
  // Equal first two characters mean that name[2] exists, at worst as the terminating zero, which
  // is no capital. "TRPrinterInfo" passes, "TRay" does not. The cast keeps isupper defined for
  // bytes above 127.
  return std::strncmp(name, "TR", 2) == 0 && std::isupper(static_cast<unsigned char>(name[2]));
}

std::string JobUri(int job_id) {
  return "ipp://localhost/jobs/" + std::to_string(job_id);
}

}  // namespace

std::string QueueOfPrinterUri(const std::string& uri) {
  char scheme[32], userpass[256], host[256], resource[1024];
  int port = 0;
  // Only values below OK are errors; those above it are warnings, with the parts still filled in.
  // Percent escapes are decoded on the way.
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof(scheme), userpass,
                      sizeof(userpass), host, sizeof(host), &port, resource,
                      sizeof(resource)) < HTTP_URI_STATUS_OK)
    return "";
  constexpr char kPrinters[] = "/printers/";
  if (std::strncmp(resource, kPrinters, sizeof(kPrinters) - 1) != 0) return "";
  const std::string name = resource + sizeof(kPrinters) - 1;
  return name.find('/') == std::string::npos ? name : "";
}

// Keeps one connection for all requests and makes it when first needed, or again after Request has
// dropped it. The user name is set before connecting so that libcups acts for that user.
int Scheduler::Connect() {
  if (http_ != nullptr) return 0;
  cupsSetUser(user_.c_str());
  http_ = platform::ConnectScheduler();
  return http_ != nullptr ? 0 : -ECONNREFUSED;
}

// Takes ownership of `request` in every case. On success a non-null `response` receives an answer
// that the caller must delete; on failure it is left alone. With `out_fd` of 0 or more, data
// following the answer goes to that descriptor.
int Scheduler::Request(ipp_t* request, const char* resource, int out_fd, ipp_t** response) {
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               user_.c_str());
  if (const int r = Connect(); r < 0) {
    // cupsDoIORequest deletes the request it is given, so only this path, which never reaches it,
    // has to do so.
    ippDelete(request);
    return r;
  }
  Ipp answer(cupsDoIORequest(http_.get(), request, resource, -1, out_fd));
  // Read at once, since the next libcups call may replace it.
  const ipp_status_t status = cupsLastError();
  // Statuses up to this one are the successful ones, some with remarks such as ignored attributes.
  if (answer == nullptr || status > IPP_STATUS_OK_EVENTS_COMPLETE) {
    // A lost connection is made again at the next request.
    if (answer == nullptr) http_.reset();
    // No answer together with a successful status would otherwise turn a failure into success, so
    // it is reported as the service being unavailable. An answer that carries an error keeps its
    // own status and the connection.
    return platform::IppStatusToErrno(answer == nullptr && status <= IPP_STATUS_OK_EVENTS_COMPLETE
                                          ? IPP_STATUS_ERROR_SERVICE_UNAVAILABLE
                                          : status);
  }
  if (response != nullptr) *response = answer.release();
  return 0;
}

// Asks for all unfinished jobs of the user in one request and picks the held ones on preview
// queues here. `jobs` is replaced only when the request succeeds.
int Scheduler::ListHeldPreviewJobs(std::vector<HeldJob>* jobs) {
  static const char* const kRequested[] = {"job-id", "job-state", "job-printer-uri",
                                           "job-originating-user-name"};
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
  // Has the scheduler narrow the list to the requesting user; Deliver still compares the owner
  // itself.
  ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 1);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                sizeof(kRequested) / sizeof(kRequested[0]), nullptr, kRequested);
  ipp_t* raw = nullptr;
  if (const int r = Request(request, "/", -1, &raw); r < 0) return r;
  Ipp response(raw);
  jobs->clear();
  // One job per group of job attributes.
  HeldJob job;
  int state = 0;
  auto flush = [&] {
    const std::string suffix = kPreviewQueueSuffix;
    // Keeps a job only with a valid id, the held state and a queue name that has something before
    // the suffix. OptionText relies on the latter when it cuts the suffix off.
    if (job.id > 0 && state == IPP_JSTATE_HELD && job.queue.size() > suffix.size() &&
        job.queue.ends_with(suffix))
      jobs->push_back(job);
    // Cleared so that an attribute missing from the next job does not take this one's value.
    job = HeldJob();
    state = 0;
  };
  for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a != nullptr;
       a = ippNextAttribute(response.get())) {
    const char* name = ippGetName(a);
    // A nameless attribute is the separator between groups, so it ends the job gathered so far.
    // Before the first job nothing is gathered, and flush drops it for its id of 0.
    if (name == nullptr) {
      flush();
      continue;
    }
    if (ippGetGroupTag(a) != IPP_TAG_JOB) continue;
    if (std::strcmp(name, "job-id") == 0 && ippGetValueTag(a) == IPP_TAG_INTEGER) {
      job.id = ippGetInteger(a, 0);
    } else if (std::strcmp(name, "job-state") == 0 && ippGetValueTag(a) == IPP_TAG_ENUM) {
      state = ippGetInteger(a, 0);
    } else if (std::strcmp(name, "job-printer-uri") == 0) {
      job.queue = QueueOfPrinterUri(ippGetString(a, 0, nullptr));
    } else if (std::strcmp(name, "job-originating-user-name") == 0) {
      job.owner = ippGetString(a, 0, nullptr);
    }
  }
  // The last group has no separator after it, so its job is added here.
  flush();
  return 0;
}

// Sorts the job's attributes three ways: the name, the preview mode choice, and the options that
// go on to the option file. The rest is dropped.
int Scheduler::GetJobDetails(int job_id, JobDetails* details) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, JobUri(job_id).c_str());
  ipp_t* raw = nullptr;
  if (const int r = Request(request, "/jobs/", -1, &raw); r < 0) return r;
  Ipp response(raw);
  *details = JobDetails();
  for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a != nullptr;
       a = ippNextAttribute(response.get())) {
    const char* name = ippGetName(a);
    if (name == nullptr || ippGetGroupTag(a) != IPP_TAG_JOB) continue;
    char value[1024];
    // Turns a value of whatever type into text, lists joined by commas, cut at 1023 characters to
    // fit the buffer.
    ippAttributeString(a, value, sizeof(value));
    if (std::strcmp(name, "job-name") == 0) {
      // Takes the plain string instead of the formatted text, so the name is not held to the
      // buffer's length.
      details->name = ippGetString(a, 0, nullptr) != nullptr ? ippGetString(a, 0, nullptr) : "";
      continue;
    }
    if (std::strcmp(name, kPreviewModeOption) == 0) {
      details->mode_choice = value;
      // Kept out of the options: OptionText turns the choice into its own preview mode option.
      continue;
    }
    bool wanted = IsDescriptionOption(name);
    for (const char* plot : kPlotAttributes) wanted = wanted || std::strcmp(name, plot) == 0;
    if (wanted) details->options.emplace_back(name, value);
  }
  return 0;
}

// The document's bytes go to `out_fd` while the answer carries only attributes. Only the job's
// first document is fetched.
int Scheduler::FetchDocument(int job_id, int out_fd, std::string* format) {
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_DOCUMENT);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, JobUri(job_id).c_str());
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "document-number", 1);
  ipp_t* raw = nullptr;
  if (const int r = Request(request, "/", out_fd, &raw); r < 0) return r;
  Ipp response(raw);
  // Stays empty when the scheduler names no type; ConvertToPdf then leaves the type to cupsfilter.
  format->clear();
  if (ipp_attribute_t* a = ippFindAttribute(response.get(), "document-format", IPP_TAG_MIMETYPE))
    *format = ippGetString(a, 0, nullptr);
  return 0;
}

// The queue's options live in its queue description (PPD), which libcups still reads but marks
// deprecated in favour of IPP attributes that do not carry a description's own options.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
int Scheduler::GetQueueDefaults(const std::string& queue, QueueDefaults* defaults) {
  *defaults = QueueDefaults();
  if (const int r = Connect(); r < 0) return r;
  // The empty path and zero time mean no earlier copy, so libcups chooses a file name and fetches
  // the description.
  char path[1024] = "";
  time_t modtime = 0;
  const http_status_t status =
      cupsGetPPD3(http_.get(), queue.c_str(), &modtime, path, sizeof(path));
  if (status != HTTP_STATUS_OK) {
    // A failed call may still have named a file, which is ours to remove.
    if (path[0] != '\0') unlink(path);
    // Deliver goes on without defaults on -ENOENT but retries on -EIO, so the two must stay apart.
    return status == HTTP_STATUS_NOT_FOUND ? -ENOENT : -EIO;
  }
  // (Owned here rather than by COwner, whose deleter would be instantiated outside this block.)
  struct PpdOwner {
    ppd_file_t* ppd;
    ~PpdOwner() {
      if (ppd != nullptr) ppdClose(ppd);
    }
    ppd_file_t* get() const { return ppd; }
    ppd_file_t* operator->() const { return ppd; }
  } ppd{ppdOpenFile(path)};
  // The description is in memory once opened, so the file can go before the result is checked, and
  // no return below leaves it behind.
  unlink(path);
  if (ppd.get() == nullptr) return -EINVAL;
  // Without this no choice is marked and the search below would find nothing.
  ppdMarkDefaults(ppd.get());
  if (ppd_choice_t* choice = ppdFindMarkedChoice(ppd.get(), kPreviewModeOption))
    defaults->mode_choice = choice->choice;
  // The largest custom width stands for the roll width. It is in points and rounded down, so the
  // result never exceeds the real one: 1728 points are 609.6 mm and give 609.
  if (ppd->variable_sizes && ppd->custom_max[0] > 0)
    defaults->roll_width_mm = static_cast<int>(std::floor(ppd->custom_max[0] / kPointsPerMm));
  return 0;
}

#pragma GCC diagnostic pop

}  // namespace morv::agent
