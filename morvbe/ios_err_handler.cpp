// The status reporter: one CUPS message line on standard error per change of printer state.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/MORVCommonLib.h"
#include "common/utf8.h"
#include "morvbe.h"

namespace {

// The last report written; the start values never match a report (the cancel flag is 0 or 1).
int32_t g_OldJobCanceled = -1;
int32_t g_OldErrCode = -1;
int32_t g_OldStatusCode = -1;
int32_t g_OldStatusIsRecoverable = 0;

/// The library's message number of the normal-state text.
constexpr int32_t kNormalStateMessage = 111042;

constexpr size_t kWordSize = 32;
constexpr size_t kMessageSize = 512;

/// How a result code is reported.
enum class Kind { kNormal, kRecoverable, kRecoverableStatus, kError, kNone };

// Classifies a result code; the first matching row wins.
Kind z_classify(int32_t code, bool canceled) {
  if (code == 0) return canceled ? Kind::kNone : Kind::kNormal;
  switch (code) {
    case -9781:
    case -3150:
    case 10500:
    case 10502:
    case 10509:
    case 16013:
    case 16115:
      return Kind::kRecoverable;
    case 10501:
    case 10503:
      return Kind::kRecoverableStatus;
    case 10511:
    case 10512:
    case 10513:
    case 10521:
    case 10599:
      return Kind::kError;
    default:
      if (code >= 10550 && code <= 10560) return Kind::kError;
      return Kind::kNone;
  }
}

// Copies a library message into the field, cut on a character boundary, and releases it.
void z_takeMessage(MORVStringRef message, char (&field)[kMessageSize]) {
  if (message == nullptr) return;
  const std::string_view text =
      morv::TruncateUtf8(MORVStringGetCStringPtr(message), kMessageSize - 1);
  std::memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
  MORVRelease(reinterpret_cast<MORVTypeRef>(message));
}

void z_writeLine(const char* prefix, const char* condition, const char* message) {
  std::fprintf(stderr, "%s %s %s\n", prefix, condition, message);
}

}  // namespace

void z_iosErrHandler(int32_t resultCode, uint32_t statusCode) {
  const auto status = static_cast<int32_t>(statusCode);
  if (g_OldJobCanceled == g_jobCanceled && g_OldErrCode == resultCode &&
      g_OldStatusCode == status) {
    return;
  }

  // A recoverable condition ends with the next line written: announce that first.
  if (g_OldStatusIsRecoverable == 1) {
    char message[kMessageSize] = "";
    MORVStringRef text = nullptr;
    QLX_Msg_GetErrMsg(g_OldErrCode, &text, 0);
    z_takeMessage(text, message);
    z_writeLine("INFO:", "recovered:", message);
    g_OldStatusIsRecoverable = 0;
  }

  char prefix[kWordSize] = "";
  char condition[kWordSize] = "";
  char message[kMessageSize] = "";
  MORVStringRef text = nullptr;
  switch (z_classify(resultCode, g_jobCanceled != 0)) {
    case Kind::kNormal:
      QLX_Msg_GetErrMsg(kNormalStateMessage, &text, 0);
      std::strcpy(prefix, "INFO:");
      break;
    case Kind::kRecoverable:
      QLX_Msg_GetErrMsg(resultCode, &text, 0);
      std::strcpy(prefix, "WARNING:");
      std::strcpy(condition, "recoverable:");
      g_OldStatusIsRecoverable = 1;
      break;
    case Kind::kRecoverableStatus:
      QLX_Msg_GetPrinterStatusMsg(0, statusCode, &text, 0);
      std::strcpy(prefix, "WARNING:");
      std::strcpy(condition, "recoverable:");
      g_OldStatusIsRecoverable = 1;
      break;
    case Kind::kError:
      QLX_Msg_GetErrMsg(resultCode, &text, 0);
      std::strcpy(prefix, "ERROR:");
      break;
    case Kind::kNone:
      break;
  }
  z_takeMessage(text, message);
  z_writeLine(prefix, condition, message);

  g_OldJobCanceled = g_jobCanceled;
  g_OldErrCode = resultCode;
  g_OldStatusCode = status;
}
