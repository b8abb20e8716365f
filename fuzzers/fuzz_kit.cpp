// fuzz_kit.cpp — the kit file on any bytes: each line through the line parser and
// the candidate lists, then the whole file applied over a small samples tree.
#include <cstring>
#include <string>
#include <vector>

#include "engine/internal.h"
#include "fuzz_common.h"

namespace {

std::string kit_file;

// The draws depend only on the input.
uint32_t fixed_seed(void) { return 12345; }

void check_line(const char* line) {
    std::vector<std::string> alternatives = {"left over"};
    int pad = kit_parse_line(line, &alternatives);
    if (pad < -1 || pad >= N_PADS) fuzz_fail("kit line", "a pad outside -1..15");
    if (pad < 0) return;
    for (const std::string& a : alternatives) {
        if (a.empty()) fuzz_fail("kit line", "an empty alternative");
        if (a.front() == ' ' || a.back() == ' ') fuzz_fail("kit line", "an alternative with blanks around it");
        if (a.find_first_of("|\r\n") != std::string::npos || a.find('\0') != std::string::npos)
            fuzz_fail("kit line", "an alternative holding a bar, a line end or a NUL");
    }
    std::vector<std::string> pool = {"left over"};
    kit_collect(engine_sample_dir(), alternatives, &pool);
    if (pool.size() > static_cast<size_t>(KIT_POOL)) fuzz_fail("kit line", "more candidates than the pool holds");
    for (const std::string& c : pool)
        if (c.empty()) fuzz_fail("kit line", "an empty candidate");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_engine_setup();
    kit_seed_source = fixed_seed;
    kit_file = fuzz_game_dir() + "/kit.txt";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Lines as the file reader hands them over: up to and with the line feed.
    std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        check_line(line.c_str());
        at = end;
    }

    fuzz_write(kit_file, data, size);
    engine_lock();
    engine_new(1);  // every pad empty, so each input starts from the same pads
    engine_reset_dsp();
    int set = engine_apply_kit();
    if (set < 0 || set > static_cast<int>(size)) fuzz_fail("apply", "a count of pads set that cannot be");
    fuzz_check_engine("after the kit file");
    int filled = 0;
    for (int p = 0; p < N_PADS; p++) {
        filled += eng.sample[p][0] != 0;
        fire(p);
    }
    if (filled > set) fuzz_fail("apply", "more pads hold a sample than were set");
    fuzz_mix(128);
    fuzz_check_engine("after playing the pads");
    // The pads' sounds are freed with the input that made them: an input that
    // ends holding more memory than it started with is run again for a leak.
    engine_new(1);
    engine_unlock();
    return 0;
}
