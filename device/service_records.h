// Layout checks of the application records of the service exports (general tags,
// network, calibration, raw data and pass-through): their byte offsets are the interface.
#pragma once
#include <cstddef>

#include "rzdrv.h"

// Each assertion stops the build when a record's size or a field's offset moves from the byte
// layout the applications expect.
static_assert(sizeof(RawDataControl) == 40, "RawDataControl is 40 bytes");
static_assert(offsetof(RawDataControl, wValue4) == 4 && offsetof(RawDataControl, byValue6) == 6 &&
                  offsetof(RawDataControl, byValue7) == 7 && offsetof(RawDataControl, dwValue8) == 8 &&
                  offsetof(RawDataControl, byRawFormat) == 20 && offsetof(RawDataControl, byValue21) == 21,
              "RawDataControl offsets");
static_assert(sizeof(ControlRawRequest) == 20 && offsetof(ControlRawRequest, wValue) == 4 &&
                  offsetof(ControlRawRequest, abyRequest) == 6,
              "ControlRawRequest layout");
static_assert(sizeof(ControlRawResult) == 36 && offsetof(ControlRawResult, awValue) == 4 &&
                  offsetof(ControlRawResult, abyReserved) == 14,
              "ControlRawResult layout");
static_assert(sizeof(FlashRAMInfo) == 44 && offsetof(FlashRAMInfo, byCount) == 4 &&
                  offsetof(FlashRAMInfo, byFlags) == 5 && offsetof(FlashRAMInfo, dwSignature) == 10 &&
                  offsetof(FlashRAMInfo, dwRawSize) == 14,
              "FlashRAMInfo layout");
static_assert(sizeof(SCSICommand) == 45, "SCSICommand is 45 bytes");
// The field at 0 takes 8 bytes and the 4-byte fields start at odd offsets such as 9 and 25, so the
// record carries no padding; its 45 bytes are the last field's offset 41 plus 4.
static_assert(offsetof(SCSICommand, pCommand) == 0 && offsetof(SCSICommand, byCommandSize) == 8 &&
                  offsetof(SCSICommand, dwCommandIoType) == 9 && offsetof(SCSICommand, pData) == 13 &&
                  offsetof(SCSICommand, dwDataSize) == 21 && offsetof(SCSICommand, dwDataIoType) == 25 &&
                  offsetof(SCSICommand, pStatus) == 29 && offsetof(SCSICommand, dwStatusSize) == 37 &&
                  offsetof(SCSICommand, dwStatusIoType) == 41,
              "SCSICommand offsets");
static_assert(sizeof(USBBypass) == 13, "USBBypass is 13 bytes");
// The control, bulk and interrupt members overlay a union starting at byte 1. A control setup
// packet spans bytes 1 to 8 and its size follows at 9, where an interrupt transfer keeps its
// timeout; the 13 bytes end after that 4-byte field.
static_assert(offsetof(USBBypass, u.Control.SetupPacket) == 1 && offsetof(USBBypass, u.Control.dwDataSize) == 9 &&
                  offsetof(USBBypass, u.Bulk.Direct) == 1 && offsetof(USBBypass, u.Bulk.dwDataSize) == 5 &&
                  offsetof(USBBypass, u.Interrupt.dwTimeOut) == 9,
              "USBBypass offsets");
// Nine bytes end right after wRowCount, so only the fixed head is checked here.
static_assert(sizeof(JobInformation) == 9 && offsetof(JobInformation, byVersion) == 2 &&
                  offsetof(JobInformation, dwSize) == 3 && offsetof(JobInformation, wRowCount) == 7,
              "JobInformation head layout");
// Each row is 12 bytes, with its 4-byte value and offset fields at 4 and 8.
static_assert(sizeof(JobInformationRow) == 12 && offsetof(JobInformationRow, wKind) == 2 &&
                  offsetof(JobInformationRow, dwValue) == 4 && offsetof(JobInformationRow, dwOffset) == 8,
              "JobInformationRow layout");
