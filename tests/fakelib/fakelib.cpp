// SPDX-License-Identifier: Apache-2.0
// A scripted test double of libMORVCommonLib.so.
//
// It is built as ${CMAKE_BINARY_DIR}/fakelib/libMORVCommonLib.so with the real library's soname
// and exports every call of common/MORVCommonLib.h. The programs carry a RUNPATH to the real
// library, so running one with LD_LIBRARY_PATH=<fakelib dir> loads this double instead.
// Everything is driven by environment variables; with none set, every call succeeds.
//
// MORV_FAKELIB_SCRIPT=<file>
//   One rule per line; blank lines and lines starting with '#' are ignored:
//
//     CALL [key=value ...]
//
//   CALL is a call name (IOS_JobOpen, IOS_JobSend, QLX_Msg_GetErrMsg, ...). Each call takes the
//   first rule of its own name that is not used up (and whose `for` filter matches); a rule is
//   used up after `repeat` calls. A call with no rule left behaves as with an empty rule: result
//   0, every byte taken, a ticket and XML handed out, the deterministic message texts below.
//   Keys (all optional; values are decimal, negative allowed):
//     result=N      the call's result code                               (default 0)
//     status=N      written to the status out-parameter                  (default: left as is)
//     handle=N      IOS_JobOpen: the job handle written   (default: 1 on result 0, else left)
//     take=N|all    IOS_JobSend: bytes taken, at most those offered      (default all)
//     repeat=N|forever  how many calls the rule serves                   (default 1)
//     delay=MS      sleep MS milliseconds before returning; a signal does not shorten it, so a
//                   test can signal the caller while the call is in progress
//     for=N         serve only calls whose code (QLX_Msg_GetErrMsg) or status
//                   (QLX_Msg_GetPrinterStatusMsg) is N
//     message=null|long      message calls: no message, or the overlong one described below
//     ticket=yes|no          QLX_INF_PrinterTicket: whether a ticket comes back (default yes)
//     xml=null               QLX_Utl_PMTicketToXML: no data (with the rule's result)
//     type=null address=null QLX_Utl_createPrinterAddressFromDeviceURI: hand that out value
//                   back null (with the rule's result). Without these keys and with result 0
//                   the real URI parsing runs, so malformed URIs fail as with the real library;
//                   a non-zero result fails with both outs null.
//   A malformed script aborts the process with a message on standard error.
//
// MORV_FAKELIB_LOG=<file>
//   Every call appends one line, written with a single write() on an O_APPEND descriptor so the
//   log survives a killed process and concurrent writers:
//
//     CALL arg=value ... -> result outvalue=...
//
//   Strings are quoted ("FireWire"), a printer address is "text" when all its bytes are
//   printable ASCII, else hex:0011aa..; tickets are #1, #2 ... in order of creation (per
//   process). Lines:
//     QLX_Utl_createPrinterAddressFromDeviceURI uri="..." -> R type="..." address=...
//     IOS_Initialize -> R
//     IOS_JobOpen handle_in=H type="..." address=... reserved=0 -> R handle=H status=S
//     IOS_JobSend handle=H offered=N last=L -> R taken=N status=S
//     IOS_JobClose handle=H abort=A -> R status=S
//     IOS_Terminate
//     QLX_Msg_GetErrMsg code=C language=L -> R message="..."|null
//     QLX_Msg_GetPrinterStatusMsg reserved=0 status=S language=L -> R message="..."|null
//     QLX_INF_PrinterTicket reserved=null type="..." address=... caller="..." callerlen=23
//         preset=null -> R ticket=#N|null                      (one line in the log)
//     QLX_Utl_PMTicketToXML ticket=#N -> R xml=BYTES|null
//     QLX_Utl_PMTicketRelease ticket=#N        (#?unknown for a ticket not made or released)
//   Before sleeping for a rule's delay a note line "# CALL sleeping MS ms" is appended, so a
//   test can wait until a call is in progress. Readers skip lines starting with '#'.
//   Long messages are logged as message=long(BYTES).
//
// MORV_FAKELIB_DATA=<file>   the bytes taken by IOS_JobSend are appended, in order.
//
// Messages: QLX_Msg_GetErrMsg(C) gives "err C", QLX_Msg_GetPrinterStatusMsg(S) gives
// "status S". With MORV_FAKELIB_LONGMSG=1 (or message=long) every message is that text, a
// blank, 'x' up to byte 510, then 30 times "\u20ac" (3 bytes each): 600 bytes whose first
// character past byte 511 starts at byte 510, so a cut at 511 bytes must end at 510.
//
// QLX_Utl_PMTicketToXML gives the bytes of the file MORV_FAKELIB_TICKET_XML when set, else a
// small fixed XML property list.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "MORVCommonLib/device_uri.h"
#include "common/MORVCommonLib.h"

