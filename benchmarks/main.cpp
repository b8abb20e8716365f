// main.cpp — runs the benchmarks and prints one figure a line on stdout,
// "NAME: VALUE UNIT"; Google Benchmark's own table goes to stderr.
//
// Each benchmark runs five times; a figure comes from the median repetition's
// wall time per iteration, so one disturbed repetition does not move it.
//
// The effects are measured one by one before the worst-case buffer is measured
// again with the slowest of them selected, so that figure follows whichever
// effect the code makes dearest rather than a guess at it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "bench.h"
#include "engine/engine.h"

namespace {

constexpr int REPETITIONS = 5;
// Per repetition. An effect's block takes microseconds, so a tenth of a second
// still holds tens of thousands of them, and the twenty-one together keep
// ./bench well under a minute.
constexpr double MIN_SECONDS = 0.5;
constexpr double FX_MIN_SECONDS = 0.1;
const char* const WORST_WITH_FX = "mix worst case with fx";

struct Figure {
    std::string name;
    std::function<void(benchmark::State&)> run;
    benchmark::TimeUnit unit;
    double min_seconds;
    int also_ms;  // print the time per iteration in milliseconds as well
    int fx;       // the effect measured alone, 0 when the figure is not one
    int frame = 0;  // a drawn frame: printed in ms and as a share of a 60 Hz frame
    int ms_only = 0;  // no audio to compare with: printed in ms alone
    int ns_call = 0;  // one call of a real-time function: printed in ns a call
    int sync = 0;     // the clock follower's errors, from its counters, not a time
    // Prints the figure's own lines from its counters, for figures that are not
    // the time of an iteration.
    std::function<void(const benchmark::UserCounters&)> print = nullptr;
};

struct Result {
    double seconds = 0;      // median wall time of one iteration
    double audio_s = 0;      // audio one iteration handles
    int fx = 0;              // the effect the run selected, 0 for none
    std::string error;       // set when any repetition failed
    benchmark::UserCounters counters;  // the median repetition's
};

std::vector<Figure> figures;
std::vector<Result> results;  // one a figure, filled in as each benchmark ends

int measured(const Result& r) { return r.error.empty() && r.seconds > 0 && r.audio_s > 0; }

// The figure of the effect with the lowest real-time factor so far, or -1.
int slowest_fx_figure(void) {
    int slowest = -1;
    for (int f = 0; f < static_cast<int>(figures.size()); f++) {
        if (!figures[f].fx || !measured(results[f])) continue;
        const Result& r = results[f];
        if (slowest < 0 || r.seconds / r.audio_s > results[slowest].seconds / results[slowest].audio_s)
            slowest = f;
    }
    return slowest;
}

int figure_of(const std::string& name) {
    for (int f = 0; f < static_cast<int>(figures.size()); f++)
        if (name == figures[f].name) return f;
    return -1;
}

void make_figures(void) {
    figures.push_back({"mix demo", bench_mix_demo, benchmark::kMicrosecond, MIN_SECONDS, 0, 0});
    figures.push_back({"mix worst case", bench_mix_worst, benchmark::kMicrosecond, MIN_SECONDS, 0, 0});
    figures.push_back({"build_kit", bench_build_kit, benchmark::kMillisecond, MIN_SECONDS, 1, 0});
    figures.push_back({"load 10 s stereo 48k wav", bench_load_wav, benchmark::kMillisecond, MIN_SECONDS, 1, 0});
    figures.push_back({"rate convert 10 s 48 kHz mono", bench_rate_convert, benchmark::kMillisecond, MIN_SECONDS, 1, 0});
    figures.push_back({"save full project", bench_project_save, benchmark::kMillisecond, MIN_SECONDS, 1, 0, 0, 1});
    figures.push_back({"load full project", bench_project_load, benchmark::kMillisecond, MIN_SECONDS, 1, 0, 0, 1});
    figures.push_back({"fm1_send, no FM-1", bench_fm1_send_unplugged, benchmark::kNanosecond, FX_MIN_SECONDS,
                       0, 0, 0, 0, 1});
    figures.push_back({"fm1_send to the FM-1 (pty)", bench_fm1_send_pty, benchmark::kNanosecond, FX_MIN_SECONDS,
                       0, 0, 0, 0, 1});
    const char* const sender_names[3] = {"midi sender clock, FM-1 alone", "midi sender clock, FM-1 and 4 ports",
                                         "midi sender clock, 4 ports, one refusing"};
    for (int ports = 0; ports < 3; ports++) {
        auto run = [ports](benchmark::State& state) { bench_midi_sender_clock(state, ports); };
        figures.push_back({sender_names[ports], run, benchmark::kNanosecond, FX_MIN_SECONDS, 0, 0, 0, 0, 1});
    }
    auto pull_monitoring = [](benchmark::State& state) { bench_fm1_pull(state, 1); };
    auto pull_idle = [](benchmark::State& state) { bench_fm1_pull(state, 0); };
    figures.push_back({"fm1_pull, monitoring", pull_monitoring, benchmark::kNanosecond, FX_MIN_SECONDS,
                       0, 0, 0, 0, 1});
    figures.push_back({"fm1_pull, not monitoring", pull_idle, benchmark::kNanosecond, FX_MIN_SECONDS,
                       0, 0, 0, 0, 1});
    for (int fx = 1; fx < N_FX; fx++) {
        std::string name = "fx " + std::to_string(fx) + " " + fx_name(fx);
        auto run = [fx](benchmark::State& state) { bench_fx(state, fx); };
        figures.push_back({name, run, benchmark::kMicrosecond, FX_MIN_SECONDS, 0, fx});
    }
    // Benchmarks run, and report, in the order registered: by the time this one
    // starts, every effect has its figure.
    auto worst_fx = [](benchmark::State& state) {
        int slowest = slowest_fx_figure();
        bench_mix_worst_fx(state, slowest < 0 ? 0 : figures[slowest].fx);
    };
    figures.push_back({WORST_WITH_FX, worst_fx, benchmark::kMicrosecond, MIN_SECONDS, 0, 0});
    // The follower's errors with the sender's ticks jittered by 2 ms either way,
    // then with none and with 5 ms.
    const double jitters[3] = {2, 0, 5};
    const char* const sync_names[3] = {"sync", "sync, no jitter", "sync, 5 ms jitter"};
    for (int j = 0; j < 3; j++) {
        auto run = [jitters, j](benchmark::State& state) { bench_sync(state, jitters[j]); };
        figures.push_back({sync_names[j], run, benchmark::kMillisecond, FX_MIN_SECONDS, 0, 0, 0, 0, 0, 1});
    }
    auto deadline = [](const benchmark::UserCounters& c) {
        double limit = c.at("deadline_ms").value;
        std::printf("deadline worst buffer: %.3f ms of %.1f ms\n", c.at("worst_ms").value, limit);
        std::printf("deadline buffers above half: %.2f %%\n", c.at("over_half").value);
        std::printf("deadline worst buffer with lock wait: %.3f ms of %.1f ms\n", c.at("worst_wait_ms").value, limit);
        std::printf("deadline buffers above half with lock wait: %.2f %%\n", c.at("over_half_wait").value);
    };
    figures.push_back({"deadline", bench_deadline, benchmark::kMillisecond, 0.01, 0, 0, 0, 0, 0, 0, deadline});
    auto filework = [](const benchmark::UserCounters& c) {
        std::printf("filework lock hold: %.3f ms (mean %.3f ms, p95 %.3f ms)\n", c.at("hold_worst_ms").value,
                    c.at("hold_mean_ms").value, c.at("hold_p95_ms").value);
    };
    figures.push_back({"filework", bench_filework, benchmark::kMillisecond, 0.01, 0, 0, 0, 0, 0, 0, filework});
    auto startup = [](const benchmark::UserCounters& c) {
        std::printf("start-up to first frame: %.1f ms\n", c.at("startup_ms").value);
        std::printf("resident memory after start: %.1f MB\n", c.at("rss_start_mb").value);
        std::printf("resident memory with 16 x 10 s samples: %.1f MB\n", c.at("rss_loaded_mb").value);
    };
    figures.push_back({"startup", bench_startup, benchmark::kMillisecond, 0.01, 0, 0, 0, 0, 0, 0, startup});
    auto render = [](const benchmark::UserCounters& c) {
        std::printf("render tool speed: %.1f s of audio per CPU second\n", c.at("render_speed").value);
    };
    figures.push_back({"render speed", bench_render_speed, benchmark::kMillisecond, 0.01, 0, 0, 0, 0, 0, 0, render});
    auto bounce = [](const benchmark::UserCounters& c) {
        std::printf("bounce speed, a 32-part song: %.1f s of audio per CPU second\n", c.at("bounce_speed").value);
    };
    figures.push_back({"bounce speed", bench_bounce_speed, benchmark::kMillisecond, 0.01, 0, 0, 0, 0, 0, 0, bounce});
    for (int d = 0; d < DRAW_FIGURES; d++) {
        auto run = [d](benchmark::State& state) { bench_draw(state, d); };
        figures.push_back({DRAW_NAMES[d], run, benchmark::kMillisecond, FX_MIN_SECONDS, 0, 0, 1});
    }
    // The same playing screen as the main loop makes it, present included: a
    // frame that changed, and one found the same as the last.
    auto shown_changed = [](benchmark::State& state) { bench_frame_shown(state, 1); };
    auto shown_same = [](benchmark::State& state) { bench_frame_shown(state, 0); };
    figures.push_back({"frame shown, changed", shown_changed, benchmark::kMillisecond, FX_MIN_SECONDS, 0, 0, 1});
    figures.push_back({"frame shown, unchanged", shown_same, benchmark::kMillisecond, FX_MIN_SECONDS, 0, 0, 1});
    results.assign(figures.size(), Result{});
}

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
            r.counters = run.counters;
            r.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            auto audio = run.counters.find("audio_s");
            if (audio != run.counters.end()) r.audio_s = audio->second.value;
            auto fx = run.counters.find("fx");
            if (fx != run.counters.end()) r.fx = static_cast<int>(fx->second.value);
        }
    }

    void Finalize() override { table.Finalize(); }

