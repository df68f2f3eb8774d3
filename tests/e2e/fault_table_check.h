// The fault table's judgement of one job: which page is which side of which sheet, whether
// a page handed over with success is its paper, and whether every sheet the scanner fed
// arrived or was answered.
//
// A page is handed over with success when its callback saw its end (end of page or of scan)
// with no failure code and no error form, and its RZStopScan returned 0 or a message code
// (or -2010 where that call ended the job: then it answers for other sheets). Any other page
// failed.
//
// Mapping pages to sheets. The job should deliver the sides in a known order: one-sided
// jobs sheet 0, 1, 2 ... (the front, or the rear with rear-only), duplex jobs front 0, rear
// 0, front 1, rear 1 ... Pages are taken in the order they came, with a cursor into that
// order:
//   - a success page must be the paper of the side at the cursor, or of a later side (the
//     sides passed over did not arrive); it moves the cursor past its side. In a continuous
//     scan a page may be several sides one after the other (a sheet that ended with an end
//     of file goes on into the next). A success page that is no side's paper from the
//     cursor on is wrong (short, empty, another sheet's), and the side at the cursor did
//     not arrive;
//   - a failed page is the side at the cursor; its failure answers that side's sheet. Where
//     its callback ended it as good and only RZStopScan said it failed, its bytes must
//     still be that side's paper.
// Then every sheet the scanner fed arrived whole (each of its sides a success page) or was
// answered by its own page's failure; any other fed sheet must be answered by -2010 from
// the call that ended the job (or RZStopJob). When none needs it, no call may return -2010.
#pragma once
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fault_table_rows.h"
#include "imaging/jpeg_helpers.h"
#include "paper_pages.h"
#include "scan_e2e_fixture.h"

