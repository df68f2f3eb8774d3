/*
 * Sends the scanner's commands through 12-byte templates stamped with the control ID, runs each
 * one through DoIo, and turns sense data into the object's last error and image facts. Every call
 * to IoLockStart allows at most one re-initialisation. SetWindow arms the multi-feed handling, and
 * FilterAfterIo then holds back a multi-feed reported before the sheet's first image read. Read
 * hands that held multi-feed to the image read: as its error, as a combined code, or beside the
 * read's end for TakeMultiFeedWithReadEnd. ReadImage reads the front side, then the rear, and
 * turns their merged end marks into one result.
 */
#include "device/io_object.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/byte_order.h"
#include "core/debug_print.h"
#include "core/status.h"
#include "device/read_end.h"
#include "device/sense_translation.h"

namespace {
// Template t gets kOpcodes[t] as its opcode, so this order is the template order.
constexpr uint8_t kOpcodes[] = {kOpRequestSense, kOpMediaCheck, kOpInquiry, kOpReserveUnit, kOpReleaseUnit,
                                kOpSetWindow,    kOpRead,       kOpSend,    kOpReset};
}  // namespace

IoObject::IoObject(uint16_t controlId) : m_wControlId(controlId) {
    DebugPrint(1, "=>IoObject::IoObject()");
    std::memset(&m_record, 0, sizeof m_record);
    std::memset(m_abSense, 0, sizeof m_abSense);
    std::memset(&m_facts, 0, sizeof m_facts);
    SetLinkText("Unknown");
    SetInterfaceText("Unknown");
    SetIOTimeout(0);
    // Each template has the opcode at byte 0, the control ID big-endian at bytes 1-2, and zeros
    // after. Each command later fills in its own bytes.
    for (int t = 0; t < kTplCount; ++t) {
        std::memset(m_abCmd[t], 0, 12);
        m_abCmd[t][0] = kOpcodes[t];
        m_abCmd[t][1] = uint8_t(m_wControlId >> 8);
        m_abCmd[t][2] = uint8_t(m_wControlId);
    }
    DebugPrint(1, "<=IoObject::IoObject()");
}

IoObject::~IoObject() {
    DebugPrint(1, "=>IoObject::~IoObject()");
    // Qualified calls run this class's versions, so the lock is released and closed.
    IoObject::IoLockEnd();
    IoObject::TerminateDevice();
    DebugPrint(1, "<=IoObject::~IoObject()");
}

void IoObject::SetLinkText(const char* text) { CopyRecordText(m_szLink, text); }
void IoObject::SetInterfaceText(const char* text) { CopyRecordText(m_szInterface, text); }

void IoObject::SetIOTimeout(int32_t seconds) {
    DebugPrint(1, "=>IoObject::SetIOTimeout()");
    m_lIOTimeout = seconds;
    DebugPrint(1, "  IO Timeout--> %d", seconds);
    DebugPrint(1, "<=IoObject::SetIOTimeout()");
}

void IoObject::GetLockName(const char* devicePath, char* name, size_t cap) {
    DebugPrint(1, "=>IoObject::GetLockName()");
    if (!name || cap == 0) return;
    // The escaped path follows a fixed prefix; a null path counts as empty.
    const std::string full = "Global\\RZDrv2006ACCESS" + EscapedLockText(devicePath ? devicePath : "");
    std::string out = full;
    if (out.size() + 1 > cap) {
        // Too long for the field: cut, and keep the whole path's identity in a hash.
        char hash[24];
        // For example, with cap 64 and an 80-character name, the hash text has 18 characters. keep
        // is 64 - 1 - 18 = 45, which gives 63 characters plus the terminator.
        std::snprintf(hash, sizeof hash, "_h%016llx", static_cast<unsigned long long>(LockTextHash(full.c_str())));
        const size_t keep = cap > std::strlen(hash) + 1 ? cap - 1 - std::strlen(hash) : 0;
        out = full.substr(0, keep) + hash;
        // When cap is too small for even the hash, the hash itself is cut to fit.
        if (out.size() + 1 > cap) out.resize(cap - 1);
    }
    std::memcpy(name, out.c_str(), out.size() + 1);
    DebugPrint(1, " GetLockName, Input=%s , Output=%s", devicePath ? devicePath : "", name);
    DebugPrint(1, "<=IoObject::GetLockName()");
}