struct QLX_PrinterTicket {
  int id;
};

namespace {

constexpr long kForever = -1;

/// One scripted rule.
struct Rule {
  int line = 0;
  long repeat = 1;  ///< calls left; kForever never runs out
  std::map<std::string, std::string> keys;

  bool Has(const std::string& key) const { return keys.count(key) != 0; }
  std::string Get(const std::string& key, const std::string& fallback = "") const {
    auto it = keys.find(key);
    return it == keys.end() ? fallback : it->second;
  }
};

[[noreturn]] void Fail(const std::string& what) {
  std::string text = "fakelib: " + what + "\n";
  ssize_t ignored = write(2, text.data(), text.size());
  (void)ignored;
  std::abort();
}

long ParseNumber(const std::string& value, int line) {
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || errno != 0) {
    Fail("script line " + std::to_string(line) + ": bad number '" + value + "'");
  }
  return number;
}

/// The script, loaded on first use.
class Script {
 public:
  static Script& Get() {
    static Script script;
    return script;
  }

  /// The rule serving this call of `call` (with filter value `code`), or null when none is
  /// left. Counts the call against the rule.
  const Rule* Next(const std::string& call, const long* code = nullptr) {
    std::lock_guard lock(mutex_);
    for (Rule& rule : rules_[call]) {
      if (rule.repeat == 0) continue;
      if (rule.Has("for") && (code == nullptr || ParseNumber(rule.Get("for"), rule.line) != *code))
        continue;
      if (rule.repeat != kForever) --rule.repeat;
      return &rule;
    }
    return nullptr;
  }

 private:
  Script() {
    const char* path = std::getenv("MORV_FAKELIB_SCRIPT");
    if (path == nullptr || *path == '\0') return;
    std::ifstream in(path);
    if (!in) Fail(std::string("cannot read script ") + path);
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
      std::istringstream words(text);
      std::string call;
      if (!(words >> call) || call[0] == '#') continue;
      Rule rule;
      rule.line = number;
      for (std::string word; words >> word;) {
        const size_t eq = word.find('=');
        if (eq == std::string::npos || eq == 0) {
          Fail("script line " + std::to_string(number) + ": expected key=value, got '" + word +
               "'");
        }
        rule.keys[word.substr(0, eq)] = word.substr(eq + 1);
      }
      if (rule.Has("repeat")) {
        const std::string repeat = rule.Get("repeat");
        rule.repeat = repeat == "forever" ? kForever : ParseNumber(repeat, number);
      }
      static const std::set<std::string> kKnown = {"result", "status", "handle", "take",
                                                   "repeat", "delay",  "for",    "message",
                                                   "ticket", "xml",    "type",   "address"};
      for (auto& [key, value] : rule.keys) {
        if (!kKnown.count(key))
          Fail("script line " + std::to_string(number) + ": unknown key " + key);
      }
      rules_[call].push_back(rule);
    }
  }

  std::mutex mutex_;
  std::map<std::string, std::vector<Rule>> rules_;
};

/// Appends `bytes` to the file named by environment variable `env` with one write().
void AppendTo(const char* env, std::string_view bytes) {
  const char* path = std::getenv(env);
  if (path == nullptr || *path == '\0' || bytes.empty()) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = write(fd, bytes.data(), bytes.size());
  (void)ignored;
  close(fd);
}

void Log(const std::string& line) {
  AppendTo("MORV_FAKELIB_LOG", line + "\n");
}

