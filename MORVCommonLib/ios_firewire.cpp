// FireWire job transport: finds the printer by GUID in the I/O registry folder tree and
// carries the job into its LUN entry's `data` node.
//
//   Unix stream socket  the framed protocol of fw_protocol.h (open, data, close, abort; the
//                       printer's state and status codes come back)
//   FIFO, character device
//                       the raw job bytes, written without blocking and bounded in time
//   regular file        the raw job bytes, appended
//
// Waiting: a call that cannot go on waits inside for up to kWaitBound and then returns a
// recoverable code, so a caller that retries at once never spins. Failures of IOS_JobOpen and
// IOS_JobClose, and sends that took nothing, return no sooner than that bound, errors
// included. The one exception is a printer that went away: writes to its socket or FIFO
// raise SIGPIPE (plain write(), no MSG_NOSIGNAL), which is how the caller learns to stop;
// where the loss is seen on reading instead, the transport raises SIGPIPE itself.
//
// Memory: no job data is buffered or copied; replies are parsed in a few bytes per job.
// System calls: a data frame, header and payload, goes out in one writev; replies are read
// only when a zero-time poll says the socket has some.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MORVCommonLib/fw_protocol.h"
#include "common/MORVCommonLib.h"
#include "common/MORVResultCodes.h"
#include "common/fw_printer.h"
#include "common/paths.h"
#include "platform/registry.h"
#include "platform/unique_fd.h"
#include "platform/unix_socket.h"

namespace {

namespace codes = morv::codes;
using Clock = std::chrono::steady_clock;
using Guid = morv::fw::Guid;
using morv::platform::UniqueFD;

/// Longest a call waits inside before it returns.
constexpr auto kWaitBound = std::chrono::milliseconds(1000);
/// Pause between attempts to find or reach an absent printer.
constexpr auto kRetryStep = std::chrono::milliseconds(50);
constexpr size_t kMaxJobs = 16;

enum class NodeKind { kSocket, kFifo, kCharDevice, kRegularFile };

/// One connection to a printer's data node: an open job or an open still being granted.
struct Link {
  UniqueFD fd;
  NodeKind kind = NodeKind::kRegularFile;
  Guid guid{};
  // Socket protocol: what the printer told us.
  uint32_t state = morv::fw::kStateReady;
  uint32_t printer_status = 0;
  bool opening = true;     // the open is not granted yet: a loss is only a retry
  bool granted = false;    // 'J' arrived
  bool ended = false;      // 'E' arrived
  bool gone = false;       // the connection broke
  bool bad_reply = false;  // the printer broke the protocol
  bool sigpipe = false;    // a write already raised SIGPIPE for the loss
  std::array<uint8_t, morv::fw::kReplyBufferSize> rx{};
  size_t rx_have = 0;
  // Outgoing: a frame header partly written, then payload still due for the current frame.
  std::array<uint8_t, morv::fw::kHeaderSize> tx{};
  size_t tx_done = 0;
  size_t tx_size = 0;
  uint64_t payload_left = 0;
  bool close_queued = false;
};

struct Job {
  uint32_t handle = 0;
  std::unique_ptr<Link> link;
  bool lost_reported = false;  // kConnectionLost was returned once already
};

struct Transport {
  bool initialized = false;
  uint32_t next_handle = 1;
  std::vector<Job> jobs;
  std::unique_ptr<Link> pending;  // an open the printer has not granted yet
};

Transport& State() {
  static Transport transport;
  return transport;
}

Job* FindJob(uint32_t handle) {
  if (handle == 0) return nullptr;
  for (Job& job : State().jobs) {
    if (job.handle == handle) return &job;
  }
  return nullptr;
}

void DropJob(uint32_t handle) {
  auto& jobs = State().jobs;
  std::erase_if(jobs, [&](const Job& j) { return j.handle == handle; });
}

// Waits until `deadline`; used so that failures never come back at once.
void PaceUntil(Clock::time_point deadline) {
  std::this_thread::sleep_until(deadline);
}

// Waits for `events` on `fd` until `deadline`; the revents, or 0 on time-out.
short WaitFd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n > 0) return p.revents;
    if (n == 0) return 0;
    if (errno != EINTR) return POLLERR;
  }
}

// ---------------------------------------------------------------------------------------------
// Finding and opening the printer.

