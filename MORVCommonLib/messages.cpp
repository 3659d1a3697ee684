// Message texts (placeholder until the code table lands).
#include "MORVCommonLib.h"

extern "C" {
int32_t QLX_Msg_GetErrMsg(int32_t, MORVStringRef* message, int32_t) {
  if (message) *message = nullptr;
  return -50;
}
int32_t QLX_Msg_GetPrinterStatusMsg(int32_t, uint32_t, MORVStringRef* message, int32_t) {
  if (message) *message = nullptr;
  return -50;
}
}