bool IoObject::InitializeDevice(const DeviceRecord& record) {
    DebugPrint(1, "=>IoObject::InitializeDevice()");
    // Passing m_record itself would make memcpy copy onto its own bytes.
    if (&record != &m_record) std::memcpy(&m_record, &record, sizeof m_record);
    // The lock name is always terminated, whatever the record held.
    m_record.szLockName[sizeof m_record.szLockName - 1] = '\0';
    DebugPrint(1, " Try to create event (%s)", m_record.szLockName);
    if (!m_lock.Open(m_record.szLockName)) {
        // The device is there but cannot be locked (the lock's line says why): it stays
        // listed, and every lock attempt, so its opening, fails with RZ_ERR_SYSTEM.
        DebugPrint(1, " create fail Try to open event (%s)", m_record.szLockName);
        SetLastError(RZ_ERR_SYSTEM);
        IoObject::TerminateDevice();
    }
    DebugPrint(1, "<=IoObject::InitializeDevice() ret=%d", 1);
    return true;
}

bool IoObject::TerminateDevice() {
    DebugPrint(1, "=>IoObject::TerminateDevice()");
    IoObject::IoLockEnd();
    m_lock.Close();
    DebugPrint(1, "<=IoObject::TerminateDevice()");
    return true;
}

bool IoObject::CheckDevice() {
    DebugPrint(1, "=>IoObject::CheckDevice()");
    DebugPrint(1, "<=IoObject::CheckDevice()");
    return true;
}

// Takes the lock; with allowReinit, one re-initialisation when there is no lock or the
// device check fails. *acquired tells whether this call holds the lock.
bool IoObject::LockStartOnce(bool allowReinit, bool* acquired) {
    const bool hadLock = m_lock.IsOpen();
    if (hadLock) {
        // Outcomes other than Acquired and GaveUp become a lock timeout.
        const DeviceLock::Outcome outcome = m_lock.Acquire(LockWaitBudgetMs());
        if (outcome != DeviceLock::Outcome::Acquired) {
            // A wait that gave up to a job leaves the command layer's error alone: it is
            // the job's.
            if (outcome != DeviceLock::Outcome::GaveUp) SetLastError(RZ_ERR_LOCK_TIMEOUT);
            return false;
        }
        *acquired = true;
        // Cleared only once the lock is held: another caller may hold it and set its own.
        SetLastError(0);
        if (CheckDevice()) return true;
        // A failed device check drops the lock this call took and closes it, so the
        // re-initialisation below starts with no lock.
        IoLockEnd();
        *acquired = false;
        TerminateDevice();
    }
    if (!allowReinit) {
        // The caller always sees a nonzero error on failure.
        if (GetLastError() == 0) SetLastError(RZ_ERR_SYSTEM);
        return false;
    }
    // When the lock existed but the check failed, the error the check left is kept.
    if (!hadLock) SetLastError(0);
    DeviceRecord kept = m_record;
    if (!InitializeDevice(kept)) {
        if (GetLastError() == 0) SetLastError(RZ_ERR_SYSTEM);
        return false;
    }
    // The second pass may not re-initialise again, so one IoLockStart does at most one
    // re-initialisation.
    return LockStartOnce(false, acquired);
}

bool IoObject::IoLockStart() {
    DebugPrint(1, "=>IoObject::IoLockStart()");
    bool acquired = false;
    bool ok = LockStartOnce(true, &acquired);
    // Undo only what this call took: a lock held by another caller stays held.
    if (!ok && acquired) IoLockEnd();
    DebugPrint(1, "<=IoObject::IoLockStart() ret=%d", ok ? 1 : 0);
    return ok;
}