// Looks up the LUN entry of the printer with `guid`, read and checked as the backend's listing
// does; its data node path, or a result code.
int32_t FindDataNode(const Guid& guid, std::string* path) {
  const morv::platform::registry::Registry registry(morv::paths::IORegistryRoot());
  std::vector<morv::platform::registry::Entry> luns;
  if (registry.MatchingServices(morv::fw::kLunClass, &luns) < 0) return codes::kRegistryUnreadable;
  for (const auto& lun : luns) {
    morv::fw::Printer printer;
    if (morv::fw::ReadFireWirePrinter(registry, lun, &printer) && printer.guid == guid) {
      *path = lun.path() + "/" + morv::fw::kDataNode;
      return codes::kNoErr;
    }
  }
  return codes::kPrinterNotFound;
}

// Connects to the socket at `path`, of any length.
int ConnectSocket(const std::string& path) {
  sockaddr_un addr;
  UniqueFD folder;
  if (morv::platform::UnixSocketAddress(path, &folder, &addr) < 0) return -1;
  UniqueFD fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return -1;
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return -1;
  return fd.release();
}

// Opens the data node of the printer with `guid` into `link`; 0 or a result code.
int32_t OpenDataNode(const Guid& guid, Link* link) {
  std::string path;
  if (const int32_t r = FindDataNode(guid, &path); r != codes::kNoErr) return r;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? codes::kPrinterNotReady : codes::kCannotOpenDataNode;
  }
  int fd = -1;
  switch (st.st_mode & S_IFMT) {
    case S_IFSOCK:
      link->kind = NodeKind::kSocket;
      fd = ConnectSocket(path);
      break;
    case S_IFIFO:
      // Without a reader the open fails with ENXIO: the printer is not listening yet.
      link->kind = NodeKind::kFifo;
      fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
      break;
    case S_IFCHR:
      link->kind = NodeKind::kCharDevice;
      fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
      break;
    case S_IFREG:
      link->kind = NodeKind::kRegularFile;
      fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
      break;
    default:
      return codes::kUnsupportedDataNode;
  }
  if (fd < 0) {
    switch (errno) {
      case ENXIO:         // FIFO without a reader
      case ECONNREFUSED:  // socket without a listener
      case EAGAIN:        // listener's queue full
      case ENOENT:        // withdrawn meanwhile
        return codes::kPrinterNotReady;
      default:
        return codes::kCannotOpenDataNode;
    }
  }
  link->fd.reset(fd);
  struct stat opened;
  if (fstat(fd, &opened) != 0 || (opened.st_mode & S_IFMT) != (st.st_mode & S_IFMT)) {
    link->fd.reset();
    return codes::kPrinterNotReady;  // replaced between look and open: look again
  }
  link->guid = guid;
  return codes::kNoErr;
}

// ---------------------------------------------------------------------------------------------
// The socket protocol.

// Marks the link lost. During a job, when no write has raised SIGPIPE for the loss, raises
// it now, as a write to the broken connection would; before the job, the open is retried.
void LoseLink(Link* link) {
  link->gone = true;
  if (!link->sigpipe && !link->opening) {
    link->sigpipe = true;
    raise(SIGPIPE);
  }
}

// Handles the outcome of a failed write.
int32_t WriteError(Link* link, int error) {
  if (error == EPIPE || error == ECONNRESET) {
    if (error == EPIPE) link->sigpipe = true;  // the write raised it
    LoseLink(link);
    return codes::kConnectionLost;
  }
  if (error == ENOSPC || error == EDQUOT) return codes::kNoSpace;
  return codes::kWriteFailed;
}

// Reads what the printer sent so far (without blocking) and applies it.
void ReadReplies(Link* link) {
  if (link->gone) return;
  while (link->rx_have < link->rx.size()) {
    uint8_t* at = link->rx.data() + link->rx_have;
    const ssize_t n = read(link->fd.get(), at, link->rx.size() - link->rx_have);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      // A printer that ended the connection after its 'E' simply has nothing more to say.
      if (!link->ended) LoseLink(link);
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    link->rx_have += static_cast<size_t>(n);
    // Apply every complete frame.
    const bool valid = morv::fw::TakeReplyFrames(
        link->rx.data(), &link->rx_have, [link](uint8_t type, const uint8_t* payload) {
          if (type == morv::fw::kFrameState) {
            link->state = morv::fw::GetU32(payload);
            link->printer_status = morv::fw::GetU32(payload + 4);
          } else if (type == morv::fw::kFrameJob) {
            link->granted = true;
          } else {
            link->ended = true;
          }
        });
    if (!valid) {
      link->bad_reply = true;
      return;
    }
  }
}

