/*
 * Turns fuzzer input bytes into calls of the RZ exports. RunServiceCall picks one of
 * kServiceCallCount calls by code; RunCallbackCall and RunRacingCall pick what the image callback
 * or a second thread may call. Each helper reads its arguments from Input in a fixed order and
 * passes caller blocks built by Heap or Record, exactly as large as requested, so AddressSanitizer
 * reports any byte beyond them. Every status goes through Check. Records the driver allocates are
 * collected in CallState::records by Keep, for MemFree to return one at a time or FreeRecords to
 * return all. The DriverChange count lets RunCallbackCall tolerate a refused call that succeeds
 * while another thread starts or stops the driver.
 */
#include "tests/fuzz/api_fuzz_calls.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace apifuzz {

// Stops early when the input runs out, because Byte would keep returning 0 past the end; with 3
// bytes left and n = 8 the result has 3 elements, not 8 padded with zeros.
std::vector<uint8_t> Input::Take(size_t n) {
    std::vector<uint8_t> out;
    while (n-- && !Empty()) out.push_back(Byte());
    return out;
}

// Zero and negative statuses both pass; only a positive one prints the call's name and aborts,
// which libFuzzer records as a crash.
void Check(const char* what, int32_t status) {
    if (status > 0) {
        std::fprintf(stderr, "%s returned a positive status %d\n", what, int(status));
        abort();
    }
}

namespace {
// Number of DriverChange objects alive on any thread; it is atomic because the callback and racing
// threads read it while the main thread changes it.
std::atomic<int> g_driverChanges{0};
}  // namespace

// Scope-bound: the count stays raised for exactly the lifetime of the object, and nested or
// concurrent instances add up.
DriverChange::DriverChange() { ++g_driverChanges; }
DriverChange::~DriverChange() { --g_driverChanges; }