bool IoObject::IoLockEnd() {
    DebugPrint(1, "=>IoObject::IoLockEnd()");
    m_lock.Release();
    DebugPrint(1, "<=IoObject::IoLockEnd()");
    return true;
}

bool IoObject::RequestSense(uint8_t argument) {
    uint8_t* cmd = Cmd(kTplRequestSense);
    // Byte 10 is the reply length and byte 11 the argument. The reply lands in m_abSense for
    // ProcessSense.
    cmd[10] = uint8_t(kSenseLength);
    cmd[11] = argument;
    if (!DoIo(cmd, m_abSense, kSenseLength, 0)) return false;
    return ProcessSense();
}

bool IoObject::ProcessSense() {
    DebugPrint(1, "=>IoObject::ProcessSense() ");
    const uint8_t* s = m_abSense;
    uint16_t ascAscq = 0;
    if (SenseResponseCodeValid(s[4])) {
        ascAscq = uint16_t((s[7] << 8) | s[8]);
        // The sense key gives the code unless ASC/ASCQ is neither 0x0000 nor 0x0006. For example,
        // 0x0006 keeps the key's code.
        int32_t code = TranslateSenseKey(s[5] & 0x0F);
        if (ascAscq != 0x0000 && ascAscq != 0x0006) code = TranslateAscAscq(ascAscq);
        SetLastError(code);
    } else {
        // Sense that cannot be read is a failure, never success nor an earlier code.
        SetLastError(RZ_ERR_OTHER);
    }
    bool ok;
    // Facts are taken only with a nonzero error. They are big-endian fields from byte 9 to byte
    // 40, and ReadImage later uses dwSenseInfo from them as a side's byte count. A zero error
    // clears them.
    if (GetLastError() != 0) {
        m_facts.dwSenseInfo = LoadBE32(s + 9);
        m_facts.dwImageWidth = LoadBE32(s + 19);
        m_facts.dwImageHeight = LoadBE32(s + 23);
        m_facts.dwImageSize = LoadBE32(s + 27);
        m_facts.wImageJPEGDRI = LoadBE16(s + 31);
        m_facts.dwBytesPerLine = LoadBE32(s + 33);
        m_facts.dwImageScanMode = LoadBE32(s + 37);
        ok = false;
    } else {
        std::memset(&m_facts, 0, sizeof m_facts);
        ok = true;
    }
    int32_t err = GetLastError();
    DebugPrint(1, "FW Sense data -- ASC & ASCQ=%x sense errorcode=%d, LLD long-error=%i", ascAscq, s[4], err);
    // The image facts are logged only for the page, file and scan end events.
    if (err == RZ_EVENT_END_OF_PAGE || err == RZ_EVENT_END_OF_FILE || err == RZ_EVENT_END_OF_SCAN) {
        DebugPrint(1, "FW -- dwSenseInfo = %d", m_facts.dwSenseInfo);
        DebugPrint(1, "FW -- dwImageSize = %d", m_facts.dwImageSize);
        DebugPrint(1, "FW -- dwImageWidth = %d", m_facts.dwImageWidth);
        DebugPrint(1, "FW -- dwImageHeight = %d", m_facts.dwImageHeight);
        DebugPrint(1, "FW -- wImageJPEGDRI = %d", m_facts.wImageJPEGDRI);
        DebugPrint(1, "FW -- dwImageScanMode = 0x%04x", m_facts.dwImageScanMode);
    }
    DebugPrint(1, "<=IoObject::ProcessSense() Ret=%d", ok ? 1 : 0);
    return ok;
}

bool IoObject::MediaCheck(uint8_t* buffer, uint32_t length, uint8_t direction) {
    uint8_t* cmd = Cmd(kTplMediaCheck);
    cmd[9] = direction;
    // The length goes in as one byte; the direction decides whether the buffer is sent or filled.
    cmd[10] = uint8_t(length);
    if (direction == kMediaCheckToDevice) return DoIo(cmd, buffer, 0, length);
    return DoIo(cmd, buffer, length, 0);
}

