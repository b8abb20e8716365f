// main.cpp — runs the benchmarks and prints one figure a line on stdout,
// "NAME: VALUE UNIT"; Google Benchmark's own table goes to stderr.
//
// Each benchmark runs five times; a figure comes from the median repetition's
// wall time per iteration, so one disturbed repetition does not move it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "bench.h"

namespace {

constexpr int REPETITIONS = 5;
constexpr double MIN_SECONDS = 0.5;  // per repetition: keeps ./bench well under a minute

struct Figure {
    const char* name;
    void (*run)(benchmark::State&);
    benchmark::TimeUnit unit;
    int also_ms;  // print the time per iteration in milliseconds as well
};

const Figure FIGURES[] = {
    {"mix demo", bench_mix_demo, benchmark::kMicrosecond, 0},
    {"mix worst case", bench_mix_worst, benchmark::kMicrosecond, 0},
    {"build_kit", bench_build_kit, benchmark::kMillisecond, 1},
};
constexpr int N_FIGURES = sizeof FIGURES / sizeof FIGURES[0];

struct Result {
    double seconds = 0;      // median wall time of one iteration
    double audio_s = 0;      // audio one iteration handles
    std::string error;       // set when any repetition failed
};

// Hands everything to a console reporter writing to stderr and keeps, per
// figure, the median and any error, to print the figures once all have run.
class FigureReporter : public benchmark::BenchmarkReporter {
public:
    // Colours only when a person watches stderr, not in a log.
    FigureReporter()
        : table(isatty(STDERR_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                      : benchmark::ConsoleReporter::OO_Tabular) {
        table.SetOutputStream(&std::cerr);
        table.SetErrorStream(&std::cerr);
    }

    bool ReportContext(const Context& context) override { return table.ReportContext(context); }

    void ReportRuns(const std::vector<Run>& runs) override {
        table.ReportRuns(runs);
        for (const Run& run : runs) {
            int f = figure_of(run.run_name.function_name);
            if (f < 0) continue;
            Result& r = results[f];
            if (run.error_occurred) {
                if (r.error.empty()) r.error = run.error_message;
                continue;
            }
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
            r.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            auto audio = run.counters.find("audio_s");
            if (audio != run.counters.end()) r.audio_s = audio->second.value;
        }
    }

    void Finalize() override { table.Finalize(); }

    // Prints the figures in table order; returns 0 when one is missing or failed.
    int print(void) const {
        int ok = 1;
        for (int f = 0; f < N_FIGURES; f++) {
            const Result& r = results[f];
            const char* name = FIGURES[f].name;
            if (!r.error.empty() || r.seconds <= 0 || r.audio_s <= 0) {
                std::fprintf(stderr, "%s: failed: %s\n", name, r.error.empty() ? "no result" : r.error.c_str());
                ok = 0;
                continue;
            }
            std::printf("%s: %.1fx real time\n", name, r.audio_s / r.seconds);
            if (FIGURES[f].also_ms) std::printf("%s: %.2f ms\n", name, r.seconds * 1e3);
        }
        std::fflush(stdout);
        return ok;
    }

private:
    static int figure_of(const std::string& name) {
        for (int f = 0; f < N_FIGURES; f++)
            if (name == FIGURES[f].name) return f;
        return -1;
    }

    benchmark::ConsoleReporter table;
    Result results[N_FIGURES];
};

}  // namespace

int main(int argc, char** argv) {
    for (const Figure& f : FIGURES)
        benchmark::RegisterBenchmark(f.name, f.run)
            ->Unit(f.unit)
            ->UseRealTime()
            ->MinTime(MIN_SECONDS)
            ->Repetitions(REPETITIONS);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.print() ? 0 : 1;
}
