// Printer tickets (placeholder until tickets over IPP land).
#include "MORVCommonLib.h"

extern "C" {
int32_t QLX_INF_PrinterTicket(const void*, MORVStringRef, MORVTypeRef, const unsigned char*,
                              QLX_PrinterTicketRef* ticket) {
  if (ticket) *ticket = nullptr;
  return -1;
}
int32_t QLX_Utl_PMTicketToXML(QLX_PrinterTicketRef, MORVDataRef* xml) {
  if (xml) *xml = nullptr;
  return -50;
}
void QLX_Utl_PMTicketRelease(QLX_PrinterTicketRef) {}
}
