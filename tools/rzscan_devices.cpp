#include "rzscan_devices.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "rzdrv.h"
#include "rzscan_interrupt.h"
#include "rzscan_options.h"

namespace {
const char* Text(const char* s) { return s ? s : ""; }

// A length of the ability record in the scanner's base units, in millimetres.
double UnitsToMm(uint32_t units, uint32_t base) { return base ? units * 25.4 / base : 0; }

// The address texts of the listed scanners.
std::vector<std::string> Addresses() {
    std::vector<std::string> out;
    DeviceListHead* list = nullptr;
    uint32_t count = 0;
    if (RZGetDeviceList(0, &list, &count) != 0 || !list) return out;
    for (DeviceListEntry* e = list->pFirst; e; e = e->pNext) out.emplace_back(Text(e->pszAddress));
    return out;
}

// The ability record and its text blocks go back to the driver one by one.
void FreeAbility(DeviceAbility* a) {
    RZMemFree(0, a->pszInquiryText1);
    RZMemFree(0, a->pszInquiryText2);
    RZMemFree(0, a->pszInquiryText3);
    RZMemFree(0, a->pszLinkText);
    RZMemFree(0, a->pszInterfaceText);
    RZMemFree(0, a);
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
    // The list's blocks stay with the driver until it stops. Shown now, also through a pipe:
    // opening a scanner may wait.
    std::fflush(stdout);
    return n;
}

int CheckScanner(const char* address) {
    HDevice handle = 0;
    int32_t ret = DriverCall([&] { return RZInitializeDevice(0, address, &handle); });
    if (ret != 0) {
        std::printf("  open %s: failed (%d)\n", address, ret);
        return 1;
    }
    DeviceAbility* ability = nullptr;
    ret = DriverCall([&] { return RZGetDeviceAbility(0, &handle, &ability); });
    if (ret == 0 && ability) {
        std::printf("  open %s: handle %u, identity \"%s\" \"%s\" \"%s\", link %s, base %u dpi\n", address, handle,
                    Text(ability->pszInquiryText1), Text(ability->pszInquiryText2), Text(ability->pszInquiryText3),
                    Text(ability->pszLinkText), ability->wBaseResolution);
        FreeAbility(ability);
    } else {
        std::printf("  open %s: handle %u, identity unavailable (%d)\n", address, handle, ret);
    }
    const int32_t closed = DriverCall([&] { return RZTerminateDevice(0, &handle); });
    std::printf("  close %s: %d\n", address, closed);
    return (ret == 0 && closed == 0) ? 0 : 1;
}

int CheckAllScanners() {
    int failed = 0;
    for (const std::string& a : Addresses()) {
        if (Interrupted()) break;
        failed += CheckScanner(a.c_str());
    }
    return failed;
}

int32_t ReadScannerRanges(HDevice* handle, ScannerRanges* out) {
    DeviceAbility* a = nullptr;
    const int32_t r = RZGetDeviceAbility(0, handle, &a);
    if (r != 0 || !a) return r != 0 ? r : RZ_ERR_OTHER;
    out->minResolution = a->wMinResolution;
    // X limit, and the Y limit of every method but the flatbed's.
    out->maxResolution = std::min(a->wResolution1, a->wResolution2);
    // The flatbed's Y limit is a value of its own.
    out->maxFlatbedResolution = std::min(a->wResolution1, a->wResolution3);
    out->formatAbility = a->dwFormatAbility;
    out->methodAbility = a->dwScanMethodAbility;
    // The inquiry's 24-bit values (bytes 18-35) hold the flatbed's width and length, then
    // the feeder's (bytes 24-26 its full scan width), in the scanner's base units.
    const uint32_t base = a->wBaseResolution;
    out->flatbedWidth = UnitsToMm(a->adwInquiryValue24[0], base);
    out->flatbedLength = UnitsToMm(a->adwInquiryValue24[1], base);
    out->feederWidth = UnitsToMm(a->adwInquiryValue24[2], base);
    out->feederLength = UnitsToMm(a->adwInquiryValue24[3], base);
    FreeAbility(a);
    return 0;
}

bool HasSource(const ScannerRanges& r, Source s) {
    // Scan-method bits of inquiry byte 55, as the driver checks them.
    const uint32_t bits = r.methodAbility & 0xFF;
    switch (s) {
    case Source::Flatbed: return (bits & 0xA0) != 0;
    case Source::Adf: return (bits & 0x70) != 0;
    case Source::Duplex:
    case Source::AdfRear: return (bits & 0x04) != 0;
    }
    return false;
}

void PrintScannerRanges(const std::string& address) {
    std::vector<std::string> all = Addresses();
    std::string target = address.empty() ? (all.empty() ? "" : all[0]) : address;
    if (target.empty()) return;
    HDevice h = 0;
    if (DriverCall([&] { return RZInitializeDevice(0, target.c_str(), &h); }) != 0) return;
    ScannerRanges r;
    if (ReadScannerRanges(&h, &r) == 0) {
        std::printf("Scanner %s:\n  --resolution %u to %u dpi\n  --mode", target.c_str(), r.minResolution,
                    r.maxResolution);
        for (const char* m : {"color", "gray", "lineart"})
            if (r.formatAbility & FindMode(m)->abilityBits) std::printf(" %s", m);
        std::printf("\n  --source");
        for (Source s : {Source::Adf, Source::AdfRear, Source::Duplex, Source::Flatbed})
            if (HasSource(r, s)) std::printf(" %s", SourceName(s));
        std::printf("\n");
        if (HasSource(r, Source::Adf) || HasSource(r, Source::Duplex))
            std::printf("  feeder area: -x up to %.1f mm, -y up to %.1f mm\n", r.feederWidth, r.feederLength);
        if (HasSource(r, Source::Flatbed))
            std::printf("  flatbed: --resolution %u to %u dpi, -x up to %.1f mm, -y up to %.1f mm\n", r.minResolution,
                        r.maxFlatbedResolution, r.flatbedWidth, r.flatbedLength);
    }
    DriverCall([&] { return RZTerminateDevice(0, &h); });
}
