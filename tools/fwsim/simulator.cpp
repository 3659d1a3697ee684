// SPDX-License-Identifier: Apache-2.0
#include "tools/fwsim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/MORVResultCodes.h"
#include "common/uri_text.h"
#include "tools/fwsim/files.h"

namespace morv::sim {

using platform::UniqueFD;

namespace {

// One single-threaded poll loop plays all the printers: it publishes registry entries, stores
// print jobs from hosts and obeys the control socket. A connection waits for an open frame, then
// for its turn, then holds the printer while its data is stored, and is done once its job is
// recorded. Serve cuts the byte stream into frames; Advance alone hands the printer to a waiting
// job, so it has to run after a state change or a finished job. The loop keeps plain pointers to
// connections, so finished ones are erased at the end of a round.
bool ParseGuidText(const std::string& text, std::array<uint8_t, 8>* guid) {
  if (text.size() != 16) return false;
  // Digit pairs fill the array from its end: "0123456789abcdef" becomes the bytes EF CD AB 89 67
  // 45 23 01.
  for (size_t i = 0; i < 8; ++i) {
    unsigned value = 0;
    // The isxdigit tests are needed because sscanf skips blanks and takes a sign, so " 1" or "+f"
    // would otherwise pass as a byte.
    if (std::sscanf(text.substr(2 * i, 2).c_str(), "%2x", &value) != 1 ||
        !std::isxdigit(static_cast<unsigned char>(text[2 * i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[2 * i + 1]))) {
      return false;
    }
    (*guid)[7 - i] = static_cast<uint8_t>(value);  // the text is the little-endian number
  }
  return true;
}

// Takes plain decimal digits only; strtoull by itself would also accept leading blanks and turn
// "-1" into a huge number.
bool ParseUnsigned(const std::string& text, unsigned long long* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  // strtoull leaves errno alone on success, so it is cleared first; a number too large for 64 bits
  // then shows up as ERANGE and is refused.
  errno = 0;
  *value = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0;
}

}  // namespace

// Checks and queues a printer without touching the file system; Run publishes it later. The split
// is at the last '=', so a name may itself contain one: "A=B=0123456789abcdef" gives the name
// "A=B". Names must be 1 to 63 bytes long.
bool Simulator::AddPrinter(const std::string& printer_arg) {
  const size_t eq = printer_arg.rfind('=');
  if (eq == std::string::npos || eq == 0) return false;
  Printer p;
  p.name = printer_arg.substr(0, eq);
  p.guid_text = printer_arg.substr(eq + 1);
  if (p.name.size() > 63 || !ParseGuidText(p.guid_text, &p.guid)) return false;
  for (char& c : p.guid_text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  printers_.push_back(std::move(p));
  return true;
}

// Publishes the printer's device, unit and LUN entries and opens its data socket.
bool Simulator::Publish(size_t index) {
  Printer& p = printers_[index];
  // An entry path marks a printer as published, so "return" on a printer that never left succeeds
  // and changes nothing.
  if (!p.entry.empty()) return true;
  if (!MakeDirs(registry_)) return false;
  std::string entry;
  // mkdir both tests and claims a number in one step, so two simulators starting together cannot
  // take the same folder. Only EEXIST moves on to the next number; after fw999 the search gives up
  // with an empty entry.
  for (int k = 0; k < 1000; ++k) {
    entry = registry_ + "/fw" + std::to_string(k);
    if (mkdir(entry.c_str(), 0755) == 0) break;
    if (errno != EEXIST) return false;
    entry.clear();
  }
  if (entry.empty()) return false;
  // Recorded before the folder is filled, so that Withdraw can remove a half-built entry when a
  // later step fails.
  p.entry = entry;
  const std::string unit = entry + "/unit0";
  const std::string lun = unit + "/lun0";
  const std::string lun_class = std::string(kLunClass) + "\n";
  const bool ok = WriteWholeFile(entry + "/GUID", p.guid.data(), p.guid.size()) &&
                  mkdir(unit.c_str(), 0755) == 0 &&
                  WriteWholeFile(unit + "/Printer_Name", p.name.data(), p.name.size()) &&
                  mkdir(lun.c_str(), 0755) == 0;
  // The data socket is open to every local user, as a printer's device node would be to the
  // print system's user; the control socket is the owner's only.
  if (ok) p.listener = ListenAt(lun + "/data", 0666);
  // The class goes in last: a LUN entry that matches is complete.
  if (!ok || !p.listener || !WriteWholeFile(lun + "/IOClass", lun_class.data(), lun_class.size())) {
    Withdraw(index);
    return false;
  }
  std::printf("published printer %zu \"%s\" at %s\n  device URI: morvbe://%s/%s/?fw\n", index,
              p.name.c_str(), entry.c_str(), morv::PercentEncodeName(p.name).c_str(),
              p.guid_text.c_str());
  return true;
}

// Drops every connection (running jobs end aborted) and removes the entry.
void Simulator::Withdraw(size_t index) {
  Printer& p = printers_[index];
  for (auto& conn : p.connections) {
    // Jobs are recorded while their connections still exist; the clear below destroys them, so a
    // caller's Connection pointer is dead once Withdraw returns.
    if (conn->phase == Connection::Phase::kActive) EndJob(index, conn.get(), false);
  }
  p.connections.clear();
  p.listener.reset();
  // A byte limit still set here would make the printer go away again during a job after its
  // return. State, code and junk settings do outlast a withdrawal.
  p.vanish_after.reset();
  if (!p.entry.empty()) {
    RemoveTree(p.entry);
    std::printf("withdrew printer %zu (%s)\n", index, p.entry.c_str());
    p.entry.clear();
  }
}

// Skips numbers that already have an end record, so a simulator restarted on the same folder keeps
// the old jobs. With next_job_ at 1 and records 0001 to 0003 present, it returns 4 and leaves 5
// for the next search.
unsigned Simulator::NextJobNumber() {
  for (;;) {
    char name[32];
    std::snprintf(name, sizeof name, "/job-%04u.end", next_job_);
    struct stat st;
    if (lstat((jobs_dir_ + name).c_str(), &st) != 0) return next_job_++;
    ++next_job_;
  }
}

// Header and payload go out in a single send. The payload must fit in kMaxReplyPayload, as the
// frame buffer has no room for more; the result is true only if the whole frame was taken.
bool Simulator::Send(Connection* conn, uint8_t type, const uint8_t* payload, uint32_t length) {
  uint8_t frame[kHeaderSize + kMaxReplyPayload];
  PutHeader(frame, type, length);
  if (length > 0) std::memcpy(frame + kHeaderSize, payload, length);
  // Replies are tiny; a host whose socket buffer is full of our replies is not reading anyway.
  return send(conn->fd.get(), frame, kHeaderSize + length, MSG_NOSIGNAL | MSG_DONTWAIT) ==
         static_cast<ssize_t>(kHeaderSize + length);
}

// Sends a frame of a type the protocol does not have.
void Simulator::SendJunk(size_t index, Connection* conn) {
  // Just a header with length zero. The connection's phase is untouched, so the caller decides
  // whether the connection goes on.
  static constexpr uint8_t kJunkType = 'Z';
  Send(conn, kJunkType, nullptr, 0);
  std::printf("printer %zu: sent an invalid frame\n", index);
}

// Remembers the last pair sent to this host and stays silent while it is unchanged, which lets
// Advance run after any event without flooding hosts with repeats.
void Simulator::Tell(Connection* conn, uint32_t state, uint32_t code) {
  const std::pair<uint32_t, uint32_t> now{state, code};
  if (conn->told == now) return;
  uint8_t payload[8];
  PutU32(payload, state);
  PutU32(payload + 4, code);
  Send(conn, kFrameState, payload, sizeof payload);
  conn->told = now;
}

// Brings every connection of a printer in line with its state: tells hosts what changed and
// hands the printer to the oldest waiting job when it is free.
void Simulator::Advance(size_t index) {
  Printer& p = printers_[index];
  // At most one connection per printer is active; this pass finds out whether the printer is taken
  // before any waiting job is considered.
  bool active = false;
  for (auto& conn : p.connections) active |= conn->phase == Connection::Phase::kActive;
  // Connections are kept in the order they were accepted, so the first pending one met here is the
  // oldest.
  for (auto& conn : p.connections) {
    switch (conn->phase) {
      case Connection::Phase::kActive:
        Tell(conn.get(), p.state, p.code);
        break;
      case Connection::Phase::kPending:
        // Tested before the in-use case, so a waiting host hears that the printer is busy or
        // stopped even while another job holds it.
        if (Paused(p)) {
          Tell(conn.get(), p.state, p.code);
        } else if (active) {
          Tell(conn.get(), kStateInUse, 0);
        } else {
          // The host learns the printer's state before it gets its job number.
          Tell(conn.get(), p.state, p.code);
          conn->job = NextJobNumber();
          char name[32];
          std::snprintf(name, sizeof name, "/job-%04u.prn", conn->job);
          conn->job_file.reset(
              open((jobs_dir_ + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
          uint8_t payload[4];
          PutU32(payload, conn->job);
          Send(conn.get(), kFrameJob, payload, sizeof payload);
          conn->phase = Connection::Phase::kActive;
          // Later connections in this same pass now count as waiting: with three pending on a free
          // printer, the first gets the job and the other two are told kStateInUse.
          active = true;
          std::printf("printer %zu: job %u opened\n", index, conn->job);
        }
        break;
      default:
        break;
    }
  }
}

// Records how a job ended; a job that brought no bytes keeps no data file.
void Simulator::EndJob(size_t index, Connection* conn, bool completed) {
  Printer& p = printers_[index];
  // The data file is closed before the end record appears, so whoever sees the record can read the
  // finished data.
  conn->job_file.reset();
  char base[32];
  std::snprintf(base, sizeof base, "/job-%04u", conn->job);
  const std::string stem = jobs_dir_ + base;
  if (conn->bytes == 0) unlink((stem + ".prn").c_str());
  // A closed job of 1200 bytes on printer 0 is recorded as "completed 1200 0".
  const std::string line = std::string(completed ? "completed " : "aborted ") +
                           std::to_string(conn->bytes) + " " + std::to_string(index) + "\n";
  // Written aside and renamed, so a reader sees the whole record or none.
  WriteWholeFile(stem + ".end.tmp", line.data(), line.size());
  rename((stem + ".end.tmp").c_str(), (stem + ".end").c_str());
  ++p.jobs_stored;
  // Keeps the job from being recorded twice and marks the connection for removal; the object
  // itself stays valid for the caller.
  conn->phase = Connection::Phase::kDone;
  std::printf("printer %zu: job %u %s, %llu bytes\n", index, conn->job,
              completed ? "completed" : "aborted", static_cast<unsigned long long>(conn->bytes));
}

// Runs once per complete header. True for a data frame means Serve should go on to its payload,
// which needs an active job and a length above zero. Other frames are acted on at once. False ends
// the connection, and Serve then aborts a job that is still active.
bool Simulator::HandleFrameStart(size_t index, Connection* conn) {
  const uint8_t type = conn->frame_type;
  if (type == kFrameData) {
    return conn->phase == Connection::Phase::kActive && conn->payload_left > 0;
  }
  if (conn->payload_left != 0) return false;  // only data frames carry a payload
  return HandleFrameEnd(index, conn);
}

// A complete control frame from the host; false ends the connection.
bool Simulator::HandleFrameEnd(size_t index, Connection* conn) {
  switch (conn->frame_type) {
    case kFrameOpen:
      // A second open on the same connection is a protocol error and ends it.
      if (conn->phase != Connection::Phase::kAwaitOpen) return false;
      // Advance may make this connection active before it returns, if the printer is free and not
      // paused.
      conn->phase = Connection::Phase::kPending;
      Advance(index);
      return true;
    case kFrameClose: {
      if (conn->phase != Connection::Phase::kActive) return false;
      const unsigned job = conn->job;
      EndJob(index, conn, true);
      // Applies to one close only. The job is already recorded as completed, so just the host's
      // view of it is spoiled.
      if (printers_[index].junk_close) {
        printers_[index].junk_close = false;
        SendJunk(index, conn);
        return false;
      }
      uint8_t payload[4];
      PutU32(payload, job);
      Send(conn, kFrameEnded, payload, sizeof payload);
      // False is the normal ending here as well: the connection closes once the reply has been
      // sent.
      return false;
    }
    case kFrameAbort:
      // A host still waiting for its turn has no job number yet, so there is nothing to record.
      if (conn->phase == Connection::Phase::kActive) EndJob(index, conn, false);
      return false;
    default:
      return false;
  }
}

// Reads what the host sent; stores data; handles frames.
void Simulator::Serve(size_t index, Connection* conn) {
  Printer& p = printers_[index];
  // One read per poll event keeps a fast host from starving the others. All connections share
  // buffer_, so nothing in it may be needed after this call; partial headers are saved in the
  // connection.
  const ssize_t n = read(conn->fd.get(), buffer_.data(), buffer_.size());
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  // Zero bytes means the host hung up; that and a real read error both end the connection below.
  bool keep = n > 0;
  size_t at = 0;
  const size_t got = n > 0 ? static_cast<size_t>(n) : 0;
  while (keep && at < got) {
    // A header may arrive split over several reads; header_have counts the part already here and
    // resumes from it next time.
    if (conn->header_have < kHeaderSize) {
      const size_t take = std::min(kHeaderSize - conn->header_have, got - at);
      std::memcpy(conn->header.data() + conn->header_have, buffer_.data() + at, take);
      conn->header_have += take;
      at += take;
      if (conn->header_have < kHeaderSize) break;
      conn->frame_type = conn->header[0];
      conn->payload_left = GetU32(conn->header.data() + 1);
      keep = HandleFrameStart(index, conn);
      // A control frame is finished with its header, so the next byte starts a new one. A data
      // frame keeps its header marked complete until the payload has run out.
      if (conn->frame_type != kFrameData) conn->header_have = 0;
      continue;
    }
    // Inside a data frame: store its bytes as they come. A printer told to go away after some
    // bytes takes no byte and no frame beyond them.
    size_t take = static_cast<size_t>(std::min<uint64_t>(conn->payload_left, got - at));
    // With a limit of 1000, 900 bytes stored and 300 at hand, only 100 are taken. The comparison
    // keeps the unsigned subtraction from wrapping when the limit was set below what the job has
    // already brought.
    if (p.vanish_after && *p.vanish_after >= conn->bytes) {
      take = static_cast<size_t>(std::min<uint64_t>(take, *p.vanish_after - conn->bytes));
    }
    if (conn->job_file && !WriteAll(conn->job_file.get(), buffer_.data() + at, take)) {
      std::printf("printer %zu: job %u cannot be stored: %s\n", index, conn->job,
                  std::strerror(errno));
      // With no file the job still runs to its end, and its bytes are counted but not stored.
      conn->job_file.reset();
    }
    conn->bytes += take;
    conn->payload_left -= take;
    at += take;
    if (conn->payload_left == 0) conn->header_have = 0;
    // The limit counts from the start of the job, and zero fires on the next data to arrive.
    // Clearing it first makes this happen once.
    if (p.junk_after && conn->bytes >= *p.junk_after) {
      p.junk_after.reset();
      SendJunk(index, conn);
    }
    if (p.vanish_after && conn->bytes >= *p.vanish_after) break;
  }
  if (!keep) {
    // After a close or abort frame the phase is already kDone, so only jobs cut off by a hang-up
    // or a bad frame are aborted here.
    if (conn->phase == Connection::Phase::kActive) EndJob(index, conn, false);
    conn->phase = Connection::Phase::kDone;
  }
  if (p.vanish_after && conn->phase == Connection::Phase::kActive &&
      conn->bytes >= *p.vanish_after) {
    std::printf("printer %zu: going away after %llu bytes\n", index,
                static_cast<unsigned long long>(conn->bytes));
    // This destroys conn, so nothing may use it afterwards.
    Withdraw(index);
  }
}

void Simulator::Accept(size_t index) {
  Printer& p = printers_[index];
  // Takes all waiting hosts; the listener does not block, so accept4 fails once the queue is empty
  // and ends the loop.
  for (;;) {
    UniqueFD fd(accept4(p.listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) return;
    // Allocated separately, so the pointers the poll loop holds stay valid when the list grows.
    auto conn = std::make_unique<Connection>();
    conn->fd = std::move(fd);
    p.connections.push_back(std::move(conn));
  }
}

// Turns one command line into its reply text. Arguments are checked before anything is stored, so
// a command refused for bad usage leaves the printer as it was.
std::string Simulator::Command(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  size_t index = 0;
  if (!words.empty() && words[0].starts_with("printer=")) {
    unsigned long long n = 0;
    if (!ParseUnsigned(words[0].substr(8), &n) || n >= printers_.size()) {
      return "error: no such printer\n";
    }
    index = static_cast<size_t>(n);
    words.erase(words.begin());
  }
  if (words.empty()) return "error: empty command\n";
  Printer& p = printers_[index];
  const std::string& cmd = words[0];
  // A missing word is fine and leaves the end time unset, meaning no time limit; only a malformed
  // number gives false.
  auto seconds = [&](size_t at, std::optional<Clock::time_point>* until) {
    unsigned long long s = 0;
    if (words.size() <= at) return true;
    if (!ParseUnsigned(words[at], &s)) return false;
    *until = Clock::now() + std::chrono::seconds(s);
    return true;
  };
  if (cmd == "busy" || cmd == "stop" || cmd == "warn") {
    std::optional<Clock::time_point> until;
    unsigned long long code = 0;
    if (cmd == "busy") {
      if (words.size() != 2 || !seconds(1, &until)) return "error: usage: busy SECONDS\n";
    } else if (words.size() < 2 || words.size() > 3 || !ParseUnsigned(words[1], &code) ||
               code > UINT32_MAX || !seconds(2, &until)) {
      return "error: usage: " + cmd + " CODE [SECONDS]\n";
    }
    p.state = cmd == "busy" ? kStateBusy : cmd == "stop" ? kStateStopped : kStateWarning;
    p.code = static_cast<uint32_t>(code);
    // Replaces any earlier deadline, even with none, so an old "busy 5" cannot end a newer "stop"
    // that has no time limit.
    p.state_until = until;
  } else if (cmd == "ready") {
    p.state = kStateReady;
    p.code = 0;
    p.state_until.reset();
  } else if (cmd == "vanish") {
    unsigned long long after = 0;
    if (words.size() > 2 || (words.size() == 2 && !ParseUnsigned(words[1], &after))) {
      return "error: usage: vanish [BYTES]\n";
    }
    if (words.size() == 2) {
      // This only sets the limit; Serve carries it out when the running job reaches it.
      p.vanish_after = after;
    } else {
      Withdraw(index);
    }
  } else if (cmd == "junk") {
    unsigned long long after = 0;
    if (words.size() > 2 ||
        (words.size() == 2 && words[1] != "close" && !ParseUnsigned(words[1], &after))) {
      return "error: usage: junk [BYTES|close]\n";
    }
    if (words.size() == 2 && words[1] == "close") {
      p.junk_close = true;
    } else {
      p.junk_after = after;
    }
  } else if (cmd == "return") {
    if (!Publish(index)) return "error: cannot publish\n";
  } else if (cmd == "status") {
    std::string out;
    for (size_t i = 0; i < printers_.size(); ++i) {
      const Printer& q = printers_[i];
      // Indexed directly by the state value, so the order of these names must follow the numbers
      // of the kState constants.
      static const char* const kNames[] = {"ready", "busy", "warn", "stop", "in-use"};
      out += "printer=" + std::to_string(i) + " " + kNames[q.state] + " " + std::to_string(q.code) +
             " " + (q.entry.empty() ? "withdrawn" : "published") +
             " jobs=" + std::to_string(q.jobs_stored);
      // The printer-state-reasons keyword the backend sets for the status code, from the
      // library's table.
      if (const auto* row = morv::codes::FindPrinterStatus(q.code); row && !row->reason.empty()) {
        out += " reason=" + std::string(row->reason);
      }
      out += "\n";
    }
    // Returns early because nothing changed: status covers all printers whatever "printer=N" said,
    // and is not logged.
    return out + "ok\n";
  } else if (cmd == "quit") {
    quit_ = true;
  } else {
    return "error: unknown command " + cmd + "\n";
  }
  // Hosts hear of the change at once, and a waiting job can start if the printer has just become
  // free.
  if (!p.entry.empty()) Advance(index);
  std::printf("control: %s\n", line.c_str());
  return "ok\n";
}

// Serves one control connection: one command line, then the reply.
void Simulator::Control() {
  UniqueFD fd(accept4(control_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!fd) return;
  // The loop serves no printer while it waits here, so each read gives up after one second of
  // silence.
  timeval tv{1, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string line;
  // A hang-up, a timeout or the length limit ends the line just as a newline does, and what has
  // arrived by then is run as the command.
  char c;
  while (line.size() < kMaxControlLine && read(fd.get(), &c, 1) == 1 && c != '\n') line += c;
  const std::string reply = Command(line);
  // The connection closes on return, which tells the control client that the reply is complete.
  send(fd.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
}

// Ends timed states.
void Simulator::Expire() {
  const auto now = Clock::now();
  for (size_t i = 0; i < printers_.size(); ++i) {
    Printer& p = printers_[i];
    // A withdrawn printer's timed state runs out too, but it has no hosts to tell.
    if (p.state_until && *p.state_until <= now) {
      p.state = kStateReady;
      p.code = 0;
      p.state_until.reset();
      std::printf("printer %zu: ready\n", i);
      if (!p.entry.empty()) Advance(i);
    }
  }
}

// Also fits a start that failed halfway: withdrawing a printer that was never published removes
// nothing, and so does unlinking a control socket that is not there.
void Simulator::Shutdown() {
  for (size_t i = 0; i < printers_.size(); ++i) Withdraw(i);
  control_.reset();
  unlink(control_path_.c_str());
}

int Simulator::Run() {
  if (!MakeDirs(jobs_dir_)) {
    std::fprintf(stderr, "morv-fwsim: cannot make %s: %s\n", jobs_dir_.c_str(),
                 std::strerror(errno));
    return 1;
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Blocked before anything is published, so a stop signal waits for the poll loop and Shutdown
  // instead of killing the process and leaving registry entries behind.
  sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
  UniqueFD signals(signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK));
  signal(SIGPIPE, SIG_IGN);

  for (size_t i = 0; i < printers_.size(); ++i) {
    if (!Publish(i)) {
      std::fprintf(stderr, "morv-fwsim: cannot publish printer %zu under %s: %s\n", i,
                   registry_.c_str(), std::strerror(errno));
      Shutdown();
      return 1;
    }
  }
  control_ = ListenAt(control_path_, 0600);
  if (!control_) {
    std::fprintf(stderr, "morv-fwsim: cannot listen at %s: %s\n", control_path_.c_str(),
                 std::strerror(errno));
    Shutdown();
    return 1;
  }
  std::printf("control socket %s\nready\n", control_path_.c_str());

  while (!quit_) {
    // Poll set: signals, control, then per printer its listener and its connections.
    std::vector<pollfd> fds;
    std::vector<std::pair<size_t, Connection*>> owners;  // (printer, connection or null)
    fds.push_back({signals.get(), POLLIN, 0});
    fds.push_back({control_.get(), POLLIN, 0});
    // Fills the slots of the signal and control descriptors, so that owners[k] always describes
    // fds[k]; the loop over owners starts at 2.
    owners.resize(2, {SIZE_MAX, nullptr});
    for (size_t i = 0; i < printers_.size(); ++i) {
      Printer& p = printers_[i];
      if (p.listener) {
        fds.push_back({p.listener.get(), POLLIN, 0});
        owners.emplace_back(i, nullptr);
      }
      for (auto& conn : p.connections) {
        // A paused printer leaves its running job's data unread: the host's writes back up.
        const bool paused = Paused(p) && conn->phase == Connection::Phase::kActive;
        // poll reports hang-ups and errors even when no events are asked for, so a paused job
        // whose host dies is still noticed.
        fds.push_back({conn->fd.get(), static_cast<short>(paused ? 0 : POLLIN), 0});
        owners.emplace_back(i, conn.get());
      }
    }
    int timeout = 1000;
    for (const Printer& p : printers_) {
      if (!p.state_until) continue;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*p.state_until - Clock::now())
              .count();
      // The cast drops part of a millisecond, so one is added to avoid waking just before the
      // deadline: 250.7 ms left gives a wait of 251. A deadline already past gives 0, and using
      // timeout as the upper bound keeps the shortest wait of all printers.
      timeout = std::clamp<int>(static_cast<int>(left) + 1, 0, timeout);
    }
    std::fflush(stdout);
    // An interrupted poll leaves all revents at zero, so the round goes on to the timed states
    // without serving anyone.
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;

    if (fds[0].revents) {
      signalfd_siginfo info;
      if (read(signals.get(), &info, sizeof info) > 0) break;
    }
    if (fds[1].revents & POLLIN) Control();
    for (size_t k = 2; k < fds.size() && !quit_; ++k) {
      if (!fds[k].revents) continue;
      const auto [index, conn] = owners[k];
      Printer& p = printers_[index];
      if (conn == nullptr) {
        // A control command earlier in this round may have withdrawn or republished the printer,
        // leaving this event to a listener that is gone.
        if (p.listener.get() == fds[k].fd) Accept(index);
        continue;
      }
      // The connection may be gone already (withdrawn by an earlier event of this round).
      const bool alive = std::any_of(p.connections.begin(), p.connections.end(),
                                     [&](const auto& c) { return c.get() == conn; });
      if (alive && conn->phase != Connection::Phase::kDone) Serve(index, conn);
    }
    Expire();
    // Finished connections go; a job that ended frees the printer for the next one.
    for (size_t i = 0; i < printers_.size(); ++i) {
      // Erasing waits until here because owners still pointed at these connections during the
      // round.
      auto& conns = printers_[i].connections;
      const size_t before = conns.size();
      std::erase_if(conns, [](const auto& c) { return c->phase == Connection::Phase::kDone; });
      if (conns.size() != before && !printers_[i].entry.empty()) Advance(i);
    }
  }
  std::printf("stopping\n");
  Shutdown();
  std::fflush(stdout);
  return 0;
}

}  // namespace morv::sim
