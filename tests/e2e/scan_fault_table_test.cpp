// The fault table: every virtual-scanner fault that ends or breaks a page, on the first, a
// middle and the last sheet and on a duplex sheet's rear side, on the raw and the JPEG road,
// in batch, page-mode, continuous and JobPages jobs, one-sided, rear-only and duplex kinds 0,
// 4, 6 and 7 (rows: fault_table_rows.h). Each row runs a job as an application does and
// holds the driver to the rules every road must keep (judged in fault_table_check.h):
//   - nothing hangs: every page ends with its end, a status or the error form;
//   - a page handed over with success is its paper (raw: every byte; JPEG: its size and
//     close to its paper, not to its neighbours') and has its end of page or of scan;
//   - every sheet the scanner fed arrives as its pages or is answered: by its own page's
//     failure, or else by -2010 from the call that ends the job; and no call returns -2010
//     when nothing needs it;
//   - a job of JobPages N feeds no sheet past its N-th page;
//   - a second job on the device starts with the sheet after the last one fed;
//   - a message the scanner sent with a page (blank, multiple feed) rides on that page.
// Rows whose fault waits for the driver's 30 s transfer time-out (time-out, short data) run
// in the normal build only; the sanitizer builds run a cut of the table (InSanitizerCut:
// every other fault on both roads on a middle sheet in page mode and continuous scanning and
// on the rear side of kinds 0 and 7, and the refused forms). FAULT_TABLE_REPORT=1
// prints each row's pages, =2 the driver's trace too; a failed row prints them and a line
// "FAULT-TABLE <row> FAILED: <symptoms>".
#include "scan_e2e_fixture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "fault_table_check.h"
#include "fault_table_rows.h"
#include "paper_pages.h"
#include "sim/virtual_scanner.h"
#include "support/resident_set.h"

using namespace scane2e;
using namespace faulttable;