namespace {

// A caller buffer of exactly n bytes (a zero-size one is a valid pointer to nothing), its
// bytes a pattern seeded from the input.
class Heap {
public:
    // One input byte seeds the pattern and is consumed even when n is 0. Each byte is the previous
    // value times 33 plus 7 plus its index, modulo 256: seed 1 gives 40 for byte 0, then 40*33+7+1
    // = 1328, which is 48 modulo 256, for byte 1.
    Heap(size_t n, Input& in) : p_(new uint8_t[n]), n_(n) {
        uint8_t v = in.Byte();
        for (size_t i = 0; i < n; ++i) p_[i] = v = uint8_t(v * 33 + 7 + i);
    }
    uint8_t* get() { return p_.get(); }
    size_t size() const { return n_; }
    template <class T>
    T* as() {
        // No size check happens here; the caller must have made the block at least as large as
        // whatever part of T it reads.
        return reinterpret_cast<T*>(p_.get());
    }

private:
    // Owns the block; it is released when the Heap goes out of scope, so any pointer handed to a
    // call is valid only until then.
    std::unique_ptr<uint8_t[]> p_;
    // The requested size, reported by size() even when it is zero.
    size_t n_;
};

// A record the caller owns, of exactly its size.
template <class T>
std::unique_ptr<T> Record(Input& in) {
    // The record is allocated on its own, and then every byte is overwritten with the Heap
    // pattern. Any field the caller does not set afterwards holds input-derived bytes. The
    // temporary Heap consumes one input byte.
    std::unique_ptr<T> r(new T);
    Heap pattern(sizeof(T), in);
    std::memcpy(r.get(), pattern.get(), sizeof(T));
    return r;
}

// Mostly the record's version, sometimes another.
uint16_t Version(Input& in) { return (in.Byte() & 7) ? 200 : uint16_t(in.U16()); }

// Bounded sizes: small ones most of the time, edges now and then.
uint32_t Size(Input& in, uint32_t max) {
    // The low three bits choose the case: 0 gives 0, 1 gives 1, 2 gives max, and 3 to 7 read two
    // more bytes. For example, max 600 with U16 1000 gives 1000 % 601 = 399. Callers pass at most
    // 8192, so max + 1 cannot wrap.
    const uint8_t pick = in.Byte();
    switch (pick & 7) {
    case 0: return 0;
    case 1: return 1;
    case 2: return max;
    default: return in.U16() % (max + 1);
    }
}

// Null results are skipped, so MemFree and FreeRecords only see pointers the driver actually
// returned.
void Keep(CallState& s, void* record) {
    if (record) s.records.push_back(record);
}

// A pool record or a block of the caller's own for calls that fill a record in place.
template <class T>
void RecordCall(const char* name, Input& in, CallState& s, int32_t (*call)(uint32_t, HDevice*, T**)) {
    // An odd byte passes a null pointer, so the driver allocates the record, which is then kept
    // for freeing. An even byte passes a pointer to a caller-owned T, which the driver may fill in
    // place; that T is deleted when the branch ends.
    if (in.Byte() & 1) {
        T* fresh = nullptr;
        Check(name, call(0, &s.handle, &fresh));
        Keep(s, fresh);
    } else {
        std::unique_ptr<T> own(new T);
        T* p = own.get();
        Check(name, call(0, &s.handle, &p));
    }
}

// Caller buffer sizes of one NVM tag's data (tag 0: the whole record of the kind).
uint32_t NvmTagBytes(uint32_t tag, bool version2) {
    // Tag 0 depends on the version flag. Tags 1 to 12 come from the table, and 13 or above give 0,
    // so ReadNVMData's tag 13 gets a zero-size block.
    static const uint8_t kBytes[13] = {0, 16, 16, 12, 4, 4, 2, 2, 1, 1, 4, 4, 4};
    if (tag == 0) return version2 ? 153 : 132;
    return tag < 13 ? kBytes[tag] : 0;
}

// Types 0 to 6 index the table, and anything larger gives 0; WriteNVMData's type % 8 therefore
// gives an empty block for both type 0 and type 7.
uint32_t NvmTypeBytes(uint32_t type) {
    static const uint8_t kBytes[7] = {0, 1, 2, 4, 16, 24, 6};
    return type < 7 ? kBytes[type] : 0;
}

// Element size of a general-tag data type, as rzdrv.h states it.
uint32_t ElementSize(uint32_t type) {
    // Types not listed give 0. Among GeneralOperation's range of 0 to 16, that means types 0, 1
    // and 16 always get an empty buffer, whatever the count.
    switch (type) {
    case 2: case 6: case 9: case 10: return 1;
    case 3: case 7: case 11: return 2;
    case 4: case 8: case 12: case 14: return 4;
    case 5: case 13: case 15: return 8;
    default: return 0;
    }
}

// Bit 0 of the byte nulls the list argument and bit 1 nulls the count argument, so all four
// combinations reach the driver.
void GetDeviceList(Input& in, CallState& s) {
    DeviceListHead* list = nullptr;
    // The count lives on the heap as a lone uint32_t, so a wider write into it is detected.
    std::unique_ptr<uint32_t> count(new uint32_t(0));
    const uint8_t how = in.Byte();
    Check("RZGetDeviceList", RZGetDeviceList(0, (how & 1) ? nullptr : &list, (how & 2) ? nullptr : count.get()));
    if (list) {
        // Each entry's five texts and the entry itself are kept separately; Keep drops the null
        // texts. The head is kept last.
        for (DeviceListEntry* e = list->pFirst; e; e = e->pNext) {
            Keep(s, e->pszAddress);
            Keep(s, e->pszVendor);
            Keep(s, e->pszModel);
            Keep(s, e->pszSerial);
            Keep(s, e->pszInterface);
            Keep(s, e);
        }
        Keep(s, list);
    }
}

// Opens by a name: the first listed address (as listed or in upper case), a network
// address text, an arbitrary text of up to 300 bytes, or none.
void InitializeDeviceByName(Input& in, CallState& s) {
    std::string name;
    // Case 0 uses the listed address, 1 upper-cases it, 2 builds a network text, 3 builds
    // arbitrary text and 4 passes no name.
    const uint8_t how = in.Byte() % 5;
    if (how <= 1) {
        DeviceListHead* list = nullptr;
        uint32_t count = 0;
        // The name is copied only when listing succeeds and a first entry with an address exists;
        // otherwise cases 0 and 1 pass an empty text.
        if (RZGetDeviceList(0, &list, &count) == 0 && list && list->pFirst && list->pFirst->pszAddress)
            name = list->pFirst->pszAddress;
        if (list) {
            // The entries are one block (the first's address): their texts go first.
            for (DeviceListEntry* e = list->pFirst; e; e = e->pNext)
                for (char* t : {e->pszAddress, e->pszVendor, e->pszModel, e->pszSerial, e->pszInterface})
                    RZMemFree(0, t);
            // Freeing the first entry releases the whole block of entries, which is why the texts
            // were freed in the loop before it.
            RZMemFree(0, list->pFirst);
            RZMemFree(0, list);
        }
        if (how == 1)
            for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    } else if (how == 2) {
        name = "tcpip:";
        // OR-ing 1 into every byte keeps each character nonzero, so no terminator appears inside
        // the text; at most 23 characters follow the prefix.
        for (uint32_t n = in.Byte() % 24; n; --n) name += char(in.Byte() | 1);
    } else if (how == 3) {
        for (uint32_t n = Size(in, 300); n; --n) name += char(in.Byte() | 1);
    }
    // The output variable is a separate heap object that starts as the current handle. Whatever
    // the call leaves in it becomes this thread's handle below, whether the call failed or not.
    std::unique_ptr<HDevice> out(new HDevice(s.handle));
    if (how == 4) {
        Check("RZInitializeDevice", RZInitializeDevice(0, nullptr, out.get()));
    } else {
        // Copied into a block of exactly length plus terminator, so a read past the terminator is
        // caught.
        std::unique_ptr<char[]> text(new char[name.size() + 1]);
        std::memcpy(text.get(), name.c_str(), name.size() + 1);
        Check("RZInitializeDevice", RZInitializeDevice(0, text.get(), out.get()));
    }
    s.handle = *out;
}

void SensorStatus(Input& in, CallState& s) {
    // The sensor number is 0 to 2. One byte then nulls the sensor pointer with bit 7 and the
    // output pointer with bit 6, and gives the last argument as its value modulo 3.
    std::unique_ptr<uint32_t> sensor(new uint32_t(in.Byte() % 3));
    std::unique_ptr<uint8_t> out(new uint8_t(0));
    const uint8_t how = in.Byte();
    Check("RZSensorStatus", RZSensorStatus(0, &s.handle, (how & 0x80) ? nullptr : sensor.get(),
                                           (how & 0x40) ? nullptr : out.get(), how % 3));
}

void SetHWProcess(Input& in, CallState& s) {
    auto r = Record<HWImageProcParam>(in);
    r->version = Version(in);
    r->Size = sizeof(HWImageProcParam);
    // Switches mostly off, so that a job can still be read back.
    if (in.Byte() & 1) std::memset(&r->AutoColor, 0, offsetof(HWImageProcParam, CropBgPaddingR) - 4);
    Check("RZSetHWProcess", RZSetHWProcess(0, &s.handle, r.get(), in.Byte() % 4));
}

void SendImageInfo(Input& in, CallState& s) {
    auto r = Record<ImageInfo>(in);
    r->version = Version(in);
    // An odd byte gives the true size; otherwise any 16-bit value, so a wrong size field reaches
    // the driver.
    r->Size = uint16_t((in.Byte() & 1) ? sizeof(ImageInfo) : in.U16());
    static const uint8_t kModes[] = {0, 1, 2, 3, 4, 5, 6, 9};
    static const uint8_t kBits[] = {1, 8, 24, 16, 0, 48};
    r->ImageMode = kModes[in.Byte() % 8];
    // Widths are multiples of 8 from 0 to 120 and heights run from 0 to 31; for example, byte 5
    // gives width 40. The zero entries in both tables reach the driver too.
    r->ImageWidth = 8 * (in.Byte() % 16);
    r->ImageHeight = in.Byte() % 32;
    r->BitsPerPixel = kBits[in.Byte() % 6];
    Check("RZSendImageInfo", RZSendImageInfo(0, &s.handle, r.get()));
}

void SendImageData(Input& in, CallState& s) {
    // The buffer holds 0 to 4096 bytes. If the low four bits of the byte are zero (1 value in 16),
    // a null pointer goes in with the nonzero size still given.
    Heap data(Size(in, 4096), in);
    Check("RZSendImageData", RZSendImageData(0, &s.handle, (in.Byte() & 0x0F) ? data.get() : nullptr,
                                             uint32_t(data.size())));
}

void ReadNVMData(Input& in, CallState& s) {
    // Tag 0 to 13. The caller's block is sized for a version-2 record whatever the scanner
    // reports.
    const uint32_t tag = in.Byte() % 14;
    if (in.Byte() & 1) {
        void* fresh = nullptr;
        Check("RZReadNVMData", RZReadNVMData(0, &s.handle, &fresh, tag));
        Keep(s, fresh);
    } else {
        // The caller's block holds what the tag delivers (the scanner keeps a version-2 NVM).
        Heap own(NvmTagBytes(tag, true), in);
        void* p = own.get();
        Check("RZReadNVMData", RZReadNVMData(0, &s.handle, &p, tag));
    }
}

void WriteNVMData(Input& in, CallState& s) {
    const uint32_t tag = in.Byte() % 14;
    const uint32_t type = in.Byte() % 8;
    const bool version2 = in.Byte() & 1;
    // Tag 0 gets a whole record of either version's size. Other tags get a block sized by the data
    // type, not the tag, so the two may disagree.
    Heap data(tag == 0 ? NvmTagBytes(0, version2) : NvmTypeBytes(type), in);
    // Tag 0 sizes are 153 or 132, so the check always holds for them. Byte 2 is set to 200 or 100
    // to match the chosen version. The last argument is a full input byte.
    if (tag == 0 && data.size() > 4) data.get()[2] = version2 ? 200 : 100;
    Check("RZWriteNVMData", RZWriteNVMData(0, &s.handle, tag, type, data.get(), int32_t(in.Byte())));
}

void InitializeNVM(Input& in, CallState& s) {
    auto r = Record<InitNVMParam>(in);
    r->version = Version(in);
    // The record is replaced by null when the byte's low five bits are zero, 1 value in 32; the
    // same gate is used by most calls below.
    Check("RZInitializeNVM", RZInitializeNVM(0, &s.handle, (in.Byte() & 0x1F) ? r.get() : nullptr));
}

// The parameter and its four texts, each of exactly the size the parameter gives it.
void SetImprinterParameter(Input& in, CallState& s) {
    auto p = Record<ImprinterParameter>(in);
    const uint8_t on = in.Byte();
    // Bits 0 to 3 of one byte give the four switches; DateTimeType reads a further byte, giving 0
    // to 8, only when bit 2 is set.
    p->EnableCounter = on & 1;
    p->EnablePrintImage = (on >> 1) & 1;
    p->DateTimeType = (on & 4) ? in.Byte() % 9 : 0;
    p->EnableMultiPagesSetting = (on >> 3) & 1;
    uint32_t counterChars = 0, dateChars = 0;
    // The symbol lengths are reduced modulo 5 in place and summed, and each text block is 2 bytes
    // per character. Lengths 3, 4 and the rest 0 give 7 characters and a 14-byte block.
    for (uint8_t& n : p->CounterSymbolLength) counterChars += (n %= 5);
    for (uint8_t& n : p->DateTimeSymbolLength) dateChars += (n %= 5);
    p->dwPrintImageSize = Size(in, 2048);
    p->dwMultiPagesSettingSize = Size(in, 16);
    Heap counter(2 * counterChars, in), image(p->dwPrintImageSize, in), date(2 * dateChars, in),
        pages(p->dwMultiPagesSettingSize, in);
    // Bit 7 nulls the parameter, bits 0 to 3 null the four texts, and bits 4 to 6 are unused.
    const uint8_t nulls = in.Byte();
    Check("RZSetImprinterParameter",
          RZSetImprinterParameter(0, &s.handle, (nulls & 0x80) ? nullptr : p.get(), (nulls & 1) ? nullptr : counter.get(),
                                  (nulls & 2) ? nullptr : image.get(), (nulls & 4) ? nullptr : date.get(),
                                  (nulls & 8) ? nullptr : pages.get()));
}

// The buffer holds DataCount elements of DataType's size, no more.
void GeneralOperation(Input& in, CallState& s, uint8_t operation) {
    static const uint16_t kWriteTags[] = {0x400B, 0x400C, 0x400D, 0x400E, 0x400F, 0x4010, 0x4011, 0x4012, 0x4013};
    const uint8_t t = in.Byte();
    // Operation 1 reads tags 0 to 32; any other operation picks one of the nine write tags. A byte
    // of 0xF0 or more replaces either with an arbitrary 32-bit tag.
    uint32_t tag = operation == 1 ? t % 33 : kWriteTags[t % 9];
    if (t >= 0xF0) tag = in.U32();
    const uint32_t type = in.Byte() % 17;
    const uint32_t count = Size(in, 600);
    // The block is count times element size: count 600 of type 5 gives 4800 bytes, while type 0
    // gives 0 bytes for any count.
    Heap data(size_t(count) * ElementSize(type), in);
    // For this tag, byte 1 of the written data is limited to 0 to 3.
    if (operation == 2 && tag == 0x400E && data.size() >= 2) data.get()[1] %= 4;
    Check("RZGeneralOperation", RZGeneralOperation(0, &s.handle, operation, tag, type, count, data.get()));
}

void ReadNetworkValue(Input& in, CallState& s) {
    void* fresh = nullptr;
    // Gives -1 to 2.
    const int32_t which = int32_t(in.Byte() % 4) - 1;
    Check("RZReadNetworkValue", RZReadNetworkValue(0, &s.handle, which, (in.Byte() & 0x1F) ? &fresh : nullptr));
    Keep(s, fresh);
}

void WriteNetworkValue(Input& in, CallState& s) {
    const uint32_t tag = in.Byte() % 9;
    // The size passed is the block's own, from 0 to 600.
    Heap data(Size(in, 600), in);
    Check("RZWriteNetworkValue", RZWriteNetworkValue(0, &s.handle, tag, uint32_t(data.size()), data.get()));
}

void ReadJobInformation(Input& in, CallState& s) {
    JobInformation* fresh = nullptr;
    Check("RZReadJobInformation", RZReadJobInformation(0, &s.handle, (in.Byte() & 0x1F) ? &fresh : nullptr));
    Keep(s, fresh);
}

// A record of head, rows and values in dwSize bytes, with offsets and kinds from the input.
void WriteJobInformation(Input& in, CallState& s) {
    // Rows run 0 to 5 and the minimum is a 9-byte head plus 12 bytes per row. With 2 rows the
    // minimum is 33 and the size is 33 to 61 in steps of 4. The cut-short size is 9 plus the byte
    // modulo the minimum, so it runs from 9 to the minimum plus 8.
    const uint16_t rows = in.Byte() % 6;
    const uint32_t minimum = 9 + 12u * rows;
    uint32_t size = minimum + 4u * (in.Byte() % 8);
    if ((in.Byte() & 7) == 0) size = 9 + in.Byte() % minimum;   // rows cut short
    Heap block(size, in);
    JobInformation head{};
    head.wControlId = 0;
    head.byVersion = 100;
    head.dwSize = size;
    head.wRowCount = rows;
    std::memcpy(block.get(), &head, sizeof head);
    // A row is written only while it ends inside the block. With size 30 and 2 rows, row 0 ends at
    // byte 21 and is written, but row 1 would end at 33 and is not; wRowCount still says 2.
    for (uint16_t r = 0; r < rows && 9 + 12u * (r + 1) <= size; ++r) {
        JobInformationRow row{};
        row.wId = uint16_t(r + 1);
        row.wKind = in.Byte() % 3;
        row.dwValue = in.U16();
        // Mostly a value behind the rows (or just past the block), sometimes any offset.
        const uint8_t at = in.Byte();
        // With the top bit clear, the offset lies between the minimum and 4 bytes past the block's
        // end. With size 41 and minimum 33 the modulus is 41+4-33+1 = 13; at = 127 gives 127 % 13
        // = 10, so the offset is 43. A cut-short block gets modulus 5.
        row.dwOffset = (at & 0x80) ? in.U32() : minimum + at % (size + 4 - std::min(size, minimum) + 1);
        std::memcpy(block.get() + 9 + 12 * r, &row, sizeof row);
    }
    // The driver receives a pointer to this pointer, or null 1 time in 32.
    JobInformation* p = block.as<JobInformation>();
    Check("RZWriteJobInformation", RZWriteJobInformation(0, &s.handle, (in.Byte() & 0x1F) ? &p : nullptr));
}

void SendRawDataControl(Input& in, CallState& s) {
    auto r = Record<RawDataControl>(in);
    r->wVersion = Version(in);
    // Format 0 to 6; the other fields keep pattern bytes.
    r->byRawFormat = in.Byte() % 7;
    Check("RZSendRawDataControl", RZSendRawDataControl(0, &s.handle, (in.Byte() & 0x1F) ? r.get() : nullptr));
}

void ReadFlashRAMInfo(Input& in, CallState& s) {
    // The caller-owned record is left uninitialised for the driver to fill.
    std::unique_ptr<FlashRAMInfo> info(new FlashRAMInfo);
    Check("RZReadFlashRAMInfo", RZReadFlashRAMInfo(0, &s.handle, (in.Byte() & 0x1F) ? info.get() : nullptr));
}

void ReadRaw(Input& in, CallState& s, bool flash) {
    // From 0 to 8192 bytes. The pointer is null 1 time in 32, but the size is still passed.
    Heap data(Size(in, 8192), in);
    uint8_t* p = (in.Byte() & 0x1F) ? data.get() : nullptr;
    if (flash) Check("RZReadFlashRAMData", RZReadFlashRAMData(0, &s.handle, p, uint32_t(data.size())));
    else Check("RZReadRawData", RZReadRawData(0, &s.handle, p, uint32_t(data.size())));
}

// A calibration run as a tool drives it: the passes the scanner asks for, or fewer.
void CalibrationRun(Input& in, CallState& s) {
    // The count starts at 0, so a reset that does not write it leads to no passes.
    std::unique_ptr<uint32_t> passes(new uint32_t(0));
    Check("RZResetCalibrationData", RZResetCalibrationData(0, &s.handle, passes.get()));
    // The pass count is capped at 8; an odd byte then picks 0 to that many. For example, 12 passes
    // cap to 8, and byte 5 gives 5 % 9 = 5 runs.
    uint32_t todo = *passes < 8 ? *passes : 8;
    if (in.Byte() & 1) todo = in.Byte() % (todo + 1);
    while (todo--) Check("RZDoCalibrationData", RZDoCalibrationData(0, &s.handle));
}

void SendControlRawData(Input& in, CallState& s) {
    auto request = Record<ControlRawRequest>(in);
    request->wVersion = Version(in);
    // Only the version comes from the input and the size is the true one. The result block is left
    // uninitialised, and bits 6 and 7 of one byte null the request and the result.
    request->wSize = sizeof(ControlRawRequest);
    std::unique_ptr<ControlRawResult> result(new ControlRawResult);
    const uint8_t nulls = in.Byte();
    Check("RZSendControlRawData", RZSendControlRawData(0, &s.handle, (nulls & 0x40) ? nullptr : request.get(),
                                                       (nulls & 0x80) ? nullptr : result.get()));
}

// A command of the device's own operation codes (or any), bytes 1-11 from the input.
void Command(Input& in, uint8_t* cmd, size_t n) {
    static const uint8_t kOps[] = {0xE3, 0xE8, 0xE2, 0xE6, 0xE7, 0xE4, 0xA8, 0xAA, 0xFF};
    for (size_t i = 0; i < n; ++i) cmd[i] = in.Byte();
    // An opcode below 0xE0 is mapped into the table modulo 9, while 0xE0 and above stay as read;
    // for example, 0x10 = 16 gives 16 % 9 = 7, the eighth entry. A zero-length command gets no
    // bytes.
    if (n && cmd[0] < 0xE0) cmd[0] = kOps[cmd[0] % 9];
    // Byte 10 of a command longer than 10 bytes is limited to 0 to 63.
    if (n > 10) cmd[10] %= 64;
}

uint32_t IoType(Input& in) {
    const uint8_t t = in.Byte();
    // If both top bits are set, the raw byte (192 to 255) is used; otherwise the type is 2 to 5.
    // For example, 0x41 = 65 gives 2 + 65 % 4 = 3.
    return (t & 0xC0) == 0xC0 ? t : 2 + t % 4;
}

void ScsiCommand(Input& in, CallState& s) {
    // The command is 12 bytes three times in four, otherwise 0 to 16 bytes; the status block is 3
    // bytes three times in four, otherwise 0 to 16.
    const uint8_t cmdSize = (in.Byte() & 3) ? 12 : in.Byte() % 17;
    const uint32_t dataSize = Size(in, 512), statusSize = (in.Byte() & 3) ? 3 : Size(in, 16);
    // Each Heap consumes one seed byte before Command overwrites the command block, so the input
    // layout follows this order.
    Heap cmd(cmdSize, in), data(dataSize, in), status(statusSize, in);
    Command(in, cmd.get(), cmd.size());
    std::unique_ptr<SCSICommand> c(new SCSICommand);
    c->pCommand = cmd.get();
    c->byCommandSize = cmdSize;
    // The command and status types default to 2 and 3 three times in four; the data type is always
    // drawn.
    c->dwCommandIoType = (in.Byte() & 3) ? 2 : IoType(in);
    c->pData = data.get();
    c->dwDataSize = dataSize;
    c->dwDataIoType = IoType(in);
    c->pStatus = status.get();
    c->dwStatusSize = statusSize;
    c->dwStatusIoType = (in.Byte() & 3) ? 3 : IoType(in);
    Check("RZSCSICommand", RZSCSICommand(0, &s.handle, (in.Byte() & 0x1F) ? c.get() : nullptr));
}

void UsbBypass(Input& in, CallState& s) {
    std::unique_ptr<USBBypass> b(new USBBypass);
    // Zeroing leaves every union member not set below at zero, including all sizes for pipe type
    // 3.
    std::memset(b.get(), 0, sizeof *b);
    b->PipeType = in.Byte() % 4;
    uint32_t size = 0;
    // Type 0 is control, with an input setup packet and 12 or 0 to 64 data bytes. Type 1 is bulk,
    // with a direction bit and 0 to 512 bytes. Type 2 is an interrupt read of 0 to 16 bytes. Type
    // 3 only sizes the caller buffer, 0 to 16 bytes.
    switch (b->PipeType) {
    case 0:
        for (uint8_t& v : b->u.Control.SetupPacket) v = in.Byte();
        b->u.Control.dwDataSize = size = (in.Byte() & 3) ? 12 : Size(in, 64);
        break;
    case 1:
        b->u.Bulk.Direct = in.Byte() & 1;
        b->u.Bulk.dwDataSize = size = Size(in, 512);
        break;
    case 2:
        // The scanner has a button state to send (else the read waits out its time-out).
        b->u.Interrupt.Direct = 1;
        b->u.Interrupt.dwDataSize = size = Size(in, 16);
        // The time-out is 1 for odd bytes, otherwise any 32-bit value.
        b->u.Interrupt.dwTimeOut = (in.Byte() & 1) ? in.U32() : 1;
        break;
    default:
        size = Size(in, 16);
        break;
    }
    Heap data(size, in);
    // The control data block is overwritten with a command of the device's operation codes.
    if (b->PipeType == 0) Command(in, data.get(), data.size());
    Check("RZUSBBypass", RZUSBBypass(0, &s.handle, b.get(), (in.Byte() & 0x1F) ? data.get() : nullptr));
}

// Gives back one of this thread's records, or a pointer the pool never handed out.
void MemFree(Input& in, CallState& s) {
    const uint8_t how = in.Byte();
    // When records exist and the byte's low two bits are not both zero, one record is freed and
    // erased so that it is never freed twice. With 3 records, byte 7 frees 7 % 3 = 1, the second.
    // Otherwise bit 2 selects a block the pool never allocated, and the remaining case frees null.
    if (!s.records.empty() && (how & 3)) {
        const size_t k = in.Byte() % s.records.size();
        Check("RZMemFree", RZMemFree(0, s.records[k]));
        s.records.erase(s.records.begin() + long(k));
    } else if (how & 4) {
        std::unique_ptr<uint8_t[]> stranger(new uint8_t[16]);
        Check("RZMemFree", RZMemFree(0, stranger.get()));
    } else {
        Check("RZMemFree", RZMemFree(0, nullptr));
    }
}

void RequestImageInfo(Input& in, CallState& s) {
    // The captureless lambda fixes the last argument at 0 and converts to the three-argument
    // function pointer RecordCall expects.
    RecordCall<ImageInformation>("RZRequestImageInfo", in, s,
                                 [](uint32_t a, HDevice* h, ImageInformation** r) { return RZRequestImageInfo(a, h, r, 0); });
}

}  // namespace

