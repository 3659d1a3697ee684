// SPDX-License-Identifier: Apache-2.0
// Message texts of result codes and printer status codes (English only: the language
// argument is accepted and ignored).
#include "common/MORVCommonLib.h"
#include "common/MORVResultCodes.h"

namespace {

// Hands out a new string of `text`, or null when there is none; 0, or -108 when it cannot be
// made.
int32_t GiveMessage(std::string_view text, bool known, MORVStringRef* message) {
  if (!known) return morv::codes::kParamErr;
  *message = MORVStringCreateWithBytes(text.data(), text.size());
  return *message != nullptr ? morv::codes::kNoErr : morv::codes::kMemFullErr;
}

}  // namespace

extern "C" {

int32_t QLX_Msg_GetErrMsg(int32_t code, MORVStringRef* message, int32_t /*language*/) {
  if (message == nullptr) return morv::codes::kParamErr;
  *message = nullptr;
  const morv::codes::ResultCodeInfo* row = morv::codes::FindResultCode(code);
  return GiveMessage(row ? row->message : std::string_view(), row != nullptr, message);
}

int32_t QLX_Msg_GetPrinterStatusMsg(int32_t /*reserved*/, uint32_t status, MORVStringRef* message,
                                    int32_t /*language*/) {
  if (message == nullptr) return morv::codes::kParamErr;
  *message = nullptr;
  const morv::codes::PrinterStatusInfo* row = morv::codes::FindPrinterStatus(status);
  return GiveMessage(row ? row->message : std::string_view(), row != nullptr, message);
}

}  // extern "C"