namespace faulttable {

struct SideRef {
    uint32_t sheet = 0, side = 0;  // side 0 front, 1 rear
};

// The sides a job of this kind delivers, in order, for `sheets` sheets.
inline std::vector<SideRef> SideOrder(Kind kind, uint32_t sheets) {
    std::vector<SideRef> order;
    for (uint32_t s = 0; s < sheets; ++s) {
        if (kind == Kind::Simplex) order.push_back({s, 0});
        else if (kind == Kind::RearOnly) order.push_back({s, 1});
        else {
            order.push_back({s, 0});
            order.push_back({s, 1});
        }
    }
    return order;
}

// The paper file of a side (files in name order; two-sided sheets take two).
inline uint32_t PaperFile(Kind kind, const SideRef& s) { return TwoSidedPaper(kind) ? 2 * s.sheet + s.side : s.sheet; }

// One page as the application saw it.
struct PageSeen {
    scane2e::PageResult r;
    bool hung = false;   // the callback got neither an end, a status nor the error form in time
};

inline bool IsMessage(int32_t e) {
    return e == RZ_MSG_MULTI_FEED || e == RZ_MSG_BLANK_PAGE || e == RZ_MSG_SKEW || e == RZ_MSG_IMAGE_DAMAGED;
}
inline bool IsEnd(int32_t e) {
    return e == scane2e::kEndOfPage || e == scane2e::kEndOfScan || e == RZ_EVENT_END_OF_FILE;
}

// The failure codes among the page's events (neither ends nor messages).
inline std::vector<int32_t> ErrorCodes(const scane2e::PageResult& p) {
    std::vector<int32_t> out;
    for (const scane2e::Block& b : p.blocks)
        for (int32_t e : b.status.lEvent)
            if (e < 0 && !IsEnd(e) && !IsMessage(e) && std::find(out.begin(), out.end(), e) == out.end())
                out.push_back(e);
    return out;
}
inline bool ErrorForm(const scane2e::PageResult& p) {
    for (const scane2e::Block& b : p.blocks)
        if (b.size == RZ_CALLBACK_ERROR_SIZE) return true;
    return false;
}
// The callback handed the page over as good: an end event, no failure code, no error form.
inline bool CallbackSuccess(const PageSeen& p) {
    return !p.hung && p.r.Ended() && ErrorCodes(p.r).empty() && !ErrorForm(p.r);
}
// RZStopScan answers 0, or the multiple feed of a page that otherwise ended well; any other
// code (a skew among them) is the page's failure.
inline bool StopIsMessageOrZero(int32_t stop) { return stop == 0 || stop == RZ_MSG_MULTI_FEED; }

// Every code of the page's events, in order of blocks, each once (for the report).
inline std::string CodesText(const scane2e::PageResult& p) {
    std::vector<int32_t> seen;
    for (const scane2e::Block& b : p.blocks)
        for (int32_t e : b.status.lEvent)
            if (e != 0 && std::find(seen.begin(), seen.end(), e) == seen.end()) seen.push_back(e);
    std::string s;
    for (int32_t e : seen) s += (s.empty() ? "" : ",") + std::to_string(e);
    return s.empty() ? "-" : s;
}

// The paper pages of the row, as the scanner sees them at 300 dpi (the paper's own).
class Paper {
public:
    Paper(Road road, uint32_t channels) : road_(road), channels_(channels) {}
    const std::vector<uint8_t>& Page(uint32_t file) {
        auto it = pages_.find(file);
        if (it == pages_.end())
            it = pages_.emplace(file, scane2e::PaperPage(file, kPixels, kLines, channels_)).first;
        return it->second;
    }
    size_t PageBytes() const { return size_t(kPixels) * kLines * channels_; }
    double Psnr(const std::vector<uint8_t>& got, uint32_t file) {
        if (got.size() != PageBytes()) return 0;
        return qxtest::psnr(got, Page(file));
    }
    // Raw road: the very bytes; JPEG road: the size and close to this paper.
    bool Matches(const std::vector<uint8_t>& got, uint32_t file) {
        if (got.size() != PageBytes()) return false;
        return road_ == Road::Raw ? got == Page(file) : Psnr(got, file) >= scane2e::kMinJpegPsnr;
    }
    // A continuous page that went on past a sheet's end of file into the next sheets: the
    // papers one after the other.
    bool MatchesRun(const std::vector<uint8_t>& got, const std::vector<uint32_t>& files) {
        if (got.size() != PageBytes() * files.size()) return false;
        for (size_t k = 0; k < files.size(); ++k) {
            const std::vector<uint8_t> part(got.begin() + ptrdiff_t(k * PageBytes()),
                                            got.begin() + ptrdiff_t((k + 1) * PageBytes()));
            if (!Matches(part, files[k])) return false;
        }
        return true;
    }
    // Whole lines at the page's start that equal this paper's (raw), for the report.
    uint32_t LeadingLines(const std::vector<uint8_t>& got, uint32_t file) {
        const size_t line = size_t(kPixels) * channels_;
        const std::vector<uint8_t>& want = Page(file);
        uint32_t n = 0;
        while ((n + 1) * line <= got.size() && (n + 1) * line <= want.size() &&
               std::equal(want.begin() + ptrdiff_t(n * line), want.begin() + ptrdiff_t((n + 1) * line),
                          got.begin() + ptrdiff_t(n * line)))
            ++n;
        return n;
    }
    // What a page that is not its side's paper looks like.
    std::string Describe(const std::vector<uint8_t>& got, uint32_t file, uint32_t files) {
        std::ostringstream o;
        const size_t line = size_t(kPixels) * channels_;
        o << got.size() << " bytes (" << got.size() / line << (got.size() % line ? "+" : "") << " of " << kLines
          << " lines)";
        if (road_ == Road::Raw) {
            o << ", first " << LeadingLines(got, file) << " lines right";
        } else if (got.size() == PageBytes()) {
            o << ", PSNR " << Psnr(got, file);
        }
        for (uint32_t f = 0; f < files; ++f)
            if (f != file && Matches(got, f)) o << ", it is paper file " << f;
        return o.str();
    }

private:
    Road road_;
    uint32_t channels_;
    std::map<uint32_t, std::vector<uint8_t>> pages_;
};

// What the judgement of one job found.
struct Verdict {
    std::vector<std::string> failures;   // each starts with a symptom tag in capitals
    std::vector<std::string> transcript; // one line per page
};

// Inputs: the pages in order, the sheets fed, the result of the call that ended the job
// (`endIndex`: the page whose RZStopScan ended it, or -1 for RZStopJob) and RZStopJob's.
struct JobRun {
    std::vector<PageSeen> pages;
    int endIndex = -1;
    int32_t stopJob = 0;
    uint32_t fed = 0;
};

inline int32_t EndResult(const JobRun& run) {
    return run.endIndex >= 0 ? run.pages[size_t(run.endIndex)].r.stopResult : run.stopJob;
}

// Every fed sheet arrived whole or was answered by its own page's failure; any other fed
// sheet needs -2010 from the call that ended the job, and when none needs it none may say it.
inline void JudgeAnswers(const JobRun& run, const std::vector<uint32_t>& arrived, const std::vector<bool>& ownFailure,
                         uint32_t sides, Verdict* out) {
    Verdict& v = *out;
    const int32_t end = EndResult(run);
    const bool answered2010 = end == RZ_ERR_READ_ABORTED || run.stopJob == RZ_ERR_READ_ABORTED;
    std::vector<uint32_t> lost;
    for (uint32_t s = 0; s < run.fed && s < kSheets; ++s)
        if (arrived[s] < sides && !ownFailure[s]) lost.push_back(s);
    std::string lostText;
    for (uint32_t s : lost) lostText += (lostText.empty() ? "" : ",") + std::to_string(s);
    if (!lost.empty() && !answered2010) {
        v.failures.push_back("LOST_UNANSWERED: sheets " + lostText + " of " + std::to_string(run.fed) +
                             " fed neither arrived nor were answered; the call that ended the job returned " +
                             std::to_string(end) + ", RZStopJob " + std::to_string(run.stopJob));
    }
    if (lost.empty() && answered2010) {
        // -2010 as a page's own failure (its callback said nothing else) is no drop answer.
        const bool own = run.endIndex >= 0 && end == RZ_ERR_READ_ABORTED &&
                         ErrorCodes(run.pages[size_t(run.endIndex)].r).empty() &&
                         !ErrorForm(run.pages[size_t(run.endIndex)].r) &&
                         !CallbackSuccess(run.pages[size_t(run.endIndex)]);
        if (!own)
            v.failures.push_back("SPURIOUS_2010: every fed sheet (" + std::to_string(run.fed) +
                                 ") arrived or was answered by its own failure, yet the job's end returned -2010");
    }
}

// The judgement; `row` for the side layout and where the fault's message belongs.
inline Verdict Judge(const Row& row, const JobRun& run, Paper& paper) {
    Verdict v;
    const std::vector<SideRef> order = SideOrder(row.kind, kSheets);
    const uint32_t files = kSheets * (TwoSidedPaper(row.kind) ? 2 : 1);
    const uint32_t sides = SidesPerSheet(row.kind);
    std::vector<uint32_t> arrived(kSheets, 0);
    std::vector<bool> ownFailure(kSheets, false);
    size_t cursor = 0;
    for (size_t i = 0; i < run.pages.size(); ++i) {
        const PageSeen& p = run.pages[i];
        const bool ending = int(i) == run.endIndex;
        const bool cbOk = CallbackSuccess(p);
        const bool success =
            cbOk && (StopIsMessageOrZero(p.r.stopResult) || (ending && p.r.stopResult == RZ_ERR_READ_ABORTED));
        std::ostringstream line;
        line << "page " << i << ": " << p.r.bytes.size() << " bytes, events " << CodesText(p.r)
             << (ErrorForm(p.r) ? ", error form" : "") << (p.hung ? ", HUNG" : "") << ", RZStopScan "
             << p.r.stopResult << (ending ? " (ended the job)" : "");
        if (p.hung)
            v.failures.push_back("HANG: page " + std::to_string(i) + " got no end, status or error form (" +
                                 std::to_string(p.r.bytes.size()) + " bytes, events " + CodesText(p.r) + ")");
        if (cursor >= order.size()) {
            line << " -> beyond every side of the feeder";
            if (success)
                v.failures.push_back("EXTRA_PAGE: page " + std::to_string(i) + " came with success after every side: " +
                                     paper.Describe(p.r.bytes, PaperFile(row.kind, order.back()), files));
            v.transcript.push_back(line.str());
            continue;
        }
        const SideRef want = order[cursor];
        const std::string what = "page " + std::to_string(i) + " (sheet " + std::to_string(want.sheet) + " side " +
                                 std::to_string(want.side) + ") " +
                                 paper.Describe(p.r.bytes, PaperFile(row.kind, want), files);
        if (success) {
            size_t j = cursor, sidesInPage = 1;
            while (j < order.size() && !paper.Matches(p.r.bytes, PaperFile(row.kind, order[j]))) ++j;
            if (j == order.size() && row.mode == Mode::Continuous) {
                // A sheet that ended with an end of file goes on into the next in the same page.
                std::vector<uint32_t> run{PaperFile(row.kind, order[cursor])};
                for (size_t k = cursor + 1; k < order.size() && j == order.size(); ++k) {
                    run.push_back(PaperFile(row.kind, order[k]));
                    if (paper.MatchesRun(p.r.bytes, run)) {
                        j = cursor;
                        sidesInPage = run.size();
                    }
                }
            }
            if (j < order.size()) {
                for (size_t k = cursor; k < j; ++k)
                    line << " [passed over sheet " << order[k].sheet << " side " << order[k].side << "]";
                line << " = sheet " << order[j].sheet << " side " << order[j].side;
                if (sidesInPage > 1) line << " and the next " << sidesInPage - 1 << " sheet(s) (end of file)";
                for (size_t k = 1; k < sidesInPage; ++k) ++arrived[order[j + k].sheet];
                // A JPEG page must be clearly its own paper, not its neighbours' as well.
                for (size_t k = j > 0 ? j - 1 : 0; k <= j + 1 && k < order.size(); ++k)
                    if (k != j && paper.Matches(p.r.bytes, PaperFile(row.kind, order[k])))
                        v.failures.push_back("AMBIGUOUS: page " + std::to_string(i) + " is also like sheet " +
                                             std::to_string(order[k].sheet) + " side " + std::to_string(order[k].side));
                ++arrived[order[j].sheet];
                cursor = j + sidesInPage;
                v.transcript.push_back(line.str());
                continue;
            }
            v.failures.push_back(std::string(p.r.bytes.empty() ? "EMPTY_SUCCESS: " : "WRONG_SUCCESS: ") + what +
                                 " with success (events " + CodesText(p.r) + ", RZStopScan " +
                                 std::to_string(p.r.stopResult) + ")");
        } else if (cbOk && !paper.Matches(p.r.bytes, PaperFile(row.kind, want))) {
            // The callback ended the page as good; only RZStopScan said it failed.
            v.failures.push_back("CUT_PAGE_ENDED_AS_GOOD: " + what + " ended in the callback with events " +
                                 CodesText(p.r) + "; its failure " + std::to_string(p.r.stopResult) +
                                 " came only from RZStopScan");
        }
        // A failed page (or a success page that is no side's paper): the side at the cursor.
        line << " -> sheet " << want.sheet << " side " << want.side << (success ? " WRONG" : " failed");
        if (!success && want.sheet < run.fed) ownFailure[want.sheet] = true;
        if (!success && want.sheet >= run.fed) line << " (no such sheet was fed)";
        ++cursor;
        v.transcript.push_back(line.str());
    }

    JudgeAnswers(run, arrived, ownFailure, sides, &v);
    return v;
}

// The fault's message belongs to the page of the side it hit (a multiple feed in duplex may
// ride on either page of its sheet), and to no page of another side. Only judged where the
// faulted side arrived as a page.
inline void JudgeMessage(const Row& row, const JobRun& run, Paper& paper, Verdict* v) {
    int32_t code = 0;
    if (row.fault == Fault::Blank) code = RZ_MSG_BLANK_PAGE;
    if (row.fault == Fault::MultiFeed || row.fault == Fault::EopMultiFeed) code = RZ_MSG_MULTI_FEED;
    if (code == 0) return;
    const SideRef hit{FaultSheet(row), row.position == Position::Rear || row.kind == Kind::RearOnly ? 1u : 0u};
    const bool eitherSide = code == RZ_MSG_MULTI_FEED && Duplex(row.kind);
    bool onHit = false, hitArrived = false;
    for (size_t i = 0; i < run.pages.size(); ++i) {
        const scane2e::PageResult& p = run.pages[i].r;
        const bool has = p.HasCode(code);
        const bool isHit = paper.Matches(p.bytes, PaperFile(row.kind, hit));
        const bool isOtherSide = eitherSide && paper.Matches(p.bytes, PaperFile(row.kind, {hit.sheet, 1 - hit.side}));
        const bool isSheet = isHit || isOtherSide;
        hitArrived = hitArrived || isHit;
        if (has && isSheet) onHit = true;
        if (has && !isSheet && CallbackSuccess(run.pages[i]))
            v->failures.push_back("MESSAGE_ON_WRONG_PAGE: " + std::to_string(code) + " came on page " +
                                  std::to_string(i) + ", not the page of sheet " + std::to_string(hit.sheet) +
                                  " side " + std::to_string(hit.side));
    }
    if (hitArrived && !onHit)
        v->failures.push_back("MESSAGE_MISSING: the page of sheet " + std::to_string(hit.sheet) + " side " +
                              std::to_string(hit.side) + " came without " + std::to_string(code));
}

}  // namespace faulttable
