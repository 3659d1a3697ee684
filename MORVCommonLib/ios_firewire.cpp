// FireWire job transport (placeholder until the transport lands).
#include "MORVCommonLib.h"

extern "C" {
int16_t IOS_Initialize(void) { return 0; }
int16_t IOS_JobOpen(uint32_t*, const IOS_JobDestination*, int32_t, uint32_t*) { return 10551; }
int16_t IOS_JobSend(uint32_t, const void*, uint32_t* count, uint8_t, uint32_t*) {
  if (count) *count = 0;
  return 10551;
}
int16_t IOS_JobClose(uint32_t, int32_t, uint32_t*) { return 10551; }
void IOS_Terminate(void) {}
}