bool IsPassThrough(uint8_t code) {
    // This uses the same modulo as RunServiceCall, so code 70 gives 70 % 38 = 32, a pass-through
    // call.
    const uint8_t call = code % kServiceCallCount;
    return call == 32 || call == 33;
}

void RunServiceCall(uint8_t code, Input& in, CallState& s) {
    // The code is taken modulo the call count, so code 40 runs case 2.
    switch (code % kServiceCallCount) {
    case 0: GetDeviceList(in, s); break;
    case 1: InitializeDeviceByName(in, s); break;
    case 2: RecordCall<DeviceAbility>("RZGetDeviceAbility", in, s, RZGetDeviceAbility); break;
    case 3: RecordCall<ButtonStatus>("RZReadPushButton", in, s, RZReadPushButton); break;
    case 4: SensorStatus(in, s); break;
    case 5: Check("RZReleasePaper", RZReleasePaper(0, &s.handle, in.Byte() % 4, in.Byte(), in.Byte() % 4)); break;
    case 6: SetHWProcess(in, s); break;
    case 7: SendImageInfo(in, s); break;
    case 8: Check("RZStartSend", RZStartSend(0, &s.handle)); break;
    case 9: SendImageData(in, s); break;
    case 10: Check("RZStopSend", RZStopSend(0, &s.handle)); break;
    case 11: Check("RZStopRead", RZStopRead(7, &s.handle)); break;
    case 12: ReadNVMData(in, s); break;
    case 13: WriteNVMData(in, s); break;
    case 14: Check("RZTestNVM", RZTestNVM(0, &s.handle)); break;
    case 15: InitializeNVM(in, s); break;
    case 16: RecordCall<ImprinterAbility>("RZGetImprinterAbility", in, s, RZGetImprinterAbility); break;
    case 17: SetImprinterParameter(in, s); break;
    case 18: GeneralOperation(in, s, 1); break;
    // Operation 2 is used seven times in eight; otherwise any byte is passed, 1 and 2 included.
    case 19: GeneralOperation(in, s, (in.Byte() & 7) ? 2 : in.Byte()); break;
    case 20: ReadNetworkValue(in, s); break;
    case 21: WriteNetworkValue(in, s); break;
    case 22: ReadJobInformation(in, s); break;
    case 23: WriteJobInformation(in, s); break;
    case 24: SendRawDataControl(in, s); break;
    case 25: Check("RZShadingCalibration", RZShadingCalibration(0, &s.handle, in.Byte())); break;
    case 26: ReadFlashRAMInfo(in, s); break;
    case 27: ReadRaw(in, s, true); break;
    case 28: CalibrationRun(in, s); break;
    case 29: Check("RZDoCalibrationData", RZDoCalibrationData(0, &s.handle)); break;
    case 30: SendControlRawData(in, s); break;
    case 31: ReadRaw(in, s, false); break;
    case 32: ScsiCommand(in, s); break;
    case 33: UsbBypass(in, s); break;
    case 34: MemFree(in, s); break;
    case 35: RequestImageInfo(in, s); break;
    case 36: Check("RZDeviceStatus", RZDeviceStatus(0, &s.handle)); break;
    case 37: Check("RZResetDevice", RZResetDevice(0, &s.handle)); break;
    }
}

