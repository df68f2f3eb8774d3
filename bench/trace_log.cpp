// Trace log costs: a disabled line against an empty call, and a buffered line against
// the per-line open-append-close of the unbuffered mode.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "core/debug_print.h"
#include "core/driver_config.h"
#include "platform/files.h"

namespace {

// Temporary directory made by the first Configure and reused after that; it stays empty until
// then, and BM_Reference_DirectAppendPerLine falls back to /tmp in that case.
std::string g_dir;

// Writes a registry file (SAVEPATH = g_dir, DEBUGLEVEL, BUFFERED_LOG), points RZDRV_REGISTRY at it
// and deletes any old RZDrv.txt before LoadDriverConfig reads them; level is written as one digit
// after seven zeros, so level 2 gives dword:00000002.
void Configure(uint32_t level, bool buffered) {
    ResetDriverLogForTest();
    if (g_dir.empty()) {
        char tmpl[] = "/tmp/rzdrv-bench-XXXXXX";
        g_dir = ::mkdtemp(tmpl);
    }
    std::string reg = g_dir + "/registry.reg";
    std::ofstream(reg, std::ios::trunc) << "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]\n\"SAVEPATH\"=\""
                                        << g_dir << "\"\n\"DEBUGLEVEL\"=dword:0000000" << level
                                        << "\n\"BUFFERED_LOG\"=dword:0000000" << (buffered ? 1 : 0) << "\n";
    ::setenv("RZDRV_REGISTRY", reg.c_str(), 1);
    platform::RemoveFile(g_dir + "/RZDrv.txt");
    LoadDriverConfig();
}

// noinline together with ClobberMemory keeps the call and its arguments from being folded away, so
// this costs one real call that returns at once.
__attribute__((noinline)) int EmptyCall(uint32_t level, const char*, int) {
    benchmark::ClobberMemory();
    return static_cast<int>(level);
}

void BM_Reference_EmptyCall(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(EmptyCall(2, "IOThread: Wait Pipe %d", 5));
}
BENCHMARK(BM_Reference_EmptyCall);

void BM_DebugPrint_Disabled(benchmark::State& s) {
    // The configured level is 1 and the line asks for 2, so every call in the loop takes the
    // disabled path.
    Configure(1, true);
    for (auto _ : s) benchmark::DoNotOptimize(DebugPrint(2, "IOThread: Wait Pipe %d", 5));
    CloseDriverLog();
}
BENCHMARK(BM_DebugPrint_Disabled);

void BM_Reference_DirectAppendPerLine(benchmark::State& s) {
    // Opens, appends and closes the file for each line, which is the per-line cost of the
    // unbuffered mode; the text has the shape of a log line.
    std::string path = (g_dir.empty() ? std::string("/tmp") : g_dir) + "/direct.txt";
    const char line[] = "1a2c-3f0:12345.678 : IOThread: Wait Pipe 5\r\n";
    for (auto _ : s) platform::AppendFile(path, line, sizeof line - 1);
    platform::RemoveFile(path);
    s.SetItemsProcessed(s.iterations());
}
BENCHMARK(BM_Reference_DirectAppendPerLine);

void BM_DebugPrint_Unbuffered(benchmark::State& s) {
    Configure(2, false);
    for (auto _ : s) DebugPrint(2, "IOThread: Wait Pipe %d", 5);
    CloseDriverLog();
    s.SetItemsProcessed(s.iterations());
}
BENCHMARK(BM_DebugPrint_Unbuffered);

void BM_DebugPrint_Buffered(benchmark::State& s) {
    // The state loop begins and ends at a barrier across all threads, so thread 0 finishes
    // configuring before any thread prints and closes the log only after every thread has stopped.
    if (s.thread_index() == 0) Configure(2, true);
    for (auto _ : s) DebugPrint(2, "IOThread: Wait Pipe %d", 5);
    if (s.thread_index() == 0) CloseDriverLog();
    s.SetItemsProcessed(s.iterations());
}
// Wall time is used because with 8 threads CPU time would add up over all threads.
BENCHMARK(BM_DebugPrint_Buffered)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
