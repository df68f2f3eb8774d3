/*
 * Asks the driver for its scanner list and for the ability record of an open scanner, and turns
 * them into rzscan's scanner listing, identity check and range summary. Each open
 * (RZInitializeDevice) and close (RZTerminateDevice) here goes through DriverCall, so a signal
 * cannot hold the program inside a call that waits for the device. ReadScannerRanges expects a
 * handle that is already open and copies the record's limits into ScannerRanges, which HasSource
 * and PixelMultiple then read. Ability records go back to the driver through FreeAbility once
 * their values are copied or printed.
 */
#include "rzscan_devices.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rzdrv.h"
#include "rzscan_interrupt.h"
#include "rzscan_options.h"
#include "rzscan_output.h"
#include "rzscan_scan.h"

namespace {
// Driver strings may be null, and a null pointer for %s is not valid printf input, so they print
// as empty text.
const char* Text(const char* s) { return s ? s : ""; }

// A length of the ability record in the scanner's base units, in millimetres.
double UnitsToMm(uint32_t units, uint32_t base) { return base ? units * 25.4 / base : 0; }

// The ability record and its text blocks go back to the driver one by one.
void FreeAbility(DeviceAbility* a) {
    // The text blocks are freed first, while the record that points to them still exists.
    RZMemFree(0, a->pszInquiryText1);
    RZMemFree(0, a->pszInquiryText2);
    RZMemFree(0, a->pszInquiryText3);
    RZMemFree(0, a->pszLinkText);
    RZMemFree(0, a->pszInterfaceText);
    RZMemFree(0, a);
}
}  // namespace

std::vector<std::string> ScannerAddresses() {
    std::vector<std::string> out;
    DeviceListHead* list = nullptr;
    uint32_t count = 0;
    // A failed call or a null list gives an empty vector, which callers read as no scanner found.
    if (RZGetDeviceList(0, &list, &count) != 0 || !list) return out;
    for (DeviceListEntry* e = list->pFirst; e; e = e->pNext)
        if (e->pszAddress) out.emplace_back(e->pszAddress);
    RZMemFree(0, list);
    return out;
}

std::string FindAddress(const std::string& wanted) {
    for (const std::string& a : ScannerAddresses())
        if (strcasecmp(a.c_str(), wanted.c_str()) == 0) return a;
    return "";
}

uint32_t PixelMultiple(const ScannerRanges& r, const ModeRow& mode) {
    // alignmentIndex picks the mode's slot; every slot is at least 1, both by default and after
    // ReadScannerRanges, so the result is never 0.
    return r.pixelAlignment[mode.alignmentIndex];
}

