// SPDX-License-Identifier: Apache-2.0
#include "PreviewAgent/PreviewAgent.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "PreviewAgent/SpoolWriter.h"
#include "common/preview_options.h"
#include "platform/unique_fd.h"

// Handed to posix_spawn in ConvertToPdf, so the filters run with the agent's own environment.
extern char** environ;

namespace morv::agent {
namespace {

using platform::UniqueFD;

constexpr char kPdfFormat[] = "application/pdf";
constexpr char kAutoFormat[] = "application/octet-stream";
/// How often a running conversion is looked at.
constexpr auto kConvertPoll = std::chrono::milliseconds(20);

// A private folder (0700) for one job's documents, removed with everything in it.
class PrivateFolder {
 public:
  // mkdtemp fills in the X's within `templ` itself. When it fails, path_ stays empty: made() is
  // then false and the destructor removes nothing.
  explicit PrivateFolder(const std::string& parent) {
    std::string templ = (parent.empty() ? std::string("/tmp") : parent) + "/morv-agent-XXXXXX";
    if (mkdtemp(templ.data()) != nullptr) path_ = templ;
  }
  ~PrivateFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  bool made() const { return !path_.empty(); }
  std::string operator/(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// O_EXCL refuses a name that exists, so the file is new. It is open for reading too because
// StartsAsPdf reads back through the same descriptor. On failure the UniqueFD is empty and errno
// tells why, which callers turn into -errno at once.
UniqueFD CreatePrivateFile(const std::string& path) {
  return UniqueFD(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// True when the file starts with "%PDF".
bool StartsAsPdf(int fd) {
  char head[4];
  // pread leaves the file offset where it was, and a file shorter than four bytes is simply not a
  // PDF.
  return pread(fd, head, sizeof(head), 0) == sizeof(head) && std::memcmp(head, "%PDF", 4) == 0;
}

// Takes the negative errno values that the scheduler and spool calls return.
std::string Errno(int r) {
  return std::strerror(-r);
}

}  // namespace

PreviewAgent::PreviewAgent(AgentSettings settings, Scheduler* scheduler,
                           std::function<void(const std::string&)> say)
    : settings_(std::move(settings)), scheduler_(scheduler), say_(std::move(say)) {}

void PreviewAgent::SayOnce(const std::string& key, const std::string& message) {
  // The key stands for the cause: a second message under the same key is dropped, even with
  // another text, until Forget removes the key.
  if (said_.insert(key).second) say_(message);
}

bool PreviewAgent::Poll() {
  std::vector<HeldJob> jobs;
  // A failed listing returns before done_ is touched. Pruning against an empty list would forget
  // every job and deliver those still held a second time.
  if (const int r = scheduler_->ListHeldPreviewJobs(&jobs); r < 0) {
    SayOnce("scheduler", std::string("cannot list held jobs on the scheduler at ") + cupsServer() +
                             ": " + Errno(r));
    return true;
  }
  Forget("scheduler");
  // Jobs no longer held (released, cancelled) are forgotten; one held again comes again.
  std::set<int> held;
  for (const HeldJob& job : jobs) held.insert(job.id);
  // With done_ {4, 7} and jobs 7 and 9 listed, 4 is dropped here, 7 is passed over below and 9 is
  // delivered.
  std::erase_if(done_, [&](int id) { return held.count(id) == 0; });
  bool retry = false;
  for (const HeldJob& job : jobs) {
    if (done_.count(job.id) != 0) continue;
    // Written and skipped jobs both end up in done_; a job to retry stays out of it, so the next
    // Poll delivers it from the start.
    if (Deliver(job) != Delivery::kRetry)
      done_.insert(job.id);
    else
      retry = true;
  }
  return retry;
}

// Goes from reading the job and queue, through fetching and converting the document, to writing
// the spool files. Each step can end the delivery, and the private folder goes with every return.
// Failures tied to this job's data tend to skip it, while those of the surroundings ask for a
// retry.
Delivery PreviewAgent::Deliver(const HeldJob& job) {
  const std::string what = "job " + std::to_string(job.id) + " on " + job.queue;
  // Only the user's own jobs, whatever the scheduler would answer for others.
  if (job.owner != settings_.user) return Delivery::kSkipped;

  JobDetails details;
  QueueDefaults defaults;
  if (const int r = scheduler_->GetJobDetails(job.id, &details); r < 0) {
    SayOnce(what, what + ": cannot read the job: " + Errno(r));
    // A job that is gone or may not be read will not get better by waiting; other errors may pass.
    return r == -ENOENT || r == -EACCES ? Delivery::kSkipped : Delivery::kRetry;
  }
  // A queue without a description (-ENOENT) is no failure: the defaults stay empty, and OptionText
  // then leaves out the roll width.
  if (const int r = scheduler_->GetQueueDefaults(job.queue, &defaults); r < 0 && r != -ENOENT) {
    SayOnce(what, what + ": cannot read the queue's description: " + Errno(r));
    return Delivery::kRetry;
  }

  // Declared before the descriptors, so it is destroyed after them: the files are closed before
  // the folder is removed.
  PrivateFolder work(settings_.temp_folder);
  if (!work.made()) {
    SayOnce("temp", "cannot make a private folder in " + settings_.temp_folder + ": " +
                        std::strerror(errno));
    return Delivery::kRetry;
  }
  const std::string document_path = work / "document";
  UniqueFD document = CreatePrivateFile(document_path);
  std::string format;
  int r = document ? scheduler_->FetchDocument(job.id, document.get(), &format) : -errno;
  if (r < 0) {
    SayOnce(what, what + ": cannot fetch the document: " + Errno(r));
    return r == -ENOENT || r == -EACCES ? Delivery::kSkipped : Delivery::kRetry;
  }
  UniqueFD pdf;
  // The first bytes are checked as well because a PDF may come under a general type such as
  // application/octet-stream. A PDF is passed on as fetched, without running the filters.
  if (format == kPdfFormat || StartsAsPdf(document.get())) {
    pdf = std::move(document);
  } else {
    pdf = CreatePrivateFile(work / "document.pdf");
    r = pdf ? ConvertToPdf(document_path, format, pdf.get()) : -errno;
    // A successful exit is not enough: the output must also start as a PDF. The same document
    // would fail the same way again, so the job is skipped.
    if (r < 0 || !StartsAsPdf(pdf.get())) {
      SayOnce(what, what + ": CUPS's filters could not make a PDF of the document (" +
                        (format.empty() ? std::string("unknown type") : format) + ")");
      return Delivery::kSkipped;
    }
  }

  UniqueFD spool;
  // Opened only now, so a retry for this reason fetches and converts the document again.
  if (r = OpenSpoolFolder(settings_.spool_folder, settings_.uid, &spool); r < 0) {
    SayOnce("spool", "the preview spool folder " + settings_.spool_folder +
                         " cannot be used safely: " + Errno(r));
    return Delivery::kRetry;
  }
  Forget("spool");
  // For user id 1000 and job 42 this is "morv-1000-42", so users and jobs do not share names in
  // the folder.
  const std::string base = "morv-" + std::to_string(settings_.uid) + "-" + std::to_string(job.id);
  SpoolResult result;
  r = WriteSpoolJob(spool.get(), settings_.uid, base, pdf.get(), OptionText(job, details, defaults),
                    &result);
  // Reported before the result is looked at, so the names are told whether the write succeeded or
  // failed.
  for (const std::string& name : result.taken) {
    SayOnce("taken " + name, settings_.spool_folder + name +
                                 " is not this user's file (a link, a FIFO or another user's "
                                 "file): nothing is written through it");
  }
  if (r < 0) {
    SayOnce(what, what + ": cannot write the job into the preview spool folder: " + Errno(r));
    return Delivery::kRetry;
  }
  return Delivery::kWritten;
}

// Runs the converter and waits for it, with its output going straight to `out_fd`. Returns 0 only
// for exit status 0; otherwise a negative errno, where -EIO stands for a failing exit or a death
// by signal.
int PreviewAgent::ConvertToPdf(const std::string& document, const std::string& format, int out_fd) {
  // cupsfilter -m application/pdf [-i TYPE] FILE > out: CUPS's own filter chain, as this user.
  std::vector<std::string> args = {settings_.cupsfilter, "-m", kPdfFormat};
  // Without -i, cupsfilter works out the type from the file itself; "unknown" and the catch-all
  // type would tell it nothing.
  if (!format.empty() && format != kAutoFormat) {
    args.push_back("-i");
    args.push_back(format);
  }
  args.push_back(document);
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must not change from here until the spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copy on standard output stays open across exec, while the close-on-exec original does not
  // reach the filter.
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a conversion that overruns is stopped with all its filters.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Zero makes the child's own pid the group id, which the kill(-pid) below relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, positive, rather than setting errno.
  if (spawned != 0) return -spawned;

  const auto deadline = std::chrono::steady_clock::now() + settings_.convert_timeout;
  int status = 0;
  for (;;) {
    // WNOHANG gives 0 while the child runs, so the loop can watch the deadline between waits. An
    // interrupted call counts as still running.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return -errno;
    if (std::chrono::steady_clock::now() >= deadline) {
      // The negative pid reaches the whole group. The blocking wait after it collects the killed
      // child, which would otherwise remain as a zombie.
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -ETIMEDOUT;
    }
    std::this_thread::sleep_for(kConvertPoll);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -EIO;
}

std::string PreviewAgent::OptionText(const HeldJob& job, const JobDetails& details,
                                     const QueueDefaults& defaults) const {
  // The job's own choice wins; the queue's marked default serves only when the job names none.
  const std::string choice =
      details.mode_choice.empty() ? defaults.mode_choice : details.mode_choice;
  const bool free_layout = choice == kFreeLayoutModeChoice;
  // The print queue is the preview queue's name without its suffix. ListHeldPreviewJobs passes
  // only names longer than the suffix, so the subtraction cannot wrap; other callers must ensure
  // the same.
  const std::string queue =
      job.queue.substr(0, job.queue.size() - std::strlen(kPreviewQueueSuffix));
  std::vector<preview::Option> options = {
      {preview::kJobNameOption, details.name},
      {preview::kAppPathOption, settings_.app_path},
      {preview::kPreviewModeOption, free_layout ? preview::kModeFreeLayout : preview::kModePreview},
      {preview::kNotifNameOption, preview::kPreviewNotifName},
      {preview::kFreeLayoutNotifNameOption, preview::kFreeLayoutNotifName},
      {preview::kJobPrinterUriOption, "ipp://localhost/printers/" + job.queue},
      {preview::kJobIdOption, std::to_string(job.id)},
      {preview::kPrintQueueOption, queue},
  };
  // Zero means that no roll width is known, and the option is then left out rather than written as
  // 0.
  if (defaults.roll_width_mm > 0)
    options.emplace_back(preview::kRollWidthOption, std::to_string(defaults.roll_width_mm));
  // The job's attributes follow the agent's own options, in the order the scheduler sent them.
  options.insert(options.end(), details.options.begin(), details.options.end());
  return preview::FormatOptionText(options);
}

}  // namespace morv::agent
