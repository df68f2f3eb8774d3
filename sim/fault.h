// Faults a test or a description file injects into a virtual scanner. A fault waits for
// its trigger (a command of the given operation and data type, optionally on one sheet),
// lets `skip` matching commands pass, then acts on the next `times` of them.
//
// Text form (description files, ParseFault):
//   KIND [op=NAME|0xNN] [type=0xNN] [sheet=N] [skip=N] [times=N|forever]
//        [phase=command|data|status] [bytes=N] [key=N] [asc=0xNN] [ascq=0xNN] [info=N] [id=0xNNNN]
// Kinds: stall, timeout, short, wrong-id-block, wrong-id-status, check, gone, busy,
//   multifeed, jam; and page-end events that replace how a page ends: eof, eos, blank,
//   eop-multifeed, zero-height; file-end (a good image READ inside a page ends a file with
//   its last byte, its sense facts counting the READ's bytes as the file; the page goes on
//   with the next READ; not with duplex kind 6, see FaultDuplexConflict). Operation names: sense, media, inquiry, reserve, release, window, read,
//   send, reset, any.
#pragma once
#include "sim/sim_export.h"
#include <cstdint>
#include <string>

namespace sim {
enum class FaultKind {
    Stall,          // the transfer of the chosen phase stalls
    Timeout,        // the scanner never answers the chosen phase
    ShortData,      // the data phase delivers only `bytes` (default half)
    WrongIdBlock,   // bytes 0-1 of the data block carry another control ID
    WrongIdStatus,  // bytes 0-1 of the status carry another control ID
    CheckCondition, // status 2 with the given sense
    Gone,           // the scanner drops off (at the command, within the data, before the status)
    Busy,           // the busy check answers "busy"; a command answers ASC 0x9000
    MultiFeed,      // check condition 0x8005 (READ data stays valid)
    PaperJam,       // check condition 0x8001; the sheet is lost
    EndOfFile,      // the page ends with 0x8022
    EndOfScan,      // the page ends with 0x8026
    BlankPage,      // the page ends with 0x8021
    EndOfPageMultiFeed,  // the page ends with 0x8016
    ZeroHeight,     // the page ends as it would, its sense reporting a height of 0
    FileEnd,        // a good image READ inside a page ends a file with its last byte (0x8022)
};

enum class FaultPhase { Default, Command, Data, Status };

struct Fault {
    FaultKind kind = FaultKind::CheckCondition;
    int op = -1;            // operation code, -1 any
    int dataType = -1;      // READ/SEND data type, -1 any
    int sheet = -1;         // feed number of the sheet, -1 any
    uint32_t skip = 0;      // matching commands let through first
    uint32_t times = 1;     // 0: for ever
    FaultPhase phase = FaultPhase::Default;
    int32_t bytes = -1;     // ShortData / Gone within data: bytes delivered (-1 half)
    uint8_t key = 0;        // CheckCondition sense
    uint16_t ascq = 0;
    uint32_t info = 0;
    int32_t id = -1;        // WrongId*: the ID to send (-1: the right one inverted); Busy: owner

    bool IsPageEnd() const {
        return kind == FaultKind::EndOfFile || kind == FaultKind::EndOfScan || kind == FaultKind::BlankPage ||
               kind == FaultKind::EndOfPageMultiFeed || kind == FaultKind::ZeroHeight;
    }
};

// False with a reason naming the bad word.
RZ_SIM_EXPORT bool ParseFault(const std::string& text, Fault* out, std::string* error);

// Null when a scanner of this duplex kind (its READ 0xB2 answer) can send the fault; else why
// it cannot. Kind 6 turns the sides at every end of file, so it has no end of file inside a
// page: a file-end there would cut the front page and lose the rear one.
RZ_SIM_EXPORT const char* FaultDuplexConflict(const Fault& fault, uint8_t duplexMode);
}  // namespace sim
