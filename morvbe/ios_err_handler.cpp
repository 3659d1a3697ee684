// SPDX-License-Identifier: Apache-2.0
// The status reporter: one CUPS message line on standard error per change of printer state,
// and beside those lines the printer-state-reasons of the printer's conditions ("STATE:").
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/MORVCommonLib.h"
#include "common/MORVResultCodes.h"
#include "common/utf8.h"
#include "morvbe/morvbe.h"

namespace morv::backend {

namespace {

// The last report written; the start values never match a report (the cancel flag is 0 or 1).
int32_t g_OldJobCanceled = -1;
int32_t g_OldErrCode = -1;
int32_t g_OldStatusCode = -1;
int32_t g_OldStatusIsRecoverable = 0;

constexpr size_t kWordSize = 32;
constexpr size_t kMessageSize = 512;

/// How a result code is reported.
enum class Kind { kNormal, kRecoverable, kRecoverableStatus, kError, kNone };

/// The reasons of ours that CUPS holds for the printer, as far as this run knows.
std::vector<std::string> g_stateReasons;
/// The reason of the condition the last job call showed ("" for none).
std::string g_lastReason;

// Classifies a result code by the library's code table; a code it does not name is reported
// with an empty line.
Kind Classify(int32_t code, bool canceled) {
  if (code == codes::kNoErr) return canceled ? Kind::kNone : Kind::kNormal;
  const codes::ResultCodeInfo* row = codes::FindResultCode(code);
  if (row == nullptr) return Kind::kNone;
  switch (row->code_class) {
    case codes::CodeClass::kRecoverable:
      return Kind::kRecoverable;
    case codes::CodeClass::kRecoverableStatus:
      return Kind::kRecoverableStatus;
    case codes::CodeClass::kError:
      return Kind::kError;
    case codes::CodeClass::kInformation:
      break;
  }
  return Kind::kNone;
}

// Writes one "STATE: +a,b" or "STATE: -a,b" line; nothing for no reasons.
void WriteReasons(char sign, const std::vector<std::string>& reasons) {
  if (reasons.empty()) return;
  std::string line = "STATE: ";
  line += sign;
  for (size_t i = 0; i < reasons.size(); ++i) {
    if (i > 0) line += ',';
    line += reasons[i];
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

// Makes `wanted` the reasons of ours that CUPS holds: those that end first, then those that
// start. Reasons that stay are not written again.
void SetStateReasons(const std::vector<std::string>& wanted) {
  std::vector<std::string> ended, started;
  for (const std::string& reason : g_stateReasons) {
    if (std::find(wanted.begin(), wanted.end(), reason) == wanted.end()) ended.push_back(reason);
  }
  for (const std::string& reason : wanted) {
    if (std::find(g_stateReasons.begin(), g_stateReasons.end(), reason) == g_stateReasons.end())
      started.push_back(reason);
  }
  WriteReasons('-', ended);
  WriteReasons('+', started);
  g_stateReasons = wanted;
}

// Copies a library message into the field, cut on a character boundary, and releases it.
void TakeMessage(MORVStringRef message, char (&field)[kMessageSize]) {
  if (message == nullptr) return;
  const std::string_view text =
      morv::TruncateUtf8(MORVStringGetCStringPtr(message), kMessageSize - 1);
  std::memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
  MORVRelease(reinterpret_cast<MORVTypeRef>(message));
}

void WriteLine(const char* prefix, const char* condition, const char* message) {
  std::fprintf(stderr, "%s %s %s\n", prefix, condition, message);
}

}  // namespace

void z_iosErrHandler(int32_t result_code, uint32_t status_code) {
  const auto status = static_cast<int32_t>(status_code);
  if (g_OldJobCanceled == g_jobCanceled && g_OldErrCode == result_code &&
      g_OldStatusCode == status) {
    return;
  }

  // A recoverable condition ends with the next line written: announce that first.
  if (g_OldStatusIsRecoverable == 1) {
    char message[kMessageSize] = "";
    MORVStringRef text = nullptr;
    QLX_Msg_GetErrMsg(g_OldErrCode, &text, 0);
    TakeMessage(text, message);
    WriteLine("INFO:", "recovered:", message);
    g_OldStatusIsRecoverable = 0;
  }

  char prefix[kWordSize] = "";
  char condition[kWordSize] = "";
  char message[kMessageSize] = "";
  MORVStringRef text = nullptr;
  switch (Classify(result_code, g_jobCanceled != 0)) {
    case Kind::kNormal:
      QLX_Msg_GetErrMsg(codes::kMsgReady, &text, 0);
      std::strcpy(prefix, "INFO:");
      break;
    case Kind::kRecoverable:
      QLX_Msg_GetErrMsg(result_code, &text, 0);
      std::strcpy(prefix, "WARNING:");
      std::strcpy(condition, "recoverable:");
      g_OldStatusIsRecoverable = 1;
      break;
    case Kind::kRecoverableStatus:
      QLX_Msg_GetPrinterStatusMsg(0, status_code, &text, 0);
      std::strcpy(prefix, "WARNING:");
      std::strcpy(condition, "recoverable:");
      g_OldStatusIsRecoverable = 1;
      break;
    case Kind::kError:
      QLX_Msg_GetErrMsg(result_code, &text, 0);
      std::strcpy(prefix, "ERROR:");
      break;
    case Kind::kNone:
      break;
  }
  TakeMessage(text, message);
  WriteLine(prefix, condition, message);

  g_OldJobCanceled = g_jobCanceled;
  g_OldErrCode = result_code;
  g_OldStatusCode = status;
}

void InitStateReasons() {
  // CUPS hands the printer's reasons to the backend; ours among them may be left from a job
  // that ended while its condition held.
  g_stateReasons.clear();
  g_lastReason.clear();
  const char* env = std::getenv("PRINTER_STATE_REASONS");
  std::string_view list = env != nullptr ? env : "";
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view reason = list.substr(0, comma);
    if (codes::IsOurReason(reason) &&
        std::find(g_stateReasons.begin(), g_stateReasons.end(), reason) == g_stateReasons.end()) {
      g_stateReasons.emplace_back(reason);
    }
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
}

void OpeningStateReasons() {
  std::vector<std::string> wanted = g_stateReasons;
  const std::string connecting(codes::kConnectingReason);
  if (std::find(wanted.begin(), wanted.end(), connecting) == wanted.end())
    wanted.push_back(connecting);
  SetStateReasons(wanted);
}

void ObserveStateReasons(int32_t result_code, uint32_t status_code, bool opening) {
  g_lastReason = codes::ReasonOf(result_code, status_code);
  std::vector<std::string> wanted;
  if (opening) wanted.emplace_back(codes::kConnectingReason);
  if (!g_lastReason.empty() && g_lastReason != codes::kConnectingReason)
    wanted.push_back(g_lastReason);
  SetStateReasons(wanted);
}

void EndStateReasons() {
  // Only the condition the printer showed last still holds once the job is over.
  std::vector<std::string> wanted;
  if (!g_lastReason.empty() && g_lastReason != codes::kConnectingReason)
    wanted.push_back(g_lastReason);
  SetStateReasons(wanted);
}

std::string_view LastConditionReason() {
  return g_lastReason;
}

}  // namespace morv::backend