int ListScanners() {
    DeviceListHead* list = nullptr;
    uint32_t count = 0;
    const int32_t ret = RZGetDeviceList(0, &list, &count);
    if (ret != 0) {
        std::fprintf(stderr, "rzscan: RZGetDeviceList failed: %d\n", ret);
        return -1;
    }
    // count is the driver's figure; the value returned is the number of entries actually walked.
    Say("Scanners found: %u\n", count);
    int n = 0;
    for (DeviceListEntry* e = list ? list->pFirst : nullptr; e; e = e->pNext) {
        Say("  [%d] address %s\n      vendor %s, model %s, serial %s, interface %s\n", ++n,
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
    // A scanner held by another program can keep the open waiting; the default call kind gives it
    // a second to return after a signal.
    int32_t ret = DriverCall([&] { return RZInitializeDevice(0, address, &handle); });
    if (ret != 0) {
        std::fprintf(stderr, "rzscan: cannot open %s: %d (%s)\n", address, ret, StatusText(ret));
        return 1;
    }
    DeviceAbility* ability = nullptr;
    ret = DriverCall([&] { return RZGetDeviceAbility(0, &handle, &ability); });
    // Whether or not the identity could be read, the close below still runs, so the handle is
    // always given back.
    if (ret == 0 && ability) {
        Say("  open %s: handle %u, identity \"%s\" \"%s\" \"%s\", link %s, base %u dpi\n", address, handle,
                    Text(ability->pszInquiryText1), Text(ability->pszInquiryText2), Text(ability->pszInquiryText3),
                    Text(ability->pszLinkText), ability->wBaseResolution);
        FreeAbility(ability);
    } else {
        Say("  open %s: handle %u, identity unavailable (%d)\n", address, handle, ret);
    }
    const int32_t closed = DriverCall([&] { return RZTerminateDevice(0, &handle); });
    Say("  close %s: %d\n", address, closed);
    // Both the ability query and the close must succeed; a failed open has already returned 1
    // above.
    return (ret == 0 && closed == 0) ? 0 : 1;
}

int CheckAllScanners() {
    int failed = 0;
    for (const std::string& a : ScannerAddresses()) {
        // Checked between scanners only: the scanner in progress finishes its open and close
        // before the loop stops.
        if (Interrupted()) break;
        failed += CheckScanner(a.c_str());
    }
    return failed;
}

int32_t ReadScannerRanges(HDevice* handle, ScannerRanges* out) {
    DeviceAbility* a = nullptr;
    const int32_t r = RZGetDeviceAbility(0, handle, &a);
    // A zero status without a record still fails, as RZ_ERR_OTHER, so callers never read an
    // unfilled ScannerRanges.
    if (r != 0 || !a) return r != 0 ? r : RZ_ERR_OTHER;
    out->minResolution = a->wMinResolution;
    // X limit, and the Y limit of every method but the flatbed's.
    out->maxResolution = std::min(a->wResolution1, a->wResolution2);
    // The flatbed's Y limit is a value of its own.
    out->maxFlatbedResolution = std::min(a->wResolution1, a->wResolution3);
    out->formatAbility = a->dwFormatAbility;
    out->methodAbility = a->dwScanMethodAbility;
    // A multiple of 0 says nothing: any width.
    for (int i = 0; i < 6; ++i) out->pixelAlignment[i] = std::max<uint8_t>(1, a->abyPixelAlignment[i]);
    // The inquiry's 24-bit values (bytes 18-35) hold the flatbed's width and length, then
    // the feeder's (bytes 24-26 its full scan width), in the scanner's base units.
    const uint32_t base = a->wBaseResolution;
    // Example: 10200 units at a base of 1200 dpi are 8.5 inches, which is 215.9 mm; a base of 0
    // gives 0 mm, the value for "not said".
    out->flatbedWidth = UnitsToMm(a->adwInquiryValue24[0], base);
    out->flatbedLength = UnitsToMm(a->adwInquiryValue24[1], base);
    out->feederWidth = UnitsToMm(a->adwInquiryValue24[2], base);
    out->feederLength = UnitsToMm(a->adwInquiryValue24[3], base);
    // Every value needed has been copied out by now, so the record can go back to the driver.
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
    // Duplex and the rear-only source test the same bit, so a scanner has either both or neither.
    case Source::AdfRear: return (bits & 0x04) != 0;
    }
    // Reached only for a value outside the enum.
    return false;
}

std::string PrintScannerRanges(const std::string& address) {
    std::string target = address;
    if (target.empty()) {
        const std::vector<std::string> all = ScannerAddresses();
        // With no address the first listed scanner is used; the hint about RZDRV_VIRTUAL_SCANNERS
        // is added only while that variable is unset.
        if (all.empty())
            return std::string("no scanner found") +
                   (std::getenv("RZDRV_VIRTUAL_SCANNERS") ? "" : " (set RZDRV_VIRTUAL_SCANNERS=1 for a virtual one)");
        target = all[0];
    } else if ((target = FindAddress(address)).empty()) {
        return "no scanner at address " + address + " (see --list-devices)";
    }
    HDevice h = 0;
    const int32_t opened = DriverCall([&] { return RZInitializeDevice(0, target.c_str(), &h); });
    if (opened != 0)
        return "cannot open " + target + ": " + std::to_string(opened) + " (" + StatusText(opened) + ")";
    ScannerRanges r;
    const int32_t read = ReadScannerRanges(&h, &r);
    if (read == 0) {
        Say("Scanner %s:\n  --resolution %u to %u dpi\n  --mode", target.c_str(), r.minResolution,
                    r.maxResolution);
        for (const char* m : kModeNames)
            if (r.formatAbility & FindMode(m)->abilityBits) Say(" %s", m);
        Say("\n");
        // Where the scanner takes only a multiple of pixels, the width is rounded down to it.
        std::vector<uint32_t> shown;
        for (const char* m : kModeNames) {
            const uint32_t multiple = PixelMultiple(r, *FindMode(m));
            // Each multiple above 1 gets a single line naming every offered mode that shares it.
            // Example: color and gray both at 2 give "multiple of 2 pixels per line: color gray"
            // when color comes up, and gray is skipped later because 2 is already in shown.
            if (!(r.formatAbility & FindMode(m)->abilityBits) || multiple == 1 ||
                std::find(shown.begin(), shown.end(), multiple) != shown.end())
                continue;
            shown.push_back(multiple);
            Say("  multiple of %u pixels per line:", multiple);
            for (const char* n : kModeNames)
                if ((r.formatAbility & FindMode(n)->abilityBits) && PixelMultiple(r, *FindMode(n)) == multiple)
                    Say(" %s", n);
            Say("\n");
        }
        if (r.formatAbility & FindMode("lineart")->abilityBits) Say("  --threshold 1 to 255 (lineart)\n");
        Say("  --brightness -128 to 127, --contrast -128 to 127\n  --source");
        for (Source s : {Source::Adf, Source::AdfRear, Source::Duplex, Source::Flatbed})
            if (HasSource(r, s)) Say(" %s", SourceName(s));
        Say("\n");
        // The feeder area is shown for any feeder source; the rear-only source needs no test of
        // its own, since it shares Duplex's bit.
        if (HasSource(r, Source::Adf) || HasSource(r, Source::Duplex))
            Say("  feeder area: -x up to %.1f mm, -y up to %.1f mm\n", r.feederWidth, r.feederLength);
        if (HasSource(r, Source::Flatbed))
            Say("  flatbed: --resolution %u to %u dpi, -x up to %.1f mm, -y up to %.1f mm\n", r.minResolution,
                        r.maxFlatbedResolution, r.flatbedWidth, r.flatbedLength);
    }
    // The scanner is closed whether or not its ranges could be read, and the error text is built
    // only after that.
    DriverCall([&] { return RZTerminateDevice(0, &h); });
    if (read != 0) return "RZGetDeviceAbility failed: " + std::to_string(read) + " (" + StatusText(read) + ")";
    return "";
}