namespace {

const std::string kJpegRoad = "\"LLDScanRealRaw\"=dword:00000000\r\n";
const std::string kTraced = "\"DEBUGLEVEL\"=dword:00000001\r\n\"BUFFERED_LOG\"=dword:00000000\r\n";
constexpr const char* kDropLine = "EndJob dropped ";
// Blocks smaller than a page: a page comes in several callbacks.
constexpr uint32_t kBlockSize = 32768;
// Check conditions on a READ: a plain failure (hardware error), and a skew.
constexpr const char* kCheckSense = "key=4 asc=0x44 ascq=0x00";
constexpr const char* kSkewSense = "key=3 asc=0x80 ascq=0x1c";
// The driver reads a raw side of these pages 85 lines at a time (its read size for lines of
// 1024 or 3072 bytes): four READs a side.
constexpr uint32_t kLinesPerRead = 85;

uint32_t Channels(const Row& r) { return r.colour ? 3 : 1; }
bool Sanitized() { return rztest::UnderSanitizer(); }

// READs of one side in a page scan (the JPEG road sends a side in one READ).
uint32_t ReadsPerSide(const Row& r) { return r.road == Road::Jpeg ? 1 : (kLines + kLinesPerRead - 1) / kLinesPerRead; }

// The fault line of the scanner's description. Page ends hit the side's end (the rear's is
// the sheet's second end). READ faults hit a raw side's second READ (its last one on the
// last sheet), so that part of the side came before: kinds 0 and 7 alternate READs of the
// two sides, kinds 4 and 6 send the whole front first. In a continuous scan they hit a
// sheet's first READ of its own (its start came with the READ that ended the page before),
// and on the JPEG road the side's one READ.
std::string FaultText(const Row& r) {
    static const char* const kText[] = {"eof",   "eos",   "blank", "eop-multifeed", "zero-height",
                                        "file-end", "multifeed", "jam", "check", "check",
                                        "short", "gone",  "timeout"};
    const bool rear = r.position == Position::Rear;
    std::string text = std::string(kText[int(r.fault)]) + " sheet=" + std::to_string(FaultSheet(r));
    if (PageEndFault(r.fault)) return text + (rear ? " skip=1" : "");
    const uint32_t reads = ReadsPerSide(r);
    uint32_t within = 0;
    if (r.mode != Mode::Continuous && reads > 1) within = r.position == Position::Last ? reads - 1 : 1;
    uint32_t skip = within;
    if (r.kind == Kind::K0 || r.kind == Kind::K7) skip = 2 * within + (rear ? 1 : 0);
    else if (rear) skip = reads + within;
    text += " op=read type=0 skip=" + std::to_string(skip);
    if (r.fault == Fault::Check) text += std::string(" ") + kCheckSense;
    if (r.fault == Fault::Skew) text += std::string(" ") + kSkewSense;
    if (r.fault == Fault::Gone) text += " phase=data";
    return text;
}

std::string Description(const Row& r, const std::string& paperDir) {
    std::string d = "count = 1\nserial = FAULTTAB\npages = " + paperDir + "\n";
    if (Duplex(r.kind)) d += "duplex-mode = " + std::to_string(DuplexKindNumber(r.kind)) + "\n";
    return d + "fault = " + FaultText(r) + "\n";
}

ScanParameter RowRecord(const Row& r) {
    ScanParameter sp = Record(r.colour ? 4 : 2, kPixels, int32_t(kLines), ScanMethod(r.kind));
    sp.CtrlMode = CtrlMode(r.mode);
    sp.JobPages = r.jobPages;
    return sp;
}

void Flush() {
    std::fflush(stdout);
    std::fflush(stderr);
}

// One page as an application runs it, with a bound on the wait for its end: a page whose
// callback gets no end is reported (and flushed, since the stop that follows may hang).
PageSeen ScanPageBounded(App& app, unsigned waitSeconds, size_t index) {
    PageSeen seen;
    app.page = &seen.r;
    app.done = false;
    app.answerAfterBytes = 0;
    CurrentApp() = &app;
    seen.r.startResult = RZStartScan(7, &app.h, Callback, kBlockSize);
    if (seen.r.startResult != 0) return seen;
    {
        std::unique_lock<std::mutex> g(app.m);
        seen.hung = !app.cv.wait_for(g, std::chrono::seconds(waitSeconds), [&] { return app.done; });
    }
    if (seen.hung) {
        std::printf("page %zu got no end, status or error form within %u s (%zu bytes, events %s): RZStopScan\n", index,
                    waitSeconds, seen.r.bytes.size(), CodesText(seen.r).c_str());
        Flush();
    }
    seen.r.stopResult = RZStopScan(7, &app.h, 0);
    return seen;
}

unsigned PageWait(const Row& r) {
    if (WaitsForTimeOut(r.fault)) return 75;
    return Sanitized() ? 30 : 10;
}

// The first job: pages until the job ends (or a start is refused), then RZStopJob.
JobRun RunFirstJob(const Row& r, App& app, std::string* notes, std::vector<std::string>* failures) {
    JobRun run;
    ScanParameter sp = RowRecord(r);
    EXPECT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    EXPECT_EQ(RZSetParameter(0, &app.h, &sp), 0);
    const size_t maxPages = 2 * kSheets + 3;
    for (size_t n = 0; n < maxPages; ++n) {
        PageSeen p = ScanPageBounded(app, PageWait(r), n);
        if (p.r.startResult != 0) {
            *notes += "RZStartScan of page " + std::to_string(n) + " returned " + std::to_string(p.r.startResult) +
                      "\n";
            if (n == 0)
                failures->push_back("START_REFUSED: the job's first RZStartScan returned " +
                                    std::to_string(p.r.startResult));
            break;
        }
        const bool hung = p.hung;
        run.pages.push_back(std::move(p));
        if (!JobRunning(app)) {
            run.endIndex = int(n);
            break;
        }
        if (hung) break;
        if (n + 1 == maxPages)
            failures->push_back("ENDLESS: the job still runs after " + std::to_string(n + 1) + " pages");
    }
    run.stopJob = RZStopJob(0, &app.h);
    if (JobRunning(app)) failures->push_back("JOB_RUNS: the job still runs after RZStopJob");
    run.fed = sim::ScannerSet::Instance().At(0)->SheetsFed();
    return run;
}

// The second job starts with the sheet after the last one the first job fed (the paper is
// loaded again when the feeder is empty: the folder's stack starts over). Empty when it does.
std::string CheckNextJob(const Row& r, App& app, Paper& paper, uint32_t fed) {
    auto vs = sim::ScannerSet::Instance().At(0);
    if (r.fault == Fault::Gone) vs->Replug();
    const bool reload = vs->PaperLeft() == 0;
    if (reload) vs->LoadPaper(kSheets);
    ScanParameter sp = RowRecord(r);
    sp.CtrlMode = 1;
    sp.JobPages = 0;
    int32_t started = RZStartJob(0, &app.h, 0, 0);
    if (started != 0 && r.fault == Fault::Gone) {
        // The device went away and came back: the application resets it.
        const int32_t reset = RZResetDevice(0, &app.h);
        if (reset != 0)
            return "NEXT_JOB_WRONG: RZResetDevice after the device came back returned " + std::to_string(reset);
        started = RZStartJob(0, &app.h, 0, 0);
    }
    if (started != 0) return "NEXT_JOB_WRONG: RZStartJob returned " + std::to_string(started);
    if (RZSetParameter(0, &app.h, &sp) != 0) return "NEXT_JOB_WRONG: RZSetParameter refused";
    const PageSeen next = ScanPageBounded(app, PageWait(r), 0);
    RZStopJob(0, &app.h);
    const SideRef side{reload ? 0 : fed, r.kind == Kind::RearOnly ? 1u : 0u};
    const uint32_t file = PaperFile(r.kind, side);
    if (next.r.startResult == 0 && CallbackSuccess(next) && paper.Matches(next.r.bytes, file)) return "";
    return "NEXT_JOB_WRONG: after " + std::to_string(fed) + " sheets fed" + (reload ? " (paper loaded again)" : "") +
           ", the next job's first page should be paper file " + std::to_string(file) + "; RZStartScan " +
           std::to_string(next.r.startResult) + ", " + paper.Describe(next.r.bytes, file, 2 * kSheets) + ", events " +
           CodesText(next.r) + ", RZStopScan " + std::to_string(next.r.stopResult);
}

// A refused form: RZStartScan returns -2005 and the scanner fed nothing.
void RunRefusedRow(App& app, const Row& r) {
    ScanParameter sp = RowRecord(r);
    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
    const PageSeen p = ScanPageBounded(app, 20, 0);
    EXPECT_EQ(p.r.startResult, RZ_ERR_PARAMETER) << "REFUSAL: the form is refused at the job's start";
    EXPECT_EQ(sim::ScannerSet::Instance().At(0)->SheetsFed(), 0u) << "REFUSAL: no sheet fed";
    RZStopJob(0, &app.h);
}

size_t DropLines(const std::string& log) {
    size_t n = 0;
    for (size_t at = log.find(kDropLine); at != std::string::npos; at = log.find(kDropLine, at + 1)) ++n;
    return n;
}

// The first job's failures (added to `failures`), and its pages for the report.
void JudgeFirstJob(const Row& r, const JobRun& run, Paper& paper, std::vector<std::string>* failures,
                   std::string* report) {
    Verdict v = Judge(r, run, paper);
    JudgeMessage(r, run, paper, &v);
    if (sim::ScannerSet::Instance().At(0)->PendingFaults() != 0)
        v.failures.push_back("FAULT_NOT_FIRED: the row's fault never hit (harness)");
    if (r.mode == Mode::JobPages) {
        const uint32_t need = (r.jobPages + SidesPerSheet(r.kind) - 1) / SidesPerSheet(r.kind);
        if (run.fed > need)
            v.failures.push_back("JOBPAGES_OVERFEED: a job of " + std::to_string(r.jobPages) + " pages fed " +
                                 std::to_string(run.fed) + " sheets (" + std::to_string(need) + " needed)");
    }
    for (const std::string& line : v.transcript) *report += "  " + line + "\n";
    failures->insert(failures->end(), v.failures.begin(), v.failures.end());
}

void RunRow(const Row& r, const std::string& dir) {
    App app;
    OpenFirst(app);
    if (Refused(r)) {
        RunRefusedRow(app, r);
        return;
    }
    Paper paper(r.road, Channels(r));
    std::string notes;
    std::vector<std::string> failures;
    const JobRun run = RunFirstJob(r, app, &notes, &failures);
    const std::string log = rztest::ReadFile(dir + "/RZDrv.txt");
    std::string report = "fed " + std::to_string(run.fed) + " sheets; RZStopJob " + std::to_string(run.stopJob) +
                         "; trace 'EndJob dropped' lines " + std::to_string(DropLines(log)) + "\n" + notes;
    JudgeFirstJob(r, run, paper, &failures, &report);
    // FAULT_TABLE_REPORT=1 prints every row's pages, 2 also the driver's trace.
    const char* level = std::getenv("FAULT_TABLE_REPORT");
    if (level || !failures.empty()) std::printf("%s\n%s", RowName(r).c_str(), report.c_str());
    if (level && std::atoi(level) >= 2) std::printf("%s\n", log.c_str());
    Flush();
    const std::string next = CheckNextJob(r, app, paper, run.fed);
    if (!next.empty()) failures.push_back(next);
    if (failures.empty()) return;
    std::string tags, all;
    for (const std::string& f : failures) {
        tags += " " + f.substr(0, f.find(':'));
        all += f + "\n";
    }
    ADD_FAILURE() << all << report;
    std::printf("FAULT-TABLE %s FAILED:%s\n", RowName(r).c_str(), tags.c_str());
}

class FaultTable : public ::testing::TestWithParam<Row> {};

}  // namespace

TEST_P(FaultTable, EveryPageWholeEverySheetAnswered) {
    const Row& r = GetParam();
    if (Sanitized() && WaitsForTimeOut(r.fault)) GTEST_SKIP() << "waits for the 30 s transfer time-out";
    if (Sanitized() && !InSanitizerCut(r)) GTEST_SKIP() << "outside the sanitizer builds' cut of the table";
    rztest::TempDir paperDir;
    WritePaper(paperDir.path(), kSheets * (TwoSidedPaper(r.kind) ? 2 : 1), kPixels, kLines, Channels(r));
    const unsigned watchdog = WaitsForTimeOut(r.fault) ? 200 : Sanitized() ? 300 : 90;
    RunScenario(Description(r, paperDir.path()), [&](const std::string& dir) { RunRow(r, dir); }, watchdog,
                kTraced + (r.road == Road::Jpeg ? kJpegRoad : ""));
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultTable, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<Row>& i) { return RowName(i.param); });