// Queues a frame header (a control frame, or the start of a data frame).
void QueueHeader(Link* link, uint8_t type, uint32_t length) {
  morv::fw::PutHeader(link->tx.data(), type, length);
  link->tx_done = 0;
  link->tx_size = morv::fw::kHeaderSize;
  link->payload_left = type == morv::fw::kFrameData ? length : 0;
}

// Writes what is left of the queued header; 0 when it is all out, 1 when the socket is full,
// or a result code.
int32_t FlushHeader(Link* link) {
  while (link->tx_done < link->tx_size) {
    const uint8_t* from = link->tx.data() + link->tx_done;
    const size_t size = link->tx_size - link->tx_done;
    // Before the job a printer that hangs up is retried, so no SIGPIPE then.
    const ssize_t n = link->opening ? send(link->fd.get(), from, size, MSG_NOSIGNAL)
                                    : write(link->fd.get(), from, size);
    if (n > 0) {
      link->tx_done += static_cast<size_t>(n);
    } else if (errno == EAGAIN) {
      return 1;
    } else if (errno != EINTR) {
      return WriteError(link, errno);
    }
  }
  return 0;
}

// True while the printer takes no data.
bool Holding(const Link& link) {
  return link.state == morv::fw::kStateBusy || link.state == morv::fw::kStateStopped ||
         link.state == morv::fw::kStateInUse;
}

// The recoverable code for a printer that keeps a job waiting, with its status code.
int32_t WaitingCode(const Link& link, bool job_open) {
  switch (link.state) {
    case morv::fw::kStateBusy:
      return job_open ? codes::kPrinterPaused : codes::kPrinterBusy;
    case morv::fw::kStateStopped:
      return codes::kPrinterStopped;
    case morv::fw::kStateInUse:
      return codes::kPrinterInUse;
    default:
      return job_open ? codes::kPrinterInputFull : codes::kPrinterNotResponding;
  }
}

