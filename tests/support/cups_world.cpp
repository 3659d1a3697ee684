// SPDX-License-Identifier: Apache-2.0
#include "tests/support/cups_world.h"

#include <cups/cups.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>

namespace morv::test::cupsworld {
namespace {

using morv::test::ProcessOptions;
using morv::test::RunResult;

// Bounds each run of the world script, whether it starts, stops or controls the world.
constexpr auto kScriptTimeout = std::chrono::seconds(60);

std::string Script() {
  return morv::test::SourceDir() + "/scripts/cups-world";
}

// Absolute path of a CUPS client program (the test support runs programs with execve).
std::string Tool(const std::string& name) {
  // Folders are tried in this order and the first executable match wins; PATH is not consulted.
  for (const char* dir : {"/usr/bin", "/usr/sbin", "/bin", "/sbin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  // Nothing executable was found: the caller still gets an absolute path, so a missing program
  // shows up when it is run, not here.
  return "/usr/bin/" + name;
}

// The world script run with the build's programs.
RunResult RunScript(const std::vector<std::string>& args) {
  ProcessOptions options;
  options.args = {Script()};
  // bash takes the script's path as its first operand, so the caller's words must follow it to
  // arrive as the script's own arguments.
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.env["MORV_BIN_DIR"] = morv::test::BinDir();
  return morv::test::Run("/bin/bash", options, "", kScriptTimeout);
}

// An IPP request to the world's cupsd; the response (owned by the caller) or null.
ipp_t* DoRequest(int port, ipp_t* request, const std::string& resource) {
  // A blocking connection over IPv4 without encryption, given up after 5000 ms.
  http_t* http =
      httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
  if (http == nullptr) {
    // cupsDoRequest frees the request it is given, so only this early return has to free it.
    // Callers must not touch the request after DoRequest on either path.
    ippDelete(request);
    return nullptr;
  }
  ipp_t* response = cupsDoRequest(http, request, resource.c_str());
  httpClose(http);
  return response;
}

}  // namespace

// Starts the world and keeps the NAME=value lines it prints, from which the other methods take
// ports, pids and paths. A failed start does not throw: callers have to check started() before
// using the rest.
CupsWorld::CupsWorld(const std::vector<std::string>& fwsim_args) {
  // cupsd runs filters as lp, which must reach the world's folder.
  chmod(tmp_.path().c_str(), 0755);
  dir_ = tmp_ / "world";
  std::vector<std::string> args = {"start", dir_};
  args.insert(args.end(), fwsim_args.begin(), fwsim_args.end());
  const RunResult result = RunScript(args);
  start_output_ = result.out + result.err;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    // Split at the first '=' so that a value may hold more of them: "A=b=c" gives A -> "b=c".
    // Lines without '=' are passed over.
    const auto eq = line.find('=');
    if (eq != std::string::npos) vars_[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // The pid is required too: AddPreviewPolicy sends a signal to it, and atoi("") is 0, which
  // kill() takes as the caller's own process group.
  started_ = result.exit.exited && result.exit.status == 0 && !Var("CUPSD_PID").empty();
}

// Runs after a failed start as well, to stop whatever did come up. The body runs before the
// members are destroyed, so the temporary folder still exists while the script works in it.
CupsWorld::~CupsWorld() {
  RunScript({"stop", dir_});
}

// A name the script did not print gives "", and the lookup adds no entry to vars_.
std::string CupsWorld::Var(const std::string& name) const {
  const auto it = vars_.find(name);
  return it == vars_.end() ? std::string() : it->second;
}

int CupsWorld::port() const {
  return std::atoi(Var("PORT").c_str());
}

RunResult CupsWorld::Client(const std::string& program, const std::vector<std::string>& args) {
  ProcessOptions options;
  options.args = args;
  options.env["CUPS_SERVER"] = Var("CUPS_SERVER");
  // Never a user's or the machine's client configuration.
  options.env["CUPS_USER"] = "root";
  options.env["HOME"] = dir_;
  return morv::test::Run(Tool(program), options, "", std::chrono::seconds(60));
}

bool CupsWorld::Ctl(const std::vector<std::string>& command, std::string* reply) {
  std::vector<std::string> args = {"ctl", dir_};
  args.insert(args.end(), command.begin(), command.end());
  const RunResult result = RunScript(args);
  // Filled on failure too, with standard output first, so a caller can show why a command was
  // refused.
  if (reply != nullptr) *reply = result.out + result.err;
  return result.exit.exited && result.exit.status == 0;
}

bool CupsWorld::AddQueue(const std::string& name, const std::string& device_uri,
                         const std::string& error_policy) {
  // A freshly started cupsd has once refused the first lpadmin under load; say why, and try
  // once more before failing.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // lpadmin -p changes a queue that already exists, so the second attempt is valid even if the
    // first got partway. -E after -p enables the queue and lets it accept jobs.
    const RunResult result =
        Client("lpadmin", {"-p", name, "-v", device_uri, "-m", "morv/morv-passthrough.ppd", "-o",
                           "printer-error-policy=" + error_policy, "-E"});
    if (result.exit.exited && result.exit.status == 0) return true;
    std::fprintf(stderr, "lpadmin failed (attempt %d): %s%s\n--- error_log:\n%s\n", attempt + 1,
                 result.out.c_str(), result.err.c_str(), ErrorLog().c_str());
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return false;
}

bool CupsWorld::AddPreviewPolicy() {
  // Once the policy is in force, later calls stop here, so further preview queues do not append
  // the block again.
  if (preview_policy_) return true;
  const std::string conf = dir_ + "/etc/cupsd.conf";
  const std::string policy =
      morv::test::ReadFile(morv::test::SourceDir() + "/tools/setup-queue/morv-preview-policy.conf");
  if (policy.empty() || !morv::test::WriteFile(conf, morv::test::ReadFile(conf) + policy))
    return false;
  // SIGHUP: cupsd reads its configuration again and goes on listening.
  if (kill(std::atoi(Var("CUPSD_PID").c_str()), SIGHUP) != 0) return false;
  // Until cupsd handles the signal it may still answer under the old configuration, which would
  // end the wait below too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  preview_policy_ = morv::test::WaitUntil(
      [&] {
        const RunResult r = Client("lpstat", {"-r"});
        return r.exit.exited && r.exit.status == 0;
      },
      std::chrono::seconds(20));
  return preview_policy_;
}

bool CupsWorld::AddPreviewQueue(const std::string& name, const std::string& device_uri) {
  // The policy has to be loaded first, because lpadmin below names morv-preview as the queue's
  // operation policy.
  if (!AddPreviewPolicy()) return false;
  const std::string ppd = tmp_ / (name + ".ppd");
  const std::string source = morv::test::SourceDir();
  // The queue's description is the plain passthrough one with the preview mode's text appended; it
  // is named after the queue, so two preview queues do not share a file.
  if (!morv::test::WriteFile(
          ppd, morv::test::ReadFile(source + "/cups/morv-passthrough.ppd") +
                   morv::test::ReadFile(source + "/tools/setup-queue/morv-preview-mode.ppd")))
    return false;
  // job-hold-until-default=indefinite holds a job that names no hold time of its own until someone
  // releases it.
  const RunResult result = Client("lpadmin", {"-p", name, "-v", device_uri, "-P", ppd, "-o",
                                              "job-hold-until-default=indefinite", "-o",
                                              "printer-op-policy=morv-preview", "-E"});
  if (!result.exit.exited || result.exit.status != 0) {
    std::fprintf(stderr, "lpadmin failed: %s%s\n", result.out.c_str(), result.err.c_str());
    return false;
  }
  return true;
}

// Returns the job's id, or 0 when lp fails or prints no id; CUPS numbers jobs from 1.
int CupsWorld::Print(const std::string& queue, const std::string& file,
                     const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"-d", queue};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(file);
  const RunResult result = Client("lp", args);
  // "request id is QUEUE-ID (1 file(s))"
  const std::string marker = "request id is " + queue + "-";
  // Searching with the queue's name included keeps digits in that name out of the id: for queue
  // "p-2", "request id is p-2-17 (1 file(s))" is read from "17", and atoi stops at the blank.
  const auto at = result.out.find(marker);
  if (!result.exit.exited || result.exit.status != 0 || at == std::string::npos) return 0;
  return std::atoi(result.out.c_str() + at + marker.size());
}

// Returns 0 when there is no answer or no job-state in it; IPP's own job states start at 3, so the
// two cannot be confused.
int CupsWorld::GetJobState(int id) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  const std::string uri = "ipp://127.0.0.1:" + Var("PORT") + "/jobs/" + std::to_string(id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
  ipp_t* response = DoRequest(port(), request, "/jobs/");
  int state = 0;
  if (response != nullptr) {
    if (ipp_attribute_t* attr = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
      state = ippGetInteger(attr, 0);
    ippDelete(response);
  }
  return state;
}

// Asks for this one attribute only. "" can mean an empty message as well as no answer.
std::string CupsWorld::PrinterStateMessage(const std::string& queue) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  const std::string uri = "ipp://127.0.0.1:" + Var("PORT") + "/printers/" + queue;
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "printer-state-message");
  ipp_t* response = DoRequest(port(), request, "/printers/" + queue);
  std::string message;
  if (response != nullptr) {
    if (ipp_attribute_t* attr = ippFindAttribute(response, "printer-state-message", IPP_TAG_TEXT))
      message = ippGetString(attr, 0, nullptr);
    ippDelete(response);
  }
  return message;
}

int CupsWorld::WaitJobDone(int id, int timeout_seconds) {
  // The steady clock keeps the time limit right even if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    const int state = GetJobState(id);
    // IPP numbers the final states last (canceled 7, aborted 8, completed 9), so one comparison
    // catches them all. The caller must compare the result with the state it wants; a query that
    // failed gives 0 and is simply repeated.
    if (state >= kJobCanceled) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

std::string CupsWorld::JobFile(int n, const char* ext) const {
  char name[32];
  // Numbers are padded to four digits: n = 1 with "prn" gives "/job-0001.prn".
  std::snprintf(name, sizeof(name), "/job-%04d.%s", n, ext);
  return Var("FWSIM_JOBS") + name;
}

int CupsWorld::LastEndedJob() const {
  int last = 0;
  DIR* jobs = opendir(Var("FWSIM_JOBS").c_str());
  if (jobs == nullptr) return 0;
  while (dirent* entry = readdir(jobs)) {
    int n = 0;
    char ext[8] = {};
    // "job-0007.end" yields 7 and "end" and counts; "job-0007.prn" does not. The width 7 leaves
    // room for the final NUL in ext. readdir returns names in no set order, hence the running
    // maximum.
    if (std::sscanf(entry->d_name, "job-%d.%7s", &n, ext) == 2 && std::string(ext) == "end" &&
        n > last)
      last = n;
  }
  closedir(jobs);
  return last;
}

std::string CupsWorld::ReceivedData(int n) const {
  return morv::test::ReadFile(JobFile(n, "prn"));
}

std::string CupsWorld::ReceivedEnd(int n) const {
  return morv::test::ReadFile(JobFile(n, "end"));
}

std::string CupsWorld::ErrorLog() const {
  return morv::test::ReadFile(Var("ERROR_LOG"));
}

std::vector<pid_t> CupsWorld::RunningPrograms() const {
  // The final slash keeps a sibling folder whose name merely begins with "serverbin" from
  // matching.
  const std::string serverbin = dir_ + "/serverbin/";
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent* entry = readdir(proc)) {
    // Entries that are not processes, such as "self" or "meminfo", convert to 0 and are skipped.
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    // A backend runs as itself; a shell filter shows its path in its command line.
    const std::string base = "/proc/" + std::string(entry->d_name);
    char exe[4096];
    // readlink writes no final NUL, so the text is built from n; it returns -1 if the process has
    // gone or its link cannot be read, and own_exe is then false.
    const ssize_t n = readlink((base + "/exe").c_str(), exe, sizeof(exe) - 1);
    const bool own_exe = n > 0 && std::string(exe, static_cast<size_t>(n)).starts_with(serverbin);
    const std::string cmdline = morv::test::ReadFile(base + "/cmdline");
    if (own_exe || cmdline.find(serverbin) != std::string::npos) pids.push_back(pid);
  }
  closedir(proc);
  return pids;
}

// The standard fixes mt19937's output, so a size and seed give the same bytes on every run, and a
// test can rebuild or compare data exactly.
std::string PatternBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(gen() & 0xff);
  return data;
}

// The && chain stops at the first failure, so no queue is added to a world that did not start.
// Both queues use the same device URI. ready reads world, so world must be declared before it in
// the class.
PreviewWorld::PreviewWorld(const std::string& first_user, const std::string& second_user)
    : world({"--printer", "Plotter=0123456789abcdef"}),
      ready(world.started() && world.AddQueue("plotter", kPlotterUri) &&
            world.AddPreviewQueue("plotter-preview", kPlotterUri)),
      first(first_user),
      second(second_user) {}

}  // namespace morv::test::cupsworld