private:
    benchmark::ConsoleReporter table;
};

// Prints the figures in table order, then what the dearest effect takes of one
// buffer's time; returns 0 when a figure is missing or failed.
int print_figures(void) {
    int ok = 1;
    int with_fx = -1;
    int busiest = -1;
    for (int f = 0; f < static_cast<int>(figures.size()); f++) {
        const Result& r = results[f];
        std::string name = figures[f].name;
        if (r.fx) name += " " + std::to_string(r.fx) + " " + fx_name(r.fx);
        if (figures[f].sync && r.error.empty() && !r.counters.empty()) {
            std::string how = name.substr(4);  // after "sync": the jitter, when not 2 ms
            std::printf("sync tempo error%s: %.4f BPM (worst %.4f)\n", how.c_str(),
                        r.counters.at("tempo_mean").value, r.counters.at("tempo_worst").value);
            std::printf("sync position error%s: %.2f ms mean, %.2f ms worst\n", how.c_str(),
                        r.counters.at("pos_mean_ms").value, r.counters.at("pos_worst_ms").value);
            continue;
        }
        if (figures[f].print) {
            if (!r.error.empty() || r.counters.empty()) {
                std::fprintf(stderr, "%s: failed: %s\n", name.c_str(), r.error.empty() ? "no result" : r.error.c_str());
                ok = 0;
            } else {
                figures[f].print(r.counters);
            }
            continue;
        }
        if (figures[f].ns_call && r.error.empty() && r.seconds > 0) {
            std::printf("%s: %.1f ns a call\n", name.c_str(), r.seconds * 1e9);
            continue;
        }
        if (figures[f].ms_only && r.error.empty() && r.seconds > 0) {
            std::printf("%s: %.2f ms\n", name.c_str(), r.seconds * 1e3);
            continue;
        }
        if (!measured(r)) {
            std::fprintf(stderr, "%s: failed: %s\n", name.c_str(), r.error.empty() ? "no result" : r.error.c_str());
            ok = 0;
            continue;
        }
        if (figures[f].frame) {
            // A drawn frame's "audio" is one 60 Hz display frame.
            std::printf("%s: %.2f ms (%.1f %% of a 60 Hz frame)\n", name.c_str(), r.seconds * 1e3,
                        100 * r.seconds / r.audio_s);
            auto through = r.counters.find("window_surface");
            if (through != r.counters.end()) {
                std::printf("%s: through %s\n", name.c_str(),
                            through->second.value > 0 ? "the window's surface" : "the window's accelerated renderer");
                continue;  // not a drawing alone: left out of the busiest
            }
            if (busiest < 0 || r.seconds > results[busiest].seconds) busiest = f;
            continue;
        }
        std::printf("%s: %.1fx real time\n", name.c_str(), r.audio_s / r.seconds);
        if (figures[f].also_ms) std::printf("%s: %.2f ms\n", name.c_str(), r.seconds * 1e3);
        if (figures[f].name == WORST_WITH_FX) with_fx = f;
    }
    // Both runs produce one 512-frame buffer an iteration, so the time an
    // iteration takes over the audio it makes is the share of the 11.6 ms the
    // device allows.
    int slowest = slowest_fx_figure();
    if (with_fx >= 0 && measured(results[with_fx]))
        std::printf("%s share of buffer: %.3f %%\n", WORST_WITH_FX,
                    100 * results[with_fx].seconds / results[with_fx].audio_s);
    if (slowest >= 0)
        std::printf("slowest fx share of buffer: %.3f %%\n",
                    100 * results[slowest].seconds / results[slowest].audio_s);
    if (busiest >= 0)
        std::printf("busiest frame (%s): %.2f ms (%.1f %% of a 60 Hz frame)\n", figures[busiest].name.c_str(),
                    results[busiest].seconds * 1e3, 100 * results[busiest].seconds / results[busiest].audio_s);
    std::fflush(stdout);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // tumble_bench --count-mix BUFFERS: no benchmark, only the worst case's
    // buffers, for benchmarks/count_mix.py to count under callgrind.
    if (argc == 3 && std::string(argv[1]) == "--count-mix") return count_mix_worst(std::atoi(argv[2])) ? 0 : 1;
    make_figures();
    for (const Figure& f : figures)
        benchmark::RegisterBenchmark(f.name.c_str(), f.run)
            ->Unit(f.unit)
            ->UseRealTime()
            ->MinTime(f.min_seconds)
            ->Repetitions(REPETITIONS);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return print_figures() ? 0 : 1;
}