// True when the printer sent something not read yet (or hung up); does not wait.
bool RepliesPending(const Link& link) {
  pollfd p{link.fd.get(), POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// Writes what is left of the queued frame header and as much of `data` as the current frame
// still carries, in one writev, so a whole data frame usually goes out in one call. The
// payload bytes written, or -1 with errno set.
ssize_t WriteFrame(Link* link, const uint8_t* data, size_t size) {
  iovec parts[2];
  int count = 0;
  const size_t header_left = link->tx_size - link->tx_done;
  if (header_left > 0) parts[count++] = {link->tx.data() + link->tx_done, header_left};
  const size_t chunk = static_cast<size_t>(std::min<uint64_t>(link->payload_left, size));
  if (chunk > 0) parts[count++] = {const_cast<uint8_t*>(data), chunk};
  const ssize_t n = writev(link->fd.get(), parts, count);
  if (n < 0) return -1;
  const size_t header_part = std::min(static_cast<size_t>(n), header_left);
  const size_t payload_part = static_cast<size_t>(n) - header_part;
  link->tx_done += header_part;
  link->payload_left -= payload_part;
  return static_cast<ssize_t>(payload_part);
}

// Sends job bytes over the socket until all are taken, the printer holds, or `deadline`.
// Replies are read only when the socket has some; each data frame goes out in one write.
int32_t SendSocket(Link* link, const uint8_t* data, uint32_t offered, uint32_t* taken,
                   Clock::time_point deadline) {
  while (*taken < offered) {
    if (RepliesPending(*link)) ReadReplies(link);
    if (link->bad_reply) return codes::kBadReply;
    if (link->gone) return codes::kConnectionLost;
    short want = POLLIN;
    if (!Holding(*link)) {
      if (link->tx_done == link->tx_size && link->payload_left == 0) {
        QueueHeader(link, morv::fw::kFrameData, offered - *taken);
      }
      const ssize_t n = WriteFrame(link, data + *taken, offered - *taken);
      if (n >= 0) {
        *taken += static_cast<uint32_t>(n);
        continue;
      }
      if (errno != EAGAIN && errno != EINTR) return WriteError(link, errno);
      want |= POLLOUT;
    }
    if (WaitFd(link->fd.get(), want, deadline) == 0) break;
  }
  if (*taken == offered) {
    return link->state == morv::fw::kStateWarning ? codes::kPrinterStatusWarning : codes::kNoErr;
  }
  return WaitingCode(*link, true);
}

// Sends raw job bytes to a FIFO, character device or regular file.
int32_t SendRaw(Link* link, const uint8_t* data, uint32_t offered, uint32_t* taken,
                Clock::time_point deadline) {
  while (*taken < offered) {
    const ssize_t n = write(link->fd.get(), data + *taken, offered - *taken);
    if (n > 0) {
      *taken += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return WriteError(link, errno);
    // A FIFO or device that is full: wait for room, bounded.
    const short revents = WaitFd(link->fd.get(), POLLOUT, deadline);
    if (revents == 0) return codes::kPrinterInputFull;
    // POLLERR on a FIFO whose reader left: the next write raises SIGPIPE and fails.
  }
  return codes::kNoErr;
}

}  // namespace

extern "C" {

int16_t IOS_Initialize(void) {
  State().initialized = true;
  return codes::kNoErr;
}

int16_t IOS_JobOpen(uint32_t* jobHandle, const IOS_JobDestination* destination,
                    int32_t /*reserved*/, uint32_t* status) {
  try {
    const auto deadline = Clock::now() + kWaitBound;
    uint32_t ignored = 0;
    if (status == nullptr) status = &ignored;
    *status = 0;
    if (jobHandle == nullptr || destination == nullptr) return codes::kParamErr;
    *jobHandle = 0;
    Transport& t = State();

    // Checks of the destination; they fail the same way every time, so they wait too.
    int32_t result = codes::kNoErr;
    Guid guid{};
    const auto address = reinterpret_cast<MORVDataRef>(destination->printerAddress);
    if (!t.initialized) {
      result = codes::kNotInitialized;
    } else if (strncmp(destination->connectionType, QLX_CONNECTION_FIREWIRE,
                       sizeof destination->connectionType) != 0) {
      result = codes::kUnsupportedConnection;
    } else if (address == nullptr || MORVDataGetLength(address) != guid.size()) {
      result = codes::kBadPrinterAddress;
    } else if (t.jobs.size() >= kMaxJobs) {
      result = codes::kTooManyJobs;
    }
    if (result != codes::kNoErr) {
      PaceUntil(deadline);
      return static_cast<int16_t>(result);
    }
    std::memcpy(guid.data(), MORVDataGetBytePtr(address), guid.size());
    for (const Job& job : t.jobs) {
      if (job.link->guid == guid && job.link->kind == NodeKind::kSocket) {
        PaceUntil(deadline);
        return codes::kJobAlreadyOpen;
      }
    }

    // Keep an open the printer has not granted yet only for the same printer.
    if (t.pending && t.pending->guid != guid) t.pending.reset();
    for (;;) {
      if (!t.pending) {
        auto link = std::make_unique<Link>();
        result = OpenDataNode(guid, link.get());
        if (result == codes::kNoErr) {
          t.pending = std::move(link);
          if (t.pending->kind == NodeKind::kSocket)
            QueueHeader(t.pending.get(), morv::fw::kFrameOpen, 0);
        }
      }
      if (t.pending && t.pending->kind != NodeKind::kSocket) break;  // raw nodes are open now
      if (t.pending) {
        Link* link = t.pending.get();
        result = FlushHeader(link);
        if (result <= 1) ReadReplies(link);
        if (link->granted) break;
        if (link->gone || link->bad_reply || result > 1 || result < 0) {
          // The printer left or misbehaved before granting: start over with a new connection.
          result = link->bad_reply ? codes::kBadReply : codes::kPrinterNotReady;
          t.pending.reset();
        } else {
          result = WaitingCode(*link, false);
          *status = link->printer_status;
          const short want =
              static_cast<short>(POLLIN | (link->tx_done < link->tx_size ? POLLOUT : 0));
          if (WaitFd(link->fd.get(), want, deadline) == 0 && Clock::now() >= deadline) {
            return static_cast<int16_t>(result);
          }
          continue;
        }
      }
      if (Clock::now() + kRetryStep >= deadline) {
        PaceUntil(deadline);
        return static_cast<int16_t>(result);
      }
      std::this_thread::sleep_for(kRetryStep);
    }

    Job job;
    job.handle = t.next_handle++;
    if (t.next_handle == 0) t.next_handle = 1;
    job.link = std::move(t.pending);
    job.link->opening = false;
    *status = job.link->printer_status;
    *jobHandle = job.handle;
    t.jobs.push_back(std::move(job));
    return codes::kNoErr;
  } catch (...) {
    return codes::kMemFullErr;  // out of memory: no exception leaves the library
  }
}

int16_t IOS_JobSend(uint32_t jobHandle, const void* data, uint32_t* count, uint8_t /*last*/,
                    uint32_t* status) {
  try {
    const auto deadline = Clock::now() + kWaitBound;
    uint32_t ignored = 0;
    if (status == nullptr) status = &ignored;
    if (count == nullptr) return codes::kParamErr;
    const uint32_t offered = *count;
    *count = 0;
    Job* job = FindJob(jobHandle);
    if (job == nullptr || (data == nullptr && offered > 0)) {
      PaceUntil(deadline);
      return static_cast<int16_t>(job == nullptr ? codes::kBadJobHandle : codes::kParamErr);
    }
    Link* link = job->link.get();
    if (link->gone) {
      // Lost already and reported: the caller should have stopped; do not let it spin.
      if (job->lost_reported) PaceUntil(deadline);
      job->lost_reported = true;
      *status = link->printer_status;
      return codes::kConnectionLost;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    const int32_t result = link->kind == NodeKind::kSocket
                               ? SendSocket(link, bytes, offered, count, deadline)
                               : SendRaw(link, bytes, offered, count, deadline);
    *status = link->printer_status;
    if (result == codes::kConnectionLost) {
      job->lost_reported = true;
    } else if (result != codes::kNoErr && *count == 0) {
      PaceUntil(deadline);
    }
    return static_cast<int16_t>(result);
  } catch (...) {
    return codes::kMemFullErr;  // out of memory: no exception leaves the library
  }
}

int16_t IOS_JobClose(uint32_t jobHandle, int32_t abort, uint32_t* status) {
  try {
    const auto deadline = Clock::now() + kWaitBound;
    uint32_t ignored = 0;
    if (status == nullptr) status = &ignored;
    Job* job = FindJob(jobHandle);
    if (job == nullptr) {
      PaceUntil(deadline);
      return codes::kBadJobHandle;
    }
    Link* link = job->link.get();
    *status = link->printer_status;

    if (abort != 0) {
      // Tell the printer when the frame boundary allows it; the dropped connection alone also
      // aborts the job at the printer. The job ends here, so a printer already gone needs no
      // SIGPIPE.
      if (link->kind == NodeKind::kSocket && !link->gone && link->payload_left == 0 &&
          link->tx_done == link->tx_size) {
        uint8_t frame[morv::fw::kHeaderSize];
        morv::fw::PutHeader(frame, morv::fw::kFrameAbort, 0);
        (void)!send(link->fd.get(), frame, sizeof frame, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      DropJob(jobHandle);
      return codes::kNoErr;
    }

    if (link->kind != NodeKind::kSocket) {
      const int fd = link->fd.release();
      const bool closed = close(fd) == 0 || errno == EINTR;
      DropJob(jobHandle);
      return closed ? codes::kNoErr : codes::kWriteFailed;
    }

    int32_t result = codes::kNoErr;
    if (link->payload_left > 0 || (!link->close_queued && link->tx_done < link->tx_size)) {
      // A block was left half-sent: the job cannot end complete. Dropping the connection
      // aborts it at the printer.
      result = codes::kJobIncomplete;
    } else {
      if (!link->close_queued) {
        QueueHeader(link, morv::fw::kFrameClose, 0);
        link->close_queued = true;
      }
      for (;;) {
        result = link->gone ? codes::kConnectionLost : FlushHeader(link);
        if (result == 0 || result == 1) {
          ReadReplies(link);
          if (link->ended) {
            DropJob(jobHandle);
            return codes::kNoErr;
          }
          if (link->bad_reply) {
            result = codes::kBadReply;
          } else if (link->gone) {
            result = codes::kConnectionLost;
          }
        }
        if (result == codes::kConnectionLost) {
          if (job->lost_reported) PaceUntil(deadline);
          job->lost_reported = true;
          return codes::kConnectionLost;
        }
        if (result != 0 && result != 1) break;
        const short want =
            static_cast<short>(POLLIN | (link->tx_done < link->tx_size ? POLLOUT : 0));
        if (WaitFd(link->fd.get(), want, deadline) == 0 && Clock::now() >= deadline) {
          *status = link->printer_status;
          // The close frame is out (or queued); a later call goes on waiting for the answer.
          result = Holding(*link) ? WaitingCode(*link, true) : codes::kPrinterNotResponding;
          return static_cast<int16_t>(result);
        }
      }
    }
    DropJob(jobHandle);
    PaceUntil(deadline);
    return static_cast<int16_t>(result);
  } catch (...) {
    return codes::kMemFullErr;  // out of memory: no exception leaves the library
  }
}

void IOS_Terminate(void) {
  Transport& t = State();
  t.jobs.clear();
  t.pending.reset();
  t.initialized = false;
}

}  // extern "C"
