// The rows of the end-to-end fault table: every virtual-scanner fault that ends or breaks a
// page, on a chosen sheet (first, middle, last, or a duplex sheet's rear side), on the raw
// and the JPEG road, in batch, page-mode, continuous and JobPages jobs, for one-sided,
// rear-only and the duplex kinds 0, 4, 6 and 7. Page mode and continuous scanning take
// every fault at every position on both roads; batch and JobPages jobs a pairwise cover.
#pragma once
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace faulttable {

// Check: a check condition on a READ that is a plain failure; Skew: one that reports a skew
// (an error with the job's default ExtParam0).
enum class Fault {
    Eof, Eos, Blank, EopMultiFeed, ZeroHeight, FileEnd, MultiFeed, Jam, Check, Skew, Short, Gone, Timeout
};
constexpr Fault kFaults[] = {Fault::Eof,     Fault::Eos,       Fault::Blank, Fault::EopMultiFeed, Fault::ZeroHeight,
                             Fault::FileEnd, Fault::MultiFeed, Fault::Jam,   Fault::Check,        Fault::Skew,
                             Fault::Short,   Fault::Gone,      Fault::Timeout};
constexpr int kFaultCount = int(sizeof kFaults / sizeof kFaults[0]);
enum class Position { First, Middle, Last, Rear };
enum class Road { Raw, Jpeg };
enum class Mode { Batch, Page, Continuous, JobPages };
// The side layout of the job: one-sided, the rear sides alone, or a duplex kind.
enum class Kind { Simplex, RearOnly, K0, K4, K6, K7 };
constexpr Kind kKinds[] = {Kind::Simplex, Kind::RearOnly, Kind::K0, Kind::K4, Kind::K6, Kind::K7};

// Sheets in the feeder. Pages of 301 lines end inside a READ, as paper does; 1024 pixels
// wide, a raw side takes more than one of the scanner's READs (two in gray, four in colour),
// so that a READ fault can cut a side in its middle.
constexpr uint32_t kSheets = 4, kPixels = 1024, kLines = 301;

struct Row {
    Fault fault;
    Position position;
    Road road;
    Mode mode;
    Kind kind;
    bool colour = false;
    uint32_t jobPages = 0;
};

inline const char* Name(Fault f) {
    static const char* const n[] = {"eof",   "eos", "blank", "eop_multifeed", "zero_height", "file_end", "multifeed",
                                    "jam",   "check", "skew", "short",        "gone",        "timeout"};
    return n[int(f)];
}
inline const char* Name(Position p) {
    static const char* const n[] = {"first", "middle", "last", "rear"};
    return n[int(p)];
}
inline const char* Name(Road r) { return r == Road::Raw ? "raw" : "jpeg"; }
inline const char* Name(Mode m) {
    static const char* const n[] = {"batch", "page", "cont", "jobpages"};
    return n[int(m)];
}
inline const char* Name(Kind k) {
    static const char* const n[] = {"simplex", "rearonly", "k0", "k4", "k6", "k7"};
    return n[int(k)];
}

inline bool Duplex(Kind k) { return k != Kind::Simplex && k != Kind::RearOnly; }
// Sheets with two sides in the paper folder: duplex and rear-only jobs.
inline bool TwoSidedPaper(Kind k) { return k != Kind::Simplex; }
inline uint32_t SidesPerSheet(Kind k) { return Duplex(k) ? 2 : 1; }
inline int DuplexKindNumber(Kind k) {
    switch (k) {
    case Kind::K0: return 0;
    case Kind::K4: return 4;
    case Kind::K6: return 6;
    case Kind::K7: return 7;
    default: return -1;
    }
}
inline uint16_t ScanMethod(Kind k) { return k == Kind::Simplex ? 1 : k == Kind::RearOnly ? 5 : 4; }
inline uint16_t CtrlMode(Mode m) { return m == Mode::Page ? 1 : m == Mode::Continuous ? 4 : 0; }

// Forms the driver refuses at the job's start: continuous duplex of every kind, and the
// scanner's JPEG with a duplex kind whose rear side has no packets of its own (0 to 3).
inline bool Refused(const Row& r) {
    return (r.mode == Mode::Continuous && Duplex(r.kind)) || (r.road == Road::Jpeg && r.kind == Kind::K0);
}
inline bool PageEndFault(Fault f) {
    return f == Fault::Eof || f == Fault::Eos || f == Fault::Blank || f == Fault::EopMultiFeed ||
           f == Fault::ZeroHeight;
}

inline std::string RowName(const Row& r) {
    std::string n = std::string(Name(r.fault)) + "_" + Name(r.position) + "_" + Name(r.road) + "_" + Name(r.mode) +
                    "_" + Name(r.kind);
    if (r.colour) n += "_colour";
    return n;
}

inline void PrintTo(const Row& r, std::ostream* os) { *os << RowName(r); }

// Sheet number (feed order from 0) the row's fault hits. The rear side is that of another
// middle sheet (sheets follow it); in a JobPages job the last sheet and the rear side are the
// job's last page's.
inline uint32_t FaultSheet(const Row& r) {
    if (r.position == Position::First) return 0;
    if (r.position == Position::Middle) return 1;
    if (r.mode == Mode::JobPages) return (r.jobPages - 1) / SidesPerSheet(r.kind);
    return r.position == Position::Rear ? 2 : kSheets - 1;
}

// A time-out, and a short data phase (the driver reads on for the bytes it lacks), wait for
// the driver's 30 s transfer time-out: these rows are few (AddWaitingRows).
inline bool WaitsForTimeOut(Fault f) { return f == Fault::Timeout || f == Fault::Short; }

// Page mode: every fault at every position on both roads (but the waiting ones). Per fault,
// the six one-side positions (first, middle, last x raw, JPEG) take the six kinds, rotated
// from fault to fault (kind 0 only on the raw road, whose JPEG form is refused); the rear
// side comes with every duplex kind on each road.
inline void AddPageModeRows(std::vector<Row>* rows) {
    for (int i = 0; i < kFaultCount; ++i) {
        if (WaitsForTimeOut(kFaults[i])) continue;
        Kind slot[6];
        for (int t = 0; t < 6; ++t) slot[t] = kKinds[(t + i) % 6];
        for (int t = 1; t < 6; t += 2)
            if (slot[t] == Kind::K0) std::swap(slot[t], slot[t - 1]);
        for (int t = 0; t < 6; ++t) {
            const Position p = Position(t / 2);
            const Road road = t % 2 ? Road::Jpeg : Road::Raw;
            rows->push_back({kFaults[i], p, road, Mode::Page, slot[t], (i + t) % 3 == 0});
        }
        for (Kind k : {Kind::K0, Kind::K4, Kind::K6, Kind::K7})
            for (Road road : {Road::Raw, Road::Jpeg})
                if (!(k == Kind::K0 && road == Road::Jpeg))
                    rows->push_back(
                        {kFaults[i], Position::Rear, road, Mode::Page, k, (i + int(k) + int(road)) % 3 == 1});
    }
}

// Continuous scanning of one side: every fault at every sheet on both roads, front sides and
// rear sides alone taking turns.
inline void AddContinuousRows(std::vector<Row>* rows) {
    for (int i = 0; i < kFaultCount; ++i)
        for (int p = 0; p < 3 && !WaitsForTimeOut(kFaults[i]); ++p)
            for (int road = 0; road < 2; ++road) {
                const Kind kind = (i + p + road) % 2 ? Kind::RearOnly : Kind::Simplex;
                rows->push_back({kFaults[i], Position(p), Road(road), Mode::Continuous, kind, (i + p) % 3 == 2});
            }
}

// Batch and JobPages jobs: each fault meets each kind once per mode, positions and roads
// turning so that every (fault, position), (kind, position) and (road, fault, kind) pair
// comes.
inline void AddPairwiseRows(Mode mode, std::vector<Row>* rows) {
    const int shift = mode == Mode::JobPages ? 1 : 0;
    for (int i = 0; i < kFaultCount; ++i)
        for (int j = 0; j < 6 && !WaitsForTimeOut(kFaults[i]); ++j) {
            const Kind kind = kKinds[j];
            const int positions = Duplex(kind) ? 4 : 3;
            Row r{kFaults[i], Position((i + j + shift) % positions),
                  kind == Kind::K0 || (i + j + shift) % 2 ? Road::Raw : Road::Jpeg, mode, kind,
                  (i + 2 * j + shift) % 3 == 0};
            // One-sided jobs of 3 pages; duplex ones of 3 (ending after a front page) or 4, and
            // of 4 where the fault hits the rear side, which must be a page of the job.
            if (mode == Mode::JobPages)
                r.jobPages = !Duplex(kind) ? 3 : r.position == Position::Rear ? 4 : 3 + (i + j) % 2;
            rows->push_back(r);
        }
}

// The faults that wait 30 s: a cover in which every position, road, mode and kind comes.
inline void AddWaitingRows(std::vector<Row>* rows) {
    for (Fault f : {Fault::Timeout, Fault::Short}) {
        const bool c = f == Fault::Short;   // the two faults take the colour in turn
        rows->push_back({f, Position::First, Road::Raw, Mode::Page, Kind::Simplex, c});
        rows->push_back({f, Position::Middle, Road::Jpeg, Mode::Page, Kind::K4, !c});
        rows->push_back({f, Position::Rear, Road::Jpeg, Mode::Page, Kind::K7, c});
        rows->push_back({f, Position::Rear, Road::Raw, Mode::JobPages, Kind::K6, !c, 4});
        rows->push_back({f, Position::Middle, Road::Raw, Mode::Batch, Kind::K0, c});
        rows->push_back({f, Position::Last, Road::Jpeg, Mode::Batch, Kind::RearOnly, !c});
        rows->push_back({f, Position::Middle, Road::Raw, Mode::Continuous, Kind::Simplex, c});
        rows->push_back({f, Position::First, Road::Jpeg, Mode::Continuous, Kind::RearOnly, !c});
        rows->push_back({f, Position::Last, Road::Raw, Mode::Continuous, Kind::Simplex, !c});
    }
}

// Forms refused at the start: a few rows check the refusal (no sheet fed).
inline void AddRefusedRows(std::vector<Row>* rows) {
    rows->push_back({Fault::Jam, Position::First, Road::Raw, Mode::Continuous, Kind::K0});
    rows->push_back({Fault::Jam, Position::First, Road::Jpeg, Mode::Continuous, Kind::K4});
    rows->push_back({Fault::Jam, Position::First, Road::Raw, Mode::Continuous, Kind::K6});
    rows->push_back({Fault::Jam, Position::First, Road::Jpeg, Mode::Continuous, Kind::K7, true});
    rows->push_back({Fault::Eos, Position::First, Road::Jpeg, Mode::Page, Kind::K0});
    rows->push_back({Fault::Eos, Position::First, Road::Jpeg, Mode::Batch, Kind::K0, true});
}

// Rows outside the rule below that once found a fault of their own (a page short or empty
// with success, a sheet lost unanswered): they run under the sanitizers too.
inline bool FoundAFaultOnce(const Row& r) {
    static const char* const kNames[] = {
        "eos_first_jpeg_page_rearonly",      "eos_first_raw_jobpages_rearonly", "eos_middle_raw_batch_k6_colour",
        "multifeed_last_raw_page_k6",        "multifeed_last_jpeg_batch_k6",    "zero_height_first_jpeg_batch_k6_colour",
        "zero_height_middle_jpeg_batch_simplex", "eos_last_jpeg_jobpages_simplex", "eos_middle_raw_jobpages_k4",
        "eos_last_jpeg_cont_simplex",        "file_end_middle_raw_jobpages_k4_colour",
    };
    const std::string name = RowName(r);
    for (const char* n : kNames)
        if (name == n) return true;
    return false;
}

// The sanitizer builds run a cut: every fault on both roads on a middle sheet in page mode
// and in continuous scanning, and on the rear side of kinds 0 and 7 in page mode; the
// refused forms; and the rows that once found a fault of their own.
inline bool InSanitizerCut(const Row& r) {
    if (Refused(r) || FoundAFaultOnce(r)) return true;
    if (r.position == Position::Middle) return r.mode == Mode::Page || r.mode == Mode::Continuous;
    return r.position == Position::Rear && r.mode == Mode::Page && (r.kind == Kind::K0 || r.kind == Kind::K7);
}

inline std::vector<Row> AllRows() {
    std::vector<Row> rows;
    AddPageModeRows(&rows);
    AddContinuousRows(&rows);
    AddPairwiseRows(Mode::Batch, &rows);
    AddPairwiseRows(Mode::JobPages, &rows);
    AddWaitingRows(&rows);
    AddRefusedRows(&rows);
    // Kind 6 turns the sides at every end of file: a file that ends inside a page is no
    // form that kind can carry.
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [](const Row& r) { return r.fault == Fault::FileEnd && r.kind == Kind::K6; }),
               rows.end());
    return rows;
}

}  // namespace faulttable