void RunCallbackCall(uint8_t code, Input& in, CallState& s) {
    // What the callback contract refuses must not succeed from the callback thread (unless
    // another thread is stopping or restarting the driver, which the call then found down).
    const auto refused = [](const char* what, int32_t status) {
        // Success is reported only when no DriverChange is alive on any thread, because a refused
        // call made while the driver goes down may find no driver and answer as without one.
        if (status == 0 && g_driverChanges.load() == 0) {
            std::fprintf(stderr, "%s succeeded inside the image callback\n", what);
            abort();
        }
        Check(what, status);
    };
    // Case 0 makes no call. Cases 1 to 5 are refused calls, 6 to 8 are allowed job calls, and 9 to
    // 11 run a service call chosen by the next byte.
    switch (code % 12) {
    case 0: break;
    case 1: refused("RZStopScan", RZStopScan(7, &s.handle, in.Byte() & 1)); break;
    case 2: refused("RZStopJob", RZStopJob(7, &s.handle)); break;
    case 3: refused("RZTerminateDevice", RZTerminateDevice(0, &s.handle)); break;
    case 4: refused("RZTerminateDriver", RZTerminateDriver()); break;
    case 5: refused("RZInitializeDriver", RZInitializeDriver(1)); break;
    case 6: Check("RZStartJob", RZStartJob(0, &s.handle, 0, 0)); break;
    case 7: {
        // The settings are decoded from this call's own input bytes.
        ScanParameter p = ScanRecord(in);
        Check("RZSetParameter", RZSetParameter(0, &s.handle, &p));
        break;
    }
    case 8: {
        Heap table(256, in);
        // The table is always 256 bytes, matching the size argument.
        Check("RZSetGamma", RZSetGamma(0, &s.handle, table.get(), 256, 8, in.Byte() % 4, in.Byte() % 3));
        break;
    }
    default: {
        // Any device call but the pass-through (raw transfers wait for the scanner's answer
        // without the harness's nudge).
        const uint8_t call = in.Byte();
        // The selecting byte is consumed even when the pass-through call is skipped.
        if (!IsPassThrough(call)) RunServiceCall(call, in, s);
        break;
    }
    }
}