bool IoObject::Inquiry(uint8_t* buffer, uint32_t length, uint8_t page) {
    DebugPrint(1, "=>IoObject::Inquiry()");
    bool ok = false;
    if (!buffer || length < 5) {
        // The head alone is 5 bytes; a smaller buffer would be overrun.
        SetLastError(RZ_ERR_PARAMETER);
    } else {
        uint8_t* cmd = Cmd(kTplInquiry);
        cmd[4] = page;
        cmd[10] = 5;
        // The 5-byte head is read first for the announced length at bytes 3-4. The second read
        // takes the smaller of that and the buffer: with a 96-byte buffer, an announced 36 reads
        // 36 and an announced 200 reads 96.
        ok = DoIo(cmd, buffer, 5, 0);
        if (ok) {
            uint32_t announced = LoadBE16(buffer + 3);
            uint32_t n = std::min(length, announced);
            cmd[10] = uint8_t(n);
            ok = DoIo(cmd, buffer, n, 0);
            if (ok) {
                DebugPrint(1, "Dump Inquiry  --  Version = %d", buffer[2]);
                DebugHexDump(1, buffer, n);
            }
        }
    }
    DebugPrint(1, "<=IoObject::Inquiry() Ret=%d", ok ? 1 : 0);
    return ok;
}

bool IoObject::StandardInquiry(uint8_t* buffer, uint32_t length) { return Inquiry(buffer, length, 0); }

bool IoObject::ReserveUnit(uint8_t argument) {
    uint8_t* cmd = Cmd(kTplReserve);
    cmd[11] = argument;
    return DoIo(cmd, nullptr, 0, 0);
}

bool IoObject::ReleaseUnit(uint8_t argument) {
    uint8_t* cmd = Cmd(kTplRelease);
    cmd[11] = argument;
    bool ok = DoIo(cmd, nullptr, 0, 0);
    // Setting this flag again lets FilterAfterIo hold back a multi-feed before the next sheet's
    // first image read.
    m_bBeforeFirstRead = true;
    return ok;
}

bool IoObject::SetWindow(uint8_t* descriptor, uint32_t length) {
    // Armed only when the descriptor has at least 63 bytes and bit 3 of byte 62 is clear. The
    // length then goes into bytes 8-10 as a 24-bit value.
    m_bMultiFeedArmed = descriptor && length >= 63 && (descriptor[62] & 0x08) == 0;
    m_bMultiFeedWithReadEnd = false;
    uint8_t* cmd = Cmd(kTplSetWindow);
    cmd[8] = uint8_t(length >> 16);
    cmd[9] = uint8_t(length >> 8);
    cmd[10] = uint8_t(length);
    bool ok = DoIo(cmd, descriptor, 0, length);
    m_bBeforeFirstRead = true;
    return ok;
}

