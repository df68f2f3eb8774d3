/*
 * Holds the fixed table of job pipelines and the lookups over it. ThreadPlanNumber folds a job's
 * feature flags into a plan number, FindThreadPlan turns that number into its row of kPlans, and
 * EndsOf reads from the row which pipes the IO thread writes and which the read path reads. Each
 * row lists the pipes to make with their size classes, the same pipes again in tear-down order,
 * the work buffers its threads take, and a thread list built from the shared PlanThread constants
 * below. PlanPipeTraceFormat gives the trace text printed before each pipe is made.
 */
#include "job/thread_plan.h"

#include <cinttypes>

namespace {
// The IO thread has no input pipes and always names both IO pipes as outputs, even in single-sided
// rows; there EndsOf turns the rear one into kNoPipe because the row never makes it.
constexpr PlanThread kIo = {ThreadKind::Io, {kNoPipe, kNoPipe}, {kPlanFrontIo, kPlanRearIo}, RearForm::None};
// Used by rows 1, 5 and 13: image processing reads the IO pipes directly, and its outputs are the
// read path's pipes.
constexpr PlanThread kIpFromIo = {ThreadKind::ImageProcess, {kPlanFrontIo, kPlanRearIo},
                                  {kPlanFrontRead, kPlanRearRead}, RearForm::ByDuplexKind};
// Demux reads only the front IO pipe and fills both read pipes itself, so the demux rows (6, 7,
// 14, 15) make no rear IO pipe.
constexpr PlanThread kDemuxToRead = {ThreadKind::Demux, {kPlanFrontIo, kNoPipe}, {kPlanFrontRead, kPlanRearRead},
                                     RearForm::FrontCopy};
// Rows 7 and 15 put image processing after demux, so demux writes the two DeDuplex pipes and the
// processing thread below moves them on to the read pipes.
constexpr PlanThread kDemuxToIp = {ThreadKind::Demux, {kPlanFrontIo, kNoPipe},
                                   {kPlanFrontDeDuplex, kPlanRearDeDuplex}, RearForm::FrontCopy};
constexpr PlanThread kIpFromDemux = {ThreadKind::ImageProcess, {kPlanFrontDeDuplex, kPlanRearDeDuplex},
                                     {kPlanFrontRead, kPlanRearRead}, RearForm::Raw};
// The IR/UV splitter works on the front side only: rows 16 and 17 make neither rear pipe, so both
// rear ends come out as kNoPipe.
constexpr PlanThread kIrUvToRead = {ThreadKind::IrUvSplitter, {kPlanFrontIo, kNoPipe}, {kPlanFrontRead, kNoPipe},
                                    RearForm::None};
constexpr PlanThread kIrUvToIp = {ThreadKind::IrUvSplitter, {kPlanFrontIo, kNoPipe},
                                  {kPlanImageProcessInput, kNoPipe}, RearForm::None};
constexpr PlanThread kIpFromIrUv = {ThreadKind::ImageProcess, {kPlanImageProcessInput, kNoPipe},
                                    {kPlanFrontRead, kNoPipe}, RearForm::None};
// Decode as the last stage, in rows 128, 192, 132 and 196, where its outputs are the read pipes.
constexpr PlanThread kDecodeToRead = {ThreadKind::JpegDecode, {kPlanFrontIo, kPlanRearIo},
                                      {kPlanFrontRead, kPlanRearRead}, RearForm::Packets};
// Decode feeding a further stage through the JpegDecodeOut pipes; the transcode, reencode and
// decode-plus-processing lists all use it.
constexpr PlanThread kDecodeToNext = {ThreadKind::JpegDecode, {kPlanFrontIo, kPlanRearIo},
                                      {kPlanFrontJpegDecodeOut, kPlanRearJpegDecodeOut}, RearForm::Packets};
constexpr PlanThread kIpFromDecode = {ThreadKind::ImageProcess, {kPlanFrontJpegDecodeOut, kPlanRearJpegDecodeOut},
                                      {kPlanFrontRead, kPlanRearRead}, RearForm::Packets};
// In transcode, image processing sits between decode and encode and hands its pages on through the
// JpegEncodeIn pipes.
constexpr PlanThread kIpToEncode = {ThreadKind::ImageProcess, {kPlanFrontJpegDecodeOut, kPlanRearJpegDecodeOut},
                                    {kPlanFrontJpegEncodeIn, kPlanRearJpegEncodeIn}, RearForm::Packets};
constexpr PlanThread kEncodeFromIp = {ThreadKind::JpegEncode, {kPlanFrontJpegEncodeIn, kPlanRearJpegEncodeIn},
                                      {kPlanFrontRead, kPlanRearRead}, RearForm::Packets};
// Reencode has no processing stage, so encode reads decode's output pipes directly.
constexpr PlanThread kEncodeFromDecode = {ThreadKind::JpegEncode, {kPlanFrontJpegDecodeOut, kPlanRearJpegDecodeOut},
                                          {kPlanFrontRead, kPlanRearRead}, RearForm::Packets};

// Threads of each plan, in start order.
constexpr PlanThreads kThreadsIo = {1, {kIo}};
// count must match the filled entries, because EndsOf takes list[count - 1] as the IO thread.
constexpr PlanThreads kThreadsIp = {2, {kIpFromIo, kIo}};
constexpr PlanThreads kThreadsDemux = {2, {kDemuxToRead, kIo}};
constexpr PlanThreads kThreadsDemuxIp = {3, {kIpFromDemux, kDemuxToIp, kIo}};
constexpr PlanThreads kThreadsIrUv = {2, {kIrUvToRead, kIo}};
constexpr PlanThreads kThreadsIrUvIp = {3, {kIpFromIrUv, kIrUvToIp, kIo}};
// The transcode list fills all four slots of PlanThreads::list.
constexpr PlanThreads kThreadsTranscode = {4, {kEncodeFromIp, kIpToEncode, kDecodeToNext, kIo}};
constexpr PlanThreads kThreadsReencode = {3, {kEncodeFromDecode, kDecodeToNext, kIo}};
constexpr PlanThreads kThreadsDecode = {2, {kDecodeToRead, kIo}};
constexpr PlanThreads kThreadsDecodeIp = {3, {kIpFromDecode, kDecodeToNext, kIo}};

// Row fields: number, pipe count, pipes made with size class, tear-down count, tear-down order,
// work buffer flags, threads. In every row the tear-down list holds the same pipes as the made
// list, only reordered. Rows 4 to 7 size the rear pipe the read path reads as kSizeAp, and row 15
// sizes it as kSizeReadToIoMax. Rows 192 and 196 repeat the contents of 128 and 132, so adding
// reencode to decode-only changes nothing. Row 37 fills all eight pipe slots.
constexpr ThreadPlan kPlans[] = {
    {0, 1, {{kPlanFrontIo, kSizeIo}}, 1, {kPlanFrontIo}, kNoWorkBuffer, kThreadsIo},
    {1, 2, {{kPlanFrontIo, kSizeIo}, {kPlanFrontRead, kSizeRead}}, 2, {kPlanFrontRead, kPlanFrontIo},
     kNoWorkBuffer, kThreadsIp},
    {4, 2, {{kPlanFrontIo, kSizeIo}, {kPlanRearIo, kSizeAp}}, 2, {kPlanRearIo, kPlanFrontIo}, kNoWorkBuffer, kThreadsIo},
    {5, 4, {{kPlanFrontIo, kSizeIo}, {kPlanRearIo, kSizeIo}, {kPlanFrontRead, kSizeRead}, {kPlanRearRead, kSizeAp}},
     4, {kPlanRearIo, kPlanFrontIo, kPlanRearRead, kPlanFrontRead}, kNoWorkBuffer, kThreadsIp},
    {6, 3, {{kPlanFrontIo, kSizeIo}, {kPlanFrontRead, kSizeRead}, {kPlanRearRead, kSizeAp}},
     3, {kPlanFrontIo, kPlanRearRead, kPlanFrontRead}, kNoWorkBuffer, kThreadsDemux},
    {7, 5, {{kPlanFrontIo, kSizeIo}, {kPlanFrontDeDuplex, kSizeRead}, {kPlanRearDeDuplex, kSizeRead},
            {kPlanFrontRead, kSizeRead}, {kPlanRearRead, kSizeAp}},
     5, {kPlanFrontIo, kPlanRearRead, kPlanFrontRead, kPlanRearDeDuplex, kPlanFrontDeDuplex}, kNoWorkBuffer, kThreadsDemuxIp},
    {12, 2, {{kPlanFrontIo, kSizeIo}, {kPlanRearIo, kSizeIo}}, 2, {kPlanRearIo, kPlanFrontIo}, kNoWorkBuffer, kThreadsIo},
    {13, 4, {{kPlanFrontIo, kSizeIo}, {kPlanRearIo, kSizeIo}, {kPlanFrontRead, kSizeRead}, {kPlanRearRead, kSizeRead}},
     4, {kPlanRearIo, kPlanFrontIo, kPlanRearRead, kPlanFrontRead}, kNoWorkBuffer, kThreadsIp},
    {14, 3, {{kPlanFrontIo, kSizeIo}, {kPlanFrontRead, kSizeRead}, {kPlanRearRead, kSizeRead}},
     3, {kPlanFrontIo, kPlanRearRead, kPlanFrontRead}, kNoWorkBuffer, kThreadsDemux},
    {15, 5, {{kPlanFrontIo, kSizeIo}, {kPlanFrontDeDuplex, kSizeRead}, {kPlanRearDeDuplex, kSizeRead},
             {kPlanFrontRead, kSizeRead}, {kPlanRearRead, kSizeReadToIoMax}},
     5, {kPlanFrontIo, kPlanRearRead, kPlanFrontRead, kPlanRearDeDuplex, kPlanFrontDeDuplex}, kNoWorkBuffer, kThreadsDemuxIp},
    // The splitter holds a sheet's IR and UV pages in memory of its own, not in pipes: a pipe
    // of a fixed size (a file pipe never grows) could not take a page of unknown length, and
    // the splitter, their only reader, would wait on itself.
    {16, 2, {{kPlanFrontIo, kSizeIo}, {kPlanFrontRead, kSizeRead}},
     2, {kPlanFrontIo, kPlanFrontRead}, kLineBuffer, kThreadsIrUv},
    {17, 3, {{kPlanFrontIo, kSizeIo}, {kPlanFrontRead, kSizeRead}, {kPlanImageProcessInput, kSizeRead}},
     3, {kPlanFrontIo, kPlanFrontRead, kPlanImageProcessInput}, kLineBuffer, kThreadsIrUvIp},
    {33, 4, {{kPlanFrontIo, kSizeIo}, {kPlanFrontJpegDecodeOut, kSizeRead}, {kPlanFrontJpegEncodeIn, kSizeRead},
             {kPlanFrontRead, kSizeRead}},
     4, {kPlanFrontRead, kPlanFrontJpegEncodeIn, kPlanFrontJpegDecodeOut, kPlanFrontIo},
     kDecodeBuffer | kEncodeBuffer, kThreadsTranscode},
    {37, 8, {{kPlanFrontIo, kSizeIo}, {kPlanRearIo, kSizeIo}, {kPlanFrontJpegDecodeOut, kSizeRead},
             {kPlanRearJpegDecodeOut, kSizeRead}, {kPlanFrontJpegEncodeIn, kSizeRead}, {kPlanRearJpegEncodeIn, kSizeRead},
             {kPlanFrontRead, kSizeRead}, {kPlanRearRead, kSizeRead}},
     8, {kPlanRearIo, kPlanFrontIo, kPlanRearJpegDecodeOut, kPlanFrontJpegDecodeOut, kPlanRearJpegEncodeIn,
         kPlanFrontJpegEncodeIn, kPlanRearRead, kPlanFrontRead}, kDecodeBuffer | kEncodeBuffer, kThreadsTranscode},
    {64, 3, {{kPlanFrontIo, kSizeIo}, {kPlanFrontJpegDecodeOut, kSizeRead}, {kPlanFrontRead, kSizeRead}},
     3, {kPlanFrontRead, kPlanFrontJpegDecodeOut, kPlanFrontIo}, kDecodeBuffer | kEncodeBuffer, kThreadsReencode},
    {68, 6, {{kPlanFrontIo, kSizeIo}, {kPlanRearIo, kSizeIo}, {kPlanFrontJpegDecodeOut, kSizeRead},
             {kPlanRearJpegDecodeOut, kSizeRead}, {kPlanFrontRead, kSizeRead}, {kPlanRearRead, kSizeRead}},
     6, {kPlanRearIo, kPlanFrontIo, kPlanRearJpegDecodeOut, kPlanFrontJpegDecodeOut, kPlanRearRead, kPlanFrontRead},
     kDecodeBuffer | kEncodeBuffer, kThreadsReencode},
    {128, 2, {{kPlanFrontIo, kSizeIo}, {kPlanFrontRead, kSizeRead}}, 2, {kPlanFrontIo, kPlanFrontRead},
     kDecodeBuffer, kThreadsDecode},
    {192, 2, {{kPlanFrontIo, kSizeIo}, {kPlanFrontRead, kSizeRead}}, 2, {kPlanFrontIo, kPlanFrontRead},
     kDecodeBuffer, kThreadsDecode},
    {132, 4, {{kPlanFrontIo, kSizeIo}, {kPlanRearIo, kSizeIo}, {kPlanFrontRead, kSizeRead}, {kPlanRearRead, kSizeRead}},
     4, {kPlanRearIo, kPlanFrontIo, kPlanRearRead, kPlanFrontRead}, kDecodeBuffer, kThreadsDecode},
    {196, 4, {{kPlanFrontIo, kSizeIo}, {kPlanRearIo, kSizeIo}, {kPlanFrontRead, kSizeRead}, {kPlanRearRead, kSizeRead}},
     4, {kPlanRearIo, kPlanFrontIo, kPlanRearRead, kPlanFrontRead}, kDecodeBuffer, kThreadsDecode},
    {161, 3, {{kPlanFrontIo, kSizeIo}, {kPlanFrontJpegDecodeOut, kSizeRead}, {kPlanFrontRead, kSizeRead}},
     3, {kPlanFrontRead, kPlanFrontJpegDecodeOut, kPlanFrontIo}, kDecodeBuffer, kThreadsDecodeIp},
    {165, 6, {{kPlanFrontIo, kSizeIo}, {kPlanRearIo, kSizeIo}, {kPlanFrontJpegDecodeOut, kSizeRead},
              {kPlanRearJpegDecodeOut, kSizeRead}, {kPlanFrontRead, kSizeRead}, {kPlanRearRead, kSizeRead}},
     6, {kPlanRearIo, kPlanFrontIo, kPlanRearJpegDecodeOut, kPlanFrontJpegDecodeOut, kPlanRearRead, kPlanFrontRead},
     kDecodeBuffer, kThreadsDecodeIp},
};
}  // namespace