void RunRacingCall(uint8_t code, Input& in, CallState& s, bool withDriverStop) {
    switch (code % 6) {
    case 0:
    // Two codes in six end the device, so it is the most frequent racing call.
    case 1: Check("RZTerminateDevice", RZTerminateDevice(0, &s.handle)); break;
    case 2:
        if (withDriverStop) {
            // The count stays raised for the whole driver stop; when withDriverStop is false this
            // case ends the device instead.
            DriverChange change;
            Check("RZTerminateDriver", RZTerminateDriver());
        } else Check("RZTerminateDevice", RZTerminateDevice(0, &s.handle));
        break;
    case 3: {
        // A device call beside the main thread's, pass-through excluded (it has no lock).
        const uint8_t call = in.Byte();
        if (!IsPassThrough(call)) RunServiceCall(call, in, s);
        break;
    }
    // A cancel from a second thread while the main one drives the job.
    case 4: Check("RZStopScan", RZStopScan(7, &s.handle, in.Byte() & 1)); break;
    case 5: Check("RZStopJob", RZStopJob(7, &s.handle)); break;
    }
}

void FreeRecords(CallState& s) {
    // Statuses are not checked. Clearing the vector makes a second FreeRecords free nothing.
    for (void* r : s.records) RZMemFree(0, r);
    s.records.clear();
}

