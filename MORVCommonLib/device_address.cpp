// SPDX-License-Identifier: Apache-2.0
// The exported device-URI call; the parsing is in device_uri.cpp (morvlib_core).
#include "MORVCommonLib/device_uri.h"
#include "common/MORVCommonLib.h"

extern "C" int32_t QLX_Utl_createPrinterAddressFromDeviceURI(MORVStringRef deviceURI,
                                                             MORVStringRef* connectionType,
                                                             MORVTypeRef* printerAddress) {
  return morv::lib::PrinterAddressFromDeviceURI(deviceURI, connectionType, printerAddress);
}