bool IoObject::Read(uint8_t* buffer, uint32_t length, uint16_t dataType) {
    // Data type 0 is the image read. Clearing the flag first makes FilterAfterIo's test fail from
    // here on, so a multi-feed reported by this read is not held back.
    if (dataType == 0) m_bBeforeFirstRead = false;
    uint8_t* cmd = Cmd(kTplRead);
    // The data type goes big-endian at bytes 3-4, and the length at bytes 7-10.
    StoreBE16(cmd + 3, dataType);
    StoreBE32(cmd + 7, length);   // transfer length
    bool ok = DoIo(cmd, buffer, length, 0);
    // An end of file leaves the sheet's reads going on (its rear side may follow): the held
    // multi-feed waits for the next of them.
    if (dataType == 0 && m_bMultiFeedArmed && m_bMultiFeedPending && (ok || GetLastError() != RZ_EVENT_END_OF_FILE)) {
        // The multi-feed held back before this sheet's first image read goes with that read,
        // also when the read ends the page or reports a multi-feed itself; it is never left
        // for a later sheet or job.
        m_bMultiFeedPending = false;
        const int32_t err = GetLastError();
        // A successful read is turned into a failure carrying the held multi-feed.
        if (ok) {
            SetLastError(RZ_MSG_MULTI_FEED);
            return false;
        }
        // An end of page and the multi-feed share one compound code.
        if (err == RZ_EVENT_END_OF_PAGE) {
            SetLastError(rz::kCompoundEopMultiFeed);
        } else if (err == RZ_MSG_BLANK_PAGE || err == RZ_EVENT_END_OF_SCAN) {
            // No code tells both: the read keeps its end, and the caller takes the multi-feed
            // beside it (TakeMultiFeedWithReadEnd).
            DebugPrint(1, " IoObject::Read() held multifeed goes with the read's end %d", err);
            m_bMultiFeedWithReadEnd = true;
        } else if (err != RZ_MSG_MULTI_FEED && err != rz::kCompoundEopMultiFeed) {
            DebugPrint(1, " IoObject::Read() held multifeed goes with the sheet's error %d", err);
        }
    }
    return ok;
}

// Returns the held state once and clears it, so a second call returns false.
bool IoObject::TakeMultiFeedWithReadEnd() {
    const bool held = m_bMultiFeedWithReadEnd;
    m_bMultiFeedWithReadEnd = false;
    return held;
}

// Same command layout as Read, with the buffer going to the device.
bool IoObject::Send(uint8_t* buffer, uint32_t length, uint16_t dataType) {
    uint8_t* cmd = Cmd(kTplSend);
    StoreBE16(cmd + 3, dataType);
    StoreBE32(cmd + 7, length);   // transfer length
    return DoIo(cmd, buffer, 0, length);
}

bool IoObject::CommandFF() { return DoIo(Cmd(kTplReset), nullptr, 0, 0); }

// These base hooks change nothing, and DoIoPass always reports success.
bool IoObject::DoIoPass(int, uint8_t*, uint32_t, uint32_t*, int32_t) { return true; }

void IoObject::FilterBeforeIo(const uint8_t*, uint8_t*, uint32_t, uint32_t) {}

void IoObject::FilterAfterIo(const uint8_t*, uint8_t*, uint32_t, uint32_t, bool* result) {
    // A pending multi-feed is held back only once. A second multi-feed before the first image read
    // keeps its error.
    if (m_bBeforeFirstRead && m_bMultiFeedArmed && !m_bMultiFeedPending && !*result &&
        GetLastError() == RZ_MSG_MULTI_FEED) {
        m_bMultiFeedPending = true;
        SetLastError(0);
        *result = true;
        DebugPrint(1, " IoObject::FilterAfterIo() ==> Multifeed before 1st read image, store multifeed event and reset error");
    }
}

bool IoObject::GetButtonStatus(uint8_t*) {
    // The base object has no button status: it always fails with RZ_ERR_OTHER.
    SetLastError(RZ_ERR_OTHER);
    return false;
}

bool IoObject::PrepareReadImage() {
    DebugPrint(1, "=>IoObject::PrepareReadImage()");
    DebugPrint(1, "<=IoObject::PrepareReadImage()");
    return true;
}

bool IoObject::FinishReadImage() {
    DebugPrint(1, "=>IoObject::FinishReadImage()");
    DebugPrint(1, "<=IoObject::FinishReadImage()");
    return true;
}

namespace {
// failed marks an end that is not kept. count is the side's valid bytes, and error is the code
// that failed it.
struct SideResult {
    bool failed = false;
    ReadEndMarks marks{};
    uint32_t count = 0;
    int32_t error = 0;
};

// Merges the marks: each mark is set when either side has it.
ReadEndMarks Together(const ReadEndMarks& a, const ReadEndMarks& b) {
    return {a.eop || b.eop, a.blank || b.blank, a.eos || b.eos, a.eof || b.eof, a.multiFeed || b.multiFeed};
}
}  // namespace

