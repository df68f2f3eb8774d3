#include "rzscan_devices.h"

#include <cstdio>
#include <string>
#include <vector>

#include "rzdrv.h"

namespace {
const char* Text(const char* s) { return s ? s : ""; }

// The address texts of the listed scanners.
std::vector<std::string> Addresses() {
    std::vector<std::string> out;
    DeviceListHead* list = nullptr;
    uint32_t count = 0;
    if (RZGetDeviceList(0, &list, &count) != 0 || !list) return out;
    for (DeviceListEntry* e = list->pFirst; e; e = e->pNext) out.emplace_back(Text(e->pszAddress));
    return out;
}
}  // namespace

int ListScanners() {
    DeviceListHead* list = nullptr;
    uint32_t count = 0;
    const int32_t ret = RZGetDeviceList(0, &list, &count);
    if (ret != 0) {
        std::fprintf(stderr, "rzscan: RZGetDeviceList failed: %d\n", ret);
        return -1;
    }
    std::printf("Scanners found: %u\n", count);
    int n = 0;
    for (DeviceListEntry* e = list ? list->pFirst : nullptr; e; e = e->pNext) {
        std::printf("  [%d] address %s\n      vendor %s, model %s, serial %s, interface %s\n", ++n,
                    Text(e->pszAddress), Text(e->pszVendor), Text(e->pszModel), Text(e->pszSerial),
                    Text(e->pszInterface));
    }
    // The list's blocks stay with the driver until it stops.
    return n;
}

int CheckScanner(const char* address) {
    HDevice handle = 0;
    int32_t ret = RZInitializeDevice(0, address, &handle);
    if (ret != 0) {
        std::printf("  open %s: failed (%d)\n", address, ret);
        return 1;
    }
    DeviceAbility* ability = nullptr;
    ret = RZGetDeviceAbility(0, &handle, &ability);
    if (ret == 0 && ability) {
        std::printf("  open %s: handle %u, identity \"%s\" \"%s\" \"%s\", link %s, base %u dpi\n", address, handle,
                    Text(ability->pszInquiryText1), Text(ability->pszInquiryText2), Text(ability->pszInquiryText3),
                    Text(ability->pszLinkText), ability->wBaseResolution);
        RZMemFree(0, ability->pszInquiryText1);
        RZMemFree(0, ability->pszInquiryText2);
        RZMemFree(0, ability->pszInquiryText3);
        RZMemFree(0, ability->pszLinkText);
        RZMemFree(0, ability->pszInterfaceText);
        RZMemFree(0, ability);
    } else {
        std::printf("  open %s: handle %u, identity unavailable (%d)\n", address, handle, ret);
    }
    const int32_t closed = RZTerminateDevice(0, &handle);
    std::printf("  close %s: %d\n", address, closed);
    return (ret == 0 && closed == 0) ? 0 : 1;
}

int CheckAllScanners() {
    int failed = 0;
    for (const std::string& a : Addresses()) failed += CheckScanner(a.c_str());
    return failed;
}