/// Sleeps for the rule's delay, through signals, after noting it in the log.
void Delay(const Rule* rule, const char* call) {
  if (rule == nullptr || !rule->Has("delay")) return;
  const long ms = ParseNumber(rule->Get("delay"), rule->line);
  if (ms <= 0) return;
  Log(std::string("# ") + call + " sleeping " + std::to_string(ms) + " ms");
  timespec left{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

long Number(const Rule* rule, const std::string& key, long fallback) {
  if (rule == nullptr || !rule->Has(key)) return fallback;
  return ParseNumber(rule->Get(key), rule->line);
}

bool IsNull(const Rule* rule, const std::string& key) {
  return rule != nullptr && rule->Get(key) == "null";
}

std::string Quote(const char* text) {
  if (text == nullptr) return "null";
  return std::string("\"") + text + "\"";
}

std::string Describe(MORVStringRef string) {
  return string == nullptr ? "null" : Quote(MORVStringGetCStringPtr(string));
}

/// A printer address: quoted text when printable, else hex.
std::string DescribeAddress(MORVTypeRef address) {
  if (address == nullptr) return "null";
  const auto data = reinterpret_cast<MORVDataRef>(address);
  const uint8_t* bytes = MORVDataGetBytePtr(data);
  const size_t length = MORVDataGetLength(data);
  bool printable = length > 0;
  for (size_t i = 0; i < length; ++i) {
    if (bytes[i] < 0x20 || bytes[i] > 0x7e || bytes[i] == '"') printable = false;
  }
  if (printable) return "\"" + std::string(reinterpret_cast<const char*>(bytes), length) + "\"";
  std::string hex = "hex:";
  char digits[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    hex += digits;
  }
  return hex;
}

std::string Long(const std::string& text) {
  std::string message = text + " ";
  message.resize(510, 'x');
  for (int i = 0; i < 30; ++i) message += "\xe2\x82\xac";
  return message;
}

/// Hands out a message string per the rule; returns the log text for it.
std::string MakeMessage(const Rule* rule, const std::string& text, MORVStringRef* message) {
  if (IsNull(rule, "message")) {
    *message = nullptr;
    return "null";
  }
  const char* env = std::getenv("MORV_FAKELIB_LONGMSG");
  const bool overlong = (rule != nullptr && rule->Get("message") == "long") ||
                        (env != nullptr && std::string_view(env) == "1");
  const std::string chosen = overlong ? Long(text) : text;
  *message = MORVStringCreateWithCString(chosen.c_str());
  return overlong ? "long(" + std::to_string(chosen.size()) + ")" : "\"" + chosen + "\"";
}

// Tickets handed out and not yet released, by id.
std::mutex g_ticketMutex;
std::set<QLX_PrinterTicket*> g_tickets;
int g_nextTicketId = 1;

std::string DescribeTicket(QLX_PrinterTicketRef ticket, bool* known = nullptr) {
  if (ticket == nullptr) return "null";
  std::lock_guard lock(g_ticketMutex);
  const bool live = g_tickets.count(ticket) != 0;
  if (known != nullptr) *known = live;
  return live ? "#" + std::to_string(ticket->id) : "#?unknown";
}

constexpr char kDefaultXml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "\t<key>ModelName</key>\n\t<string>Fake Plotter 520</string>\n"
    "</dict>\n</plist>\n";

// One message call: the first rule of `call` for `filter`, the double's `text` (or what the
// rule asks for), and one log line with `args`.
int32_t MessageCall(const char* call, long filter, const std::string& text, const std::string& args,
                    MORVStringRef* message) {
  const Rule* rule = Script::Get().Next(call, &filter);
  const auto result = static_cast<int32_t>(Number(rule, "result", 0));
  std::string shown = "null";
  if (message != nullptr) shown = MakeMessage(rule, text, message);
  Delay(rule, call);
  Log(std::string(call) + " " + args + " -> " + std::to_string(result) + " message=" + shown);
  return result;
}

}  // namespace

extern "C" {

MORV_EXPORT int32_t QLX_Utl_createPrinterAddressFromDeviceURI(MORVStringRef deviceURI,
                                                              MORVStringRef* connectionType,
                                                              MORVTypeRef* printerAddress) {
  const Rule* rule = Script::Get().Next("QLX_Utl_createPrinterAddressFromDeviceURI");
  const int32_t scripted = static_cast<int32_t>(Number(rule, "result", 0));
  int32_t result = 0;
  if (scripted != 0) {
    if (connectionType != nullptr) *connectionType = nullptr;
    if (printerAddress != nullptr) *printerAddress = nullptr;
    result = scripted;
  } else {
    // The real library's parsing (morvlib_core).
    result = morv::lib::PrinterAddressFromDeviceURI(deviceURI, connectionType, printerAddress);
    if (result == 0 && IsNull(rule, "type")) {
      MORVRelease(reinterpret_cast<MORVTypeRef>(*connectionType));
      *connectionType = nullptr;
    }
    if (result == 0 && IsNull(rule, "address")) {
      MORVRelease(*printerAddress);
      *printerAddress = nullptr;
    }
  }
  Delay(rule, "QLX_Utl_createPrinterAddressFromDeviceURI");
  Log("QLX_Utl_createPrinterAddressFromDeviceURI uri=" + Describe(deviceURI) + " -> " +
      std::to_string(result) +
      " type=" + (connectionType ? Describe(*connectionType) : std::string("null")) +
      " address=" + (printerAddress ? DescribeAddress(*printerAddress) : std::string("null")));
  return result;
}

MORV_EXPORT int16_t IOS_Initialize(void) {
  const Rule* rule = Script::Get().Next("IOS_Initialize");
  const auto result = static_cast<int16_t>(Number(rule, "result", 0));
  Delay(rule, "IOS_Initialize");
  Log("IOS_Initialize -> " + std::to_string(result));
  return result;
}

MORV_EXPORT int16_t IOS_JobOpen(uint32_t* jobHandle, const IOS_JobDestination* destination,
                                int32_t reserved, uint32_t* status) {
  const Rule* rule = Script::Get().Next("IOS_JobOpen");
  const auto result = static_cast<int16_t>(Number(rule, "result", 0));
  const std::string handle_in = jobHandle ? std::to_string(*jobHandle) : "null";
  if (jobHandle != nullptr) {
    if (rule != nullptr && rule->Has("handle")) {
      *jobHandle = static_cast<uint32_t>(Number(rule, "handle", 0));
    } else if (result == 0) {
      *jobHandle = 1;
    }
  }
  if (status != nullptr && rule != nullptr && rule->Has("status")) {
    *status = static_cast<uint32_t>(Number(rule, "status", 0));
  }
  Delay(rule, "IOS_JobOpen");
  std::string type = "null", address = "null";
  if (destination != nullptr) {
    type =
        Quote(std::string(destination->connectionType,
                          strnlen(destination->connectionType, sizeof destination->connectionType))
                  .c_str());
    address = DescribeAddress(destination->printerAddress);
  }
  Log("IOS_JobOpen handle_in=" + handle_in + " type=" + type + " address=" + address +
      " reserved=" + std::to_string(reserved) + " -> " + std::to_string(result) +
      " handle=" + (jobHandle ? std::to_string(*jobHandle) : "null") +
      " status=" + (status ? std::to_string(*status) : "null"));
  return result;
}

MORV_EXPORT int16_t IOS_JobSend(uint32_t jobHandle, const void* data, uint32_t* count, uint8_t last,
                                uint32_t* status) {
  const Rule* rule = Script::Get().Next("IOS_JobSend");
  const auto result = static_cast<int16_t>(Number(rule, "result", 0));
  const uint32_t offered = count ? *count : 0;
  uint32_t taken = offered;
  if (rule != nullptr && rule->Has("take") && rule->Get("take") != "all") {
    const long take = Number(rule, "take", 0);
    taken = take < 0 ? 0 : std::min<uint32_t>(offered, static_cast<uint32_t>(take));
  }
  if (data == nullptr) taken = 0;
  if (count != nullptr) *count = taken;
  if (status != nullptr && rule != nullptr && rule->Has("status")) {
    *status = static_cast<uint32_t>(Number(rule, "status", 0));
  }
  AppendTo("MORV_FAKELIB_DATA", std::string_view(static_cast<const char*>(data), taken));
  Delay(rule, "IOS_JobSend");
  Log("IOS_JobSend handle=" + std::to_string(jobHandle) +
      " offered=" + (count ? std::to_string(offered) : "null") + " last=" + std::to_string(last) +
      " -> " + std::to_string(result) + " taken=" + std::to_string(taken) +
      " status=" + (status ? std::to_string(*status) : "null"));
  return result;
}

MORV_EXPORT int16_t IOS_JobClose(uint32_t jobHandle, int32_t abort, uint32_t* status) {
  const Rule* rule = Script::Get().Next("IOS_JobClose");
  const auto result = static_cast<int16_t>(Number(rule, "result", 0));
  if (status != nullptr && rule != nullptr && rule->Has("status")) {
    *status = static_cast<uint32_t>(Number(rule, "status", 0));
  }
  Delay(rule, "IOS_JobClose");
  Log("IOS_JobClose handle=" + std::to_string(jobHandle) + " abort=" + std::to_string(abort) +
      " -> " + std::to_string(result) + " status=" + (status ? std::to_string(*status) : "null"));
  return result;
}

MORV_EXPORT void IOS_Terminate(void) {
  const Rule* rule = Script::Get().Next("IOS_Terminate");
  Delay(rule, "IOS_Terminate");
  Log("IOS_Terminate");
}

MORV_EXPORT int32_t QLX_Msg_GetErrMsg(int32_t code, MORVStringRef* message, int32_t language) {
  return MessageCall("QLX_Msg_GetErrMsg", code, "err " + std::to_string(code),
                     "code=" + std::to_string(code) + " language=" + std::to_string(language),
                     message);
}

MORV_EXPORT int32_t QLX_Msg_GetPrinterStatusMsg(int32_t reserved, uint32_t status,
                                                MORVStringRef* message, int32_t language) {
  return MessageCall("QLX_Msg_GetPrinterStatusMsg", status, "status " + std::to_string(status),
                     "reserved=" + std::to_string(reserved) + " status=" + std::to_string(status) +
                         " language=" + std::to_string(language),
                     message);
}

MORV_EXPORT int32_t QLX_INF_PrinterTicket(const void* reserved, MORVStringRef connectionType,
                                          MORVTypeRef printerAddress,
                                          const unsigned char* callerName,
                                          QLX_PrinterTicketRef* ticket) {
  const Rule* rule = Script::Get().Next("QLX_INF_PrinterTicket");
  const auto result = static_cast<int32_t>(Number(rule, "result", 0));
  std::string preset = "none", caller = "null", caller_length = "null";
  if (callerName != nullptr) {
    caller_length = std::to_string(callerName[0]);
    caller =
        Quote(std::string(reinterpret_cast<const char*>(callerName + 1), callerName[0]).c_str());
  }
  if (ticket != nullptr) {
    preset = *ticket == nullptr ? "null" : "set";
    if (rule != nullptr && rule->Get("ticket") == "no") {
      *ticket = nullptr;
    } else {
      std::lock_guard lock(g_ticketMutex);
      auto* made = new QLX_PrinterTicket{g_nextTicketId++};
      g_tickets.insert(made);
      *ticket = made;
    }
  }
  Delay(rule, "QLX_INF_PrinterTicket");
  Log(std::string("QLX_INF_PrinterTicket reserved=") + (reserved ? "set" : "null") +
      " type=" + Describe(connectionType) + " address=" + DescribeAddress(printerAddress) +
      " caller=" + caller + " callerlen=" + caller_length + " preset=" + preset + " -> " +
      std::to_string(result) + " ticket=" + (ticket ? DescribeTicket(*ticket) : "null"));
  return result;
}

MORV_EXPORT int32_t QLX_Utl_PMTicketToXML(QLX_PrinterTicketRef ticket, MORVDataRef* xml) {
  const Rule* rule = Script::Get().Next("QLX_Utl_PMTicketToXML");
  const auto result = static_cast<int32_t>(Number(rule, "result", 0));
  std::string shown = "null";
  if (xml != nullptr) {
    *xml = nullptr;
    if (!IsNull(rule, "xml")) {
      std::string bytes = kDefaultXml;
      if (const char* path = std::getenv("MORV_FAKELIB_TICKET_XML"); path && *path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) Fail(std::string("cannot read ") + path);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      *xml = MORVDataCreate(bytes.data(), bytes.size());
      shown = std::to_string(bytes.size());
    }
  }
  Delay(rule, "QLX_Utl_PMTicketToXML");
  Log("QLX_Utl_PMTicketToXML ticket=" + DescribeTicket(ticket) + " -> " + std::to_string(result) +
      " xml=" + shown);
  return result;
}

MORV_EXPORT void QLX_Utl_PMTicketRelease(QLX_PrinterTicketRef ticket) {
  const Rule* rule = Script::Get().Next("QLX_Utl_PMTicketRelease");
  bool known = false;
  const std::string shown = DescribeTicket(ticket, &known);
  if (known) {
    std::lock_guard lock(g_ticketMutex);
    g_tickets.erase(ticket);
    delete ticket;
  }
  Delay(rule, "QLX_Utl_PMTicketRelease");
  Log("QLX_Utl_PMTicketRelease ticket=" + shown);
}

}  // extern "C"