bool IoObject::ReadImage(void*, uint8_t* front, uint8_t* rear, uint32_t size, uint16_t dataType,
                         uint32_t* outSize) {
    DebugPrint(1, "=>IoObject::ReadImage()");
    DebugPrint(1, "Front=%x Rear=%x type=%d Read size=%d", unsigned(reinterpret_cast<uintptr_t>(front)),
               unsigned(reinterpret_cast<uintptr_t>(rear)), dataType, size);
    if (outSize) *outSize = size;

    // One side's read; the sense facts are taken at once, the next read overwrites them.
    auto readSide = [&](uint8_t* buf, bool isFront, ReadSideFacts* facts) {
        SideResult r;
        // A successful read counts the full requested size as valid.
        r.count = size;
        facts->read = true;
        facts->valid = size;
        if (Read(buf, size, dataType)) return r;
        const int32_t err = GetLastError();
        const ReadEndRow& end = ReadEndOf(err);
        facts->marks = end.marks;
        // Rows that name a sense item take the count from dwSenseInfo, capped at the requested
        // size. For example, a size of 4096 with 5000 reported gives 4096.
        if (end.senseName) {
            r.count = m_facts.dwSenseInfo;
            if (r.count > size) {
                DebugPrint(1, "IoObject::ReadImage() detect error : %s %s size=%d exceed transfer size, change to %d",
                           isFront ? "Front" : "Rear", end.senseName, r.count, size);
                r.count = size;
            }
            facts->valid = r.count;
        }
        bool kept = false;
        // The row decides whether its end is an outcome the read can carry. A WhenArmed end is
        // kept only with the multi-feed armed.
        switch (end.kept) {
        case ReadEndKept::Always: kept = true; break;
        case ReadEndKept::WhenArmed: kept = m_bMultiFeedArmed; break;
        case ReadEndKept::Never: kept = false; break;
        }
        if (!kept) {
            r.failed = facts->failed = true;
            r.error = err;
            return r;
        }
        r.marks = end.marks;
        return r;
    };

    // The facts are reset per call, so a side that was not read keeps read false.
    m_sides = ReadSidesFacts{};
    SideResult f, b;
    if (front) f = readSide(front, true, &m_sides.front);
    // The rear is read only when there is no front, or the front did not fail.
    if (rear && (!front || !f.failed)) b = readSide(rear, false, &m_sides.rear);

    bool ok;
    // The front's count is reported when there is a front; otherwise the rear's count is.
    uint32_t out = front ? f.count : b.count;
    if (f.failed || b.failed) {
        out = 0;
        DebugPrint(1, "IoObject::ReadImage() Error Code Front=%d, Rear=%d", f.error, b.error);
        // When both sides failed, the front's error is the one reported.
        SetLastError(f.failed ? f.error : b.error);
        ok = false;
    } else {
        // Mismatched page ends between the sides are only logged; they do not change the result.
        const ReadEndRow& end = ReadEndOfMarks(Together(f.marks, b.marks));
        if (end.marks.eop && front && rear) {
            if (f.marks.eop != b.marks.eop)
                DebugPrint(1, "IoObject::ReadImage() detect error : Front EOP=%d RearEOP=%d, not both page have EOP",
                           f.marks.eop ? 1 : 0, b.marks.eop ? 1 : 0);
            else if (f.count != b.count)
                DebugPrint(1,
                           "IoObject::ReadImage() detect error : Front EOP size=%d RearEOP size=%d, both page does "
                           "different EOP size",
                           f.count, b.count);
        }
        // Any end other than None returns false with that row's code, while out keeps the valid
        // byte count.
        ok = end.end == ReadEnd::None;
        if (!ok) SetLastError(end.code);
    }
    if (outSize) *outSize = out;
    DebugPrint(1, "<=IoObject::ReadImage() ret=%d", ok ? 1 : 0);
    return ok;
}
