/*
 * Writes a stage list into the trace. For each stage, DumpImageProcessStages looks up the name
 * and, for a named stage with a record, the field list from StageTraceFieldsOf. Each field is read
 * at its byte offset and printed according to its kind. TraceWriter sends every line to the sink
 * that a ScopedStageTraceSink has installed, or to DebugPrint at the dump's level when no sink is
 * set. The sink and its context are file globals, and each scope restores the pair it replaced, so
 * nested scopes must end in reverse order.
 */
#include "improc/stage_plan_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/debug_print.h"
#include "improc/stage_names.h"
#include "improc/stage_trace_fields.h"

namespace improc {
namespace {
StageTraceSink g_sink = nullptr;
void* g_sinkContext = nullptr;

class TraceWriter {
public:
    explicit TraceWriter(int32_t level) : level_(level) {}

    void Line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        // vsnprintf cuts longer lines to 159 characters.
        char text[160];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
        if (g_sink)
            g_sink(g_sinkContext, text);
        else
            DebugPrint(static_cast<uint32_t>(level_), "%s", text);
    }

private:
    int32_t level_;
};

// Reads exactly sizeof(T) bytes of the record, whatever its alignment.
template <class T>
T Read(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void TraceRecord(TraceWriter& w, uint32_t id, const void* record) {
    const StageTraceFieldList list = StageTraceFieldsOf(id);
    for (uint32_t i = 0; i < list.count; ++i) {
        const StageTraceField& f = list.fields[i];
        const uint8_t* p = static_cast<const uint8_t*>(record) + f.offset;
        switch (f.kind) {
            case TraceFieldKind::Int32:
                // The field is printed as signed, so a value of 2^31 or more shows as negative.
                w.Line(" -> %s : %d", f.name, static_cast<int32_t>(Read<uint32_t>(p)));
                break;
            case TraceFieldKind::Byte:
                w.Line(" -> %s : %d", f.name, *p);
                break;
            case TraceFieldKind::Real:
                w.Line(" -> %s : %.3f", f.name, Read<double>(p));
                break;
            case TraceFieldKind::Fraction:
                // A Fraction field is two uint32_t values, at offset and offset + 4, printed as
                // numerator/denominator.
                w.Line(" -> %s : %d/%d", f.name, static_cast<int32_t>(Read<uint32_t>(p)),
                       static_cast<int32_t>(Read<uint32_t>(p + 4)));
                break;
        }
    }
}
}  // namespace

ScopedStageTraceSink::ScopedStageTraceSink(StageTraceSink sink, void* context)
    : previousSink_(g_sink), previousContext_(g_sinkContext) {
    g_sink = sink;
    g_sinkContext = context;
}

ScopedStageTraceSink::~ScopedStageTraceSink() {
    g_sink = previousSink_;
    g_sinkContext = previousContext_;
}
}  // namespace improc

void DumpImageProcessStages(int32_t level, uint32_t count, const StageDescriptor* list) {
    // A negative or disabled level, or a null list, prints nothing at all.
    if (level < 0 || !DebugEnabled(static_cast<uint32_t>(level)) || !list) return;
    improc::TraceWriter w(level);
    for (uint32_t i = 0; i < count; ++i) {
        const std::string_view name = StageName(list[i].StageId);
        // An unnamed id gets a "?" line and its record is not read.
        if (name.empty()) {
            w.Line("ImageProcess Stage %d : ?", static_cast<int32_t>(i));
            continue;
        }
        w.Line("ImageProcess Stage %d : %.*s", static_cast<int32_t>(i), static_cast<int>(name.size()),
               name.data());
        // A null record prints the name line only.
        if (list[i].pParam) improc::TraceRecord(w, list[i].StageId, list[i].pParam);
    }
}
