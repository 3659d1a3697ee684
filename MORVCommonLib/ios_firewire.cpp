// SPDX-License-Identifier: Apache-2.0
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
//
// What the frames mean, and which jobs may be opened, is decided by fw_codec.h; this file does
// the I/O.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MORVCommonLib/fw_codec.h"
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

enum class NodeKind { kSocket, kFifo, kCharDevice, kRegularFile };

/// One connection to a printer's data node: an open job or an open still being granted.
struct Link {
  UniqueFD fd;
  NodeKind kind = NodeKind::kRegularFile;
  Guid guid{};
  morv::fw::HostCodec codec;   // the socket protocol's state
  bool opening = true;         // the open is not granted yet: a loss is only a retry
  bool gone = false;           // the connection broke
  bool sigpipe = false;        // a write already raised SIGPIPE for the loss
  bool lost_reported = false;  // kConnectionLost was returned once already
};

struct Transport {
  bool initialized = false;
  morv::fw::JobTable<Link> jobs;
  std::unique_ptr<Link> pending;  // an open the printer has not granted yet
};

Transport& State() {
  static Transport transport;
  return transport;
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

// The events to wait for on a socket link: replies, and room while a header is still due.
short SocketEvents(const Link& link) {
  return static_cast<short>(POLLIN | (link.codec.HeaderLeft().empty() ? 0 : POLLOUT));
}

// ---------------------------------------------------------------------------------------------
// Finding and opening the printer.

// Looks up the LUN entry of the printer with `guid`, read and checked as the backend's listing
// does; its data node path, or a result code.
int32_t FindDataNode(const Guid& guid, std::string* path) {
  const morv::platform::registry::Registry registry(morv::paths::IORegistryRoot());
  std::vector<morv::platform::registry::Entry> luns;
  if (registry.MatchingServices(morv::fw::kLunClass, &luns) < 0) {
    return codes::kRegistryUnreadable;
  }
  for (const auto& lun : luns) {
    morv::fw::Printer printer;
    if (morv::fw::ReadFireWirePrinter(registry, lun, &printer) && printer.guid == guid) {
      *path = lun.path() + "/" + morv::fw::kDataNode;
      return codes::kNoErr;
    }
  }
  return codes::kPrinterNotFound;
}

// Connects to the socket at `path`, of any length; the descriptor, or -1 with errno set.
int ConnectSocket(const std::string& path) {
  sockaddr_un addr;
  UniqueFD folder;
  if (const int r = morv::platform::UnixSocketAddress(path, &folder, &addr); r < 0) {
    errno = -r;
    return -1;
  }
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
// The socket protocol's I/O.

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

// Reads what the printer sent so far (without blocking) and hands it to the codec.
void ReadReplies(Link* link) {
  if (link->gone) return;
  for (;;) {
    const std::span<uint8_t> room = link->codec.ReceiveSpace();
    if (room.empty()) return;
    const ssize_t n = read(link->fd.get(), room.data(), room.size());
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      // A printer that ended the connection after its 'E' simply has nothing more to say.
      if (!link->codec.ended()) LoseLink(link);
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (!link->codec.Received(static_cast<size_t>(n))) return;
  }
}

// Writes what is left of the queued frame header; 0 when it is all out, 1 when the socket is
// full, or a result code.
int32_t FlushHeader(Link* link) {
  for (std::span<const uint8_t> left; !(left = link->codec.HeaderLeft()).empty();) {
    // Before the job a printer that hangs up is retried, so no SIGPIPE then.
    const ssize_t n = link->opening ? send(link->fd.get(), left.data(), left.size(), MSG_NOSIGNAL)
                                    : write(link->fd.get(), left.data(), left.size());
    if (n > 0) {
      link->codec.Wrote(static_cast<size_t>(n));
    } else if (errno == EAGAIN) {
      return 1;
    } else if (errno != EINTR) {
      return WriteError(link, errno);
    }
  }
  return 0;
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
  const std::span<const uint8_t> header = link->codec.HeaderLeft();
  if (!header.empty()) parts[count++] = {const_cast<uint8_t*>(header.data()), header.size()};
  const size_t chunk = link->codec.PayloadChunk(size);
  if (chunk > 0) parts[count++] = {const_cast<uint8_t*>(data), chunk};
  const ssize_t n = writev(link->fd.get(), parts, count);
  if (n < 0) return -1;
  return static_cast<ssize_t>(link->codec.Wrote(static_cast<size_t>(n)));
}

// Sends job bytes over the socket until all are taken, the printer holds, or `deadline`.
// Replies are read only when the socket has some; each data frame goes out in one write.
int32_t SendSocket(Link* link, const uint8_t* data, uint32_t offered, uint32_t* taken,
                   Clock::time_point deadline) {
  morv::fw::HostCodec& codec = link->codec;
  while (*taken < offered) {
    if (RepliesPending(*link)) ReadReplies(link);
    if (codec.bad_reply()) return codes::kBadReply;
    if (link->gone) return codes::kConnectionLost;
    short want = POLLIN;
    if (!codec.Holding()) {
      if (codec.AtFrameBoundary()) codec.QueueData(offered - *taken);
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
  return *taken == offered ? codec.TakenCode() : codec.WaitingCode(true);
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
    } else {
      std::memcpy(guid.data(), MORVDataGetBytePtr(address), guid.size());
      result = t.jobs.CanOpen(guid);
    }
    if (result != codes::kNoErr) {
      PaceUntil(deadline);
      return static_cast<int16_t>(result);
    }

    // Keep an open the printer has not granted yet only for the same printer.
    if (t.pending && t.pending->guid != guid) t.pending.reset();
    for (;;) {
      if (!t.pending) {
        auto link = std::make_unique<Link>();
        result = OpenDataNode(guid, link.get());
        if (result == codes::kNoErr) {
          t.pending = std::move(link);
          if (t.pending->kind == NodeKind::kSocket) t.pending->codec.QueueOpen();
        }
      }
      if (t.pending && t.pending->kind != NodeKind::kSocket) break;  // raw nodes are open now
      if (t.pending) {
        Link* link = t.pending.get();
        result = FlushHeader(link);
        if (result <= 1) ReadReplies(link);
        if (link->codec.granted()) break;
        if (link->gone || link->codec.bad_reply() || result > 1 || result < 0) {
          // The printer left or misbehaved before granting: start over with a new connection.
          result = link->codec.bad_reply() ? codes::kBadReply : codes::kPrinterNotReady;
          t.pending.reset();
        } else {
          result = link->codec.WaitingCode(false);
          *status = link->codec.printer_status();
          if (WaitFd(link->fd.get(), SocketEvents(*link), deadline) == 0 &&
              Clock::now() >= deadline) {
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

    std::unique_ptr<Link> link = std::move(t.pending);
    link->opening = false;
    *status = link->codec.printer_status();
    const bool framed = link->kind == NodeKind::kSocket;
    *jobHandle = t.jobs.Add(guid, framed, std::move(link));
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
    Link* link = State().jobs.Find(jobHandle);
    if (link == nullptr || (data == nullptr && offered > 0)) {
      PaceUntil(deadline);
      return static_cast<int16_t>(link == nullptr ? codes::kBadJobHandle : codes::kParamErr);
    }
    if (link->gone) {
      // Lost already and reported: the caller should have stopped; do not let it spin.
      if (link->lost_reported) PaceUntil(deadline);
      link->lost_reported = true;
      *status = link->codec.printer_status();
      return codes::kConnectionLost;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    const int32_t result = link->kind == NodeKind::kSocket
                               ? SendSocket(link, bytes, offered, count, deadline)
                               : SendRaw(link, bytes, offered, count, deadline);
    *status = link->codec.printer_status();
    if (result == codes::kConnectionLost) {
      link->lost_reported = true;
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
    auto& jobs = State().jobs;
    Link* link = jobs.Find(jobHandle);
    if (link == nullptr) {
      PaceUntil(deadline);
      return codes::kBadJobHandle;
    }
    morv::fw::HostCodec& codec = link->codec;
    *status = codec.printer_status();

    if (abort != 0) {
      // Tell the printer when the frame boundary allows it; the dropped connection alone also
      // aborts the job at the printer. The job ends here, so a printer already gone needs no
      // SIGPIPE.
      if (link->kind == NodeKind::kSocket && !link->gone && codec.AtFrameBoundary()) {
        const auto frame = morv::fw::HostCodec::AbortFrame();
        (void)!send(link->fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      jobs.Remove(jobHandle);
      return codes::kNoErr;
    }

    if (link->kind != NodeKind::kSocket) {
      const int fd = link->fd.release();
      const bool closed = close(fd) == 0 || errno == EINTR;
      jobs.Remove(jobHandle);
      return closed ? codes::kNoErr : codes::kWriteFailed;
    }

    // A frame left half-sent means the job cannot end complete; dropping the connection
    // aborts it at the printer.
    int32_t result = codec.QueueClose();
    while (result == codes::kNoErr) {
      result = link->gone ? codes::kConnectionLost : FlushHeader(link);
      if (result == 0 || result == 1) {
        ReadReplies(link);
        if (codec.ended()) {
          jobs.Remove(jobHandle);
          return codes::kNoErr;
        }
        if (codec.bad_reply()) {
          result = codes::kBadReply;
        } else if (link->gone) {
          result = codes::kConnectionLost;
        }
      }
      if (result == codes::kConnectionLost) {
        if (link->lost_reported) PaceUntil(deadline);
        link->lost_reported = true;
        return codes::kConnectionLost;
      }
      if (result != 0 && result != 1) break;
      if (WaitFd(link->fd.get(), SocketEvents(*link), deadline) == 0 && Clock::now() >= deadline) {
        *status = codec.printer_status();
        // The close frame is out (or queued); a later call goes on waiting for the answer.
        result = codec.Holding() ? codec.WaitingCode(true) : codes::kPrinterNotResponding;
        return static_cast<int16_t>(result);
      }
      result = codes::kNoErr;
    }
    jobs.Remove(jobHandle);
    PaceUntil(deadline);
    return static_cast<int16_t>(result);
  } catch (...) {
    return codes::kMemFullErr;  // out of memory: no exception leaves the library
  }
}

void IOS_Terminate(void) {
  Transport& t = State();
  t.jobs.Clear();
  t.pending.reset();
  t.initialized = false;
}

}  // extern "C"