ScanParameter ScanRecord(Input& in) {
    static const uint16_t kRes[] = {300, 150, 200, 600};
    static const uint32_t kModes[] = {2, 4, 0, 1};
    static const uint16_t kMethods[] = {1, 4, 2, 1};
    ScanParameter p{};
    p.version = 200;
    p.Size = sizeof p;
    p.BaseRes = 300;
    // Bits 0 and 1 pick the mode, 2 and 3 the resolution, bit 4 an unbounded line count, bit 5 an
    // output form in the mode's top byte, and bits 6 and 7 the method.
    const uint8_t shape = in.Byte();
    const uint32_t mode = kModes[shape & 3];
    const uint16_t res = kRes[(shape >> 2) & 3];
    p.XRes = p.YRes = res;
    p.PixelNum = 8 * (1 + in.Byte() % 64);
    const uint8_t lines = in.Byte();
    p.LineNum = (shape & 0x10) ? -1 : int32_t(1 + lines);
    // Sizes are scaled to the 300 base resolution. Shape 0x05 gives mode 4 at 150 dpi; a pixel
    // byte of 7 gives 64 pixels, so Width = 64*300/150 = 128, BitsPerPixel 24 and BytesPerLine
    // 192.
    p.Width = p.PixelNum * 300 / res;
    // An unbounded page (LineNum -1) takes 300 lines for its length; a lines byte of 99 at 150 dpi
    // gives 100 lines and Length 200.
    p.Length = uint32_t(p.LineNum < 0 ? 300 : p.LineNum) * 300 / res;
    p.BitsPerPixel = mode == 4 ? 24 : (mode == 2 ? 8 : 1);
    // PixelNum is always a multiple of 8, so the 1-bit modes divide exactly.
    p.BytesPerLine = p.PixelNum * p.BitsPerPixel / 8;
    const uint32_t form = in.Byte() % 12;   // output forms, some refused at job start
    // The form, 0 to 11, sits in bits 24 to 27 of ScanMode when bit 5 of the shape is set.
    p.ScanMode = mode | ((shape & 0x20) ? form << 24 : 0);
    p.ScanMethod = kMethods[(shape >> 6) & 3];
    p.CtrlMode = in.Byte() & 3;
    p.Threshold = 128;
    const uint8_t job = in.Byte();
    // Bits 0 and 1 of the job byte give 0 to 3 pages.
    p.JobPages = job & 3;
    if (job & 0x04) p.CtrlMode |= 4;   // continuous
    if (job & 0x08) {
        p.CacheMode = 1;
        p.CacheSize = 1;
    }
    p.ExtParam0 = uint32_t((job >> 4) & 3) << 4;   // multi-feed policy
    if (job & 0x40) p.ExtParam0 |= 1u << 6;        // skew as a message
    if (job & 0x80) p.ExtParam0 |= 0x4000;          // imprinter pre-set
    return p;
}

}  // namespace apifuzz
