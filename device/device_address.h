// Address texts of found devices ("usb:0x%04X:0x%04X:<serial>" ...), by which an
// application names the device it opens.
#pragma once
#include "device/device_record.h"

// Writes the record's address text into its name field and returns that field.
const char* FormatDeviceAddress(DeviceRecord* record);
// FormatDeviceAddress, then the text copied into out (cap bytes, cut and terminated), one
// thread at a time: two threads formatting one record would each copy the other's half-written text.
void CopyDeviceAddress(DeviceRecord* record, char* out, size_t cap);
// Interface text of a record's type: "usb", "scsi", "dualusb", "tcpip", "virtual" or "???".
const char* InterfaceTypeText(uint32_t interfaceType);
