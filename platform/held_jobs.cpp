// SPDX-License-Identifier: Apache-2.0
#include "platform/held_jobs.h"

#include <cups/cups.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "platform/c_owner.h"
#include "platform/scheduler_connection.h"
#include "platform/unique_fd.h"

namespace morv::platform {
namespace {

using Ipp = COwner<ipp_t, ippDelete>;

/// The longest queue name CUPS accepts (IPP name, 127 octets).
constexpr size_t kMaxQueueName = 127;

// Sends `request` (owned) with `document` (-1: none) on `http`; 0 and the response, or a
// negative errno with the scheduler's words in *err.
int Send(http_t* http, ipp_t* request, const char* resource, int document, Ipp* response,
         std::string* err) {
  // cupsDoIORequest frees the request whether it succeeds or fails, so callers must not touch or
  // delete theirs after this call.
  Ipp answer(cupsDoIORequest(http, request, resource, document, -1));
  const ipp_status_t status = cupsLastError();
  // Statuses up to IPP_STATUS_OK_EVENTS_COMPLETE are successes of some degree: 0x0001 (attributes
  // ignored or substituted) passes, 0x0406 (not found) fails.
  if (answer == nullptr || status > IPP_STATUS_OK_EVENTS_COMPLETE) {
    if (err != nullptr) *err = cupsLastErrorString() != nullptr ? cupsLastErrorString() : "";
    // With no answer but a success status, the status alone would not map to an error, so an
    // internal error stands in for it.
    return IppStatusToErrno(answer == nullptr && status <= IPP_STATUS_OK_EVENTS_COMPLETE
                                ? IPP_STATUS_ERROR_INTERNAL
                                : status);
  }
  // When the caller passes no response, the answer is freed on return.
  if (response != nullptr) *response = std::move(answer);
  return 0;
}

// A job operation (Release-Job, Cancel-Job) on `job`.
int JobOperation(ipp_op_t op, const HeldJob& job, std::string* err) {
  // A default HeldJob has id 0 and stops here, before any connection is made.
  if (job.printer_uri.empty() || job.job_id <= 0) {
    if (err != nullptr) *err = "the job has no printer URI or id";
    return -EINVAL;
  }
  HttpConnection http = ConnectScheduler();
  if (http == nullptr) {
    if (err != nullptr) *err = std::string("cannot reach the scheduler at ") + cupsServer();
    return -ECONNREFUSED;
  }
  // The raw request is created only after the last early return; from here it goes straight to
  // Send, which consumes it, so no path leaks it.
  ipp_t* request = ippNewRequest(op);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               job.printer_uri.c_str());
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job.job_id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  return Send(http.get(), request, "/jobs/", -1, nullptr, err);
}

// True when `name` is a queue name CUPS accepts: printable, no space, '/', '#' or '\\'.
bool ValidQueueName(const std::string& name) {
  // The length counts bytes, not characters: 127 pass, 128 fail.
  if (name.empty() || name.size() > kMaxQueueName) return false;
  // As unsigned char, the bytes of a UTF-8 name are 0x80 or above and pass; as signed values they
  // would be negative and fail the test against the space.
  for (unsigned char c : name) {
    if (c <= ' ' || c == 0x7f || c == '/' || c == '#' || c == '\\') return false;
  }
  return true;
}

}  // namespace

int ReleaseHeldJob(const HeldJob& job, std::string* err) {
  return JobOperation(IPP_OP_RELEASE_JOB, job, err);
}

int CancelHeldJob(const HeldJob& job, std::string* err) {
  return JobOperation(IPP_OP_CANCEL_JOB, job, err);
}

// Name, file and connection are checked in that order before the request is built, so a failure in
// any of them creates no job.
int SubmitPdf(const std::string& queue, const std::string& pdf_path, const std::string& title,
              std::string* err) {
  if (!ValidQueueName(queue) || pdf_path.empty()) {
    if (err != nullptr) *err = "not a queue name or no file: \"" + queue + "\"";
    return -EINVAL;
  }
  // The document is opened here, as the caller, and must be a regular file: the request
  // streams it from this descriptor.
  UniqueFD pdf(open(pdf_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!pdf) {
    // errno is saved first, because building the message may allocate and overwrite it.
    const int r = -errno;
    if (err != nullptr) *err = pdf_path + ": cannot be opened";
    return r;
  }
  struct stat st {};
  // The check is on the open descriptor, not the path, so the file tested is the one sent even if
  // the name is replaced meanwhile.
  if (fstat(pdf.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (err != nullptr) *err = pdf_path + ": not a regular file";
    return -EINVAL;
  }
  // O_NONBLOCK was there for the open, which would otherwise wait on a FIFO without a writer; the
  // reads of the document go back to blocking mode.
  const int flags = fcntl(pdf.get(), F_GETFL);
  if (flags >= 0) fcntl(pdf.get(), F_SETFL, flags & ~O_NONBLOCK);

  HttpConnection http = ConnectScheduler();
  if (http == nullptr) {
    if (err != nullptr) *err = std::string("cannot reach the scheduler at ") + cupsServer();
    return -ECONNREFUSED;
  }
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0,
                   "/printers/%s", queue.c_str());
  ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
               title.empty() ? "Untitled" : title.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               "application/pdf");
  // This belongs to the job group, not the operation group, and overrides a default hold set on
  // the queue.
  ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "no-hold");
  Ipp response;
  const std::string resource = std::string("/printers/") + queue;
  const int r = Send(http.get(), request, resource.c_str(), pdf.get(), &response, err);
  if (r < 0) return r;
  ipp_attribute_t* id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
  // A positive return value means success to the caller, so a reply without a positive id has to
  // become an error.
  if (id == nullptr || ippGetInteger(id, 0) <= 0) {
    if (err != nullptr) *err = "the scheduler gave no job id";
    return -EIO;
  }
  return ippGetInteger(id, 0);
}

}  // namespace morv::platform