uint8_t ThreadPlanNumber(const PlanFeatures& f) {
    // Each feature sets one bit. For example, frontChain plus duplex gives 1 | 4 = 5, which is a
    // listed row. A combination without a row, such as demux alone (2), is turned away by
    // FindThreadPlan.
    uint8_t plan = 0;
    if (f.frontChain) plan |= kPlanFrontChain;
    if (f.demux) plan |= kPlanDemux;
    if (f.duplex) plan |= kPlanDuplex;
    if (f.continuousDuplex) plan |= kPlanContinuousDuplex;
    if (f.irUv) plan |= kPlanIrUv;
    if (f.jpegTranscode) plan |= kPlanJpegTranscode;
    if (f.jpegReencode) plan |= kPlanJpegReencode;
    if (f.jpegDecodeOnly) plan |= kPlanJpegDecodeOnly;
    return plan;
}

// Linear search. The pointer refers into the static table and stays valid for the life of the
// program.
const ThreadPlan* FindThreadPlan(uint8_t number) {
    for (const ThreadPlan& p : kPlans)
        if (p.number == number) return &p;
    return nullptr;
}

// Each text expects two int64_t arguments, minimum then maximum, as PRId64 requires.
const char* PlanPipeTraceFormat(PlanPipe pipe) {
    switch (pipe) {
    case kPlanFrontIo: return "  Allocate Front IO pipe (size: %" PRId64 "-%" PRId64 ") ";
    case kPlanRearIo: return "  Allocate Rear IO pipe (size: %" PRId64 "-%" PRId64 ") ";
    case kPlanFrontRead: return "  Allocate Front Read pipe (size: %" PRId64 "-%" PRId64 ") ";
    case kPlanRearRead: return "  Allocate Rear Read pipe (size: %" PRId64 "-%" PRId64 ") ";
    case kPlanFrontDeDuplex: return "  Allocate Front DeDuplex output pipe (size: %" PRId64 "-%" PRId64 ") ";
    case kPlanRearDeDuplex: return "  Allocate Rear DeDuplex output pipe (size: %" PRId64 "-%" PRId64 ") ";
    case kPlanImageProcessInput: return "  Allocate Image process input pipe (size: %" PRId64 "-%" PRId64 ") ";
    case kPlanFrontJpegDecodeOut: return "  Allocate Front Jpeg decode output pipe (size: %" PRId64 "-%" PRId64 ") ";
    case kPlanFrontJpegEncodeIn: return "  Allocate Front Jpeg encode input pipe (size: %" PRId64 "-%" PRId64 ") ";
    case kPlanRearJpegDecodeOut: return "  Allocate Rear Jpeg decode output pipe (size: %" PRId64 "-%" PRId64 ") ";
    case kPlanRearJpegEncodeIn: return "  Allocate Rear Jpeg encode input pipe (size: %" PRId64 "-%" PRId64 ") ";
    // kNoPipe, and any value without its own case, gets the generic text.
    default: return "  Allocate pipe (size: %" PRId64 "-%" PRId64 ") ";
    }
}

namespace {
// Returns pipe only when the row makes it, so a thread output the row never creates reads as
// kNoPipe. kNoPipe itself is never in a row's list and comes back unchanged.
PlanPipe IfMade(const ThreadPlan& plan, PlanPipe pipe) {
    for (uint8_t k = 0; k < plan.pipeCount; ++k)
        if (plan.pipes[k].pipe == pipe) return pipe;
    return kNoPipe;
}
}  // namespace

PlanEnds EndsOf(const ThreadPlan& plan) {
    // Threads are listed downstream first and the IO thread last.
    const PlanThread& io = plan.threads.list[plan.threads.count - 1];
    // In rows that use only kThreadsIo, list[0] is the IO thread itself, so the read path reads
    // the IO pipes.
    const PlanThread& last = plan.threads.list[0];
    PlanEnds ends{};
    for (int s = 0; s < 2; ++s) {
        ends.io[s] = IfMade(plan, io.out[s]);
        ends.read[s] = IfMade(plan, last.out[s]);
    }
    return ends;
}
